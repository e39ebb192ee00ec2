// Audio readers: ComfyUI JSON in ID3v2 TXXX frames of mp3 files, and in the first 512 KiB of WAV, Ogg and
// FLAC files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "metadata/probe.h"
#include "metadata/readers/byte_source.h"

namespace lorvane {

// The ID3v2 tag at the start of an mp3 file (1 byte to 32 MiB); the empty probe when there is none.
MediaProbe read_id3_tag(const std::filesystem::path& path);

// Prompt and workflow JSON from the tag bytes after the 10-byte header: TXXX frames first, else a scan of
// the whole tag. Nothing when neither was found.
std::optional<MediaProbe> parse_id3_chunks(std::string_view tag);

// The first JSON object of the file's first 512 KiB, kept (as a PromptJson chunk) only when it looks like
// ComfyUI data and gives a usable ComfyUI result.
MediaProbe scan_audio_json(const std::filesystem::path& path, ChunkSource source,
                           ComfyUiCheck usable_comfyui);

// A syncsafe number: four bytes of which the low seven bits count, most significant first.
std::uint32_t syncsafe_value(std::string_view four_bytes);

namespace readers {

MediaProbe id3_probe(ByteSource& source);
MediaProbe audio_json_probe(ByteSource& source, ChunkSource chunk_source, ComfyUiCheck usable_comfyui);

}  // namespace readers
}  // namespace lorvane
