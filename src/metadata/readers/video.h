// Video readers: MP4/QuickTime box walks to the movie box (track size, ilst texts, tail search) and the
// Matroska/WebM size scan, over files and buffers alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "metadata/probe.h"
#include "metadata/readers/byte_source.h"

namespace lorvane {

// The probe of an mp4, mov or m4v file: size and ilst texts from the movie box, or from the last 4 MiB
// when the walk met no movie box.
MediaProbe probe_mp4_file(const std::filesystem::path& path, ComfyUiCheck usable_comfyui);

// Size only, by the lower-cased extension: mkv and webm by the Matroska scan, mp4, mov and m4v by the box
// walk with a tail search whenever no size was found.
MediaDimensions read_video_dimensions(const std::filesystem::path& path);

// Matroska size from the first 512 KiB of the file.
MediaDimensions probe_mkv_size(const std::filesystem::path& path);

// The first track header whose integer width and height both lie in 1 to 8192 (audio tracks have none).
MediaDimensions mp4_tkhd_size(std::string_view bytes);

// Prompt and workflow JSON from ilst items, or failing those one usable ComfyUI object found by a raw scan
// of all the bytes; nothing when neither finds any.
std::optional<std::vector<TextChunk>> mp4_ilst_chunks(std::string_view bytes, ComfyUiCheck usable_comfyui);

// PixelWidth/PixelHeight elements anywhere in the bytes (the element tree is not followed); both sides in
// 1 to 8192.
MediaDimensions matroska_size_scan(std::string_view bytes);

namespace readers {

// The walks behind the entry points above, over a source positioned anywhere (they seek from 0).
MediaProbe probe_mp4(ByteSource& source, ComfyUiCheck usable_comfyui);
MediaDimensions mp4_dimensions(ByteSource& source);
MediaDimensions mkv_size(ByteSource& source);

// The in-memory walk over a whole MP4 held in memory: chunks and size from the movie box, and from the
// last 4 MiB when no size was found there (chunks from the tail only when the movie box had none).
MediaProbe mp4_buffer_probe(std::string_view bytes, ComfyUiCheck usable_comfyui);

}  // namespace readers
}  // namespace lorvane
