// The media probe: the raw metadata texts, EXIF/XMP blobs and pixel size that the container readers find in
// a file, and the cheap questions asked of a path (pixel size only, media type, text of a text file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/dimensions.h"
#include "records/media_type.h"

namespace lorvane {

// What a text chunk is meant to be; the converter picks its parser by it.
enum class ChunkKind : std::uint8_t {
  PromptJson = 0,      // ComfyUI JSON, read first as an API prompt
  WorkflowJson = 1,    // ComfyUI UI workflow JSON
  ParametersText = 2,  // SD WebUI parameter text
  CommentText = 3,     // free comment text (NovelAI JSON)
  PlainText = 4,       // the whole text of a text file
};

// Where a text chunk came from. Codes 1 to 4 (EXIF and XMP texts handed over as chunks) are accepted by the
// converter but written by no reader, so they have no names here.
enum class ChunkSource : std::uint8_t {
  PngText = 0,
  Mp4Metadata = 5,
  Id3Tag = 6,
  OggFlacScan = 7,
  FileText = 8,
};

struct TextChunk {
  std::string text;  // UTF-8
  ChunkKind kind = ChunkKind::PlainText;
  ChunkSource source = ChunkSource::FileText;

  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// Everything a container reader found, not yet interpreted. Built, handed to the converter and dropped;
// never stored or sent. The empty probe (no chunks, no blobs, no size) answers every file that is
// unreadable, truncated, unrecognised or carries nothing.
struct MediaProbe {
  std::vector<TextChunk> chunks;    // in the order the reader lists them
  std::optional<std::string> exif;  // byte string: JPEG APP1 payload or WebP EXIF chunk, as stored
  std::optional<std::string> xmp;   // byte string: XMP packet
  MediaDimensions dimensions;

  bool empty() const { return chunks.empty() && !exif && !xmp && !dimensions.is_found(); }
  friend bool operator==(const MediaProbe&, const MediaProbe&) = default;
};

// Picture formats recognised from their first bytes.
enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, WebP = 2, Gif = 3, Bmp = 4, Unrecognised = 255 };

// Whether parse_comfyui_json of a JSON object that a byte scan cut out of a video or audio file gives a
// usable ComfyUI result (a positive prompt, a model name or a seed). The MP4 raw scan and the WAV/Ogg/FLAC
// scans keep an object only when it does; the generation-metadata parsers supply the answer.
using ComfyUiCheck = bool (*)(std::string_view json);

// The verdict of a check; a missing check accepts nothing, so no object that nobody vouched for is kept.
inline bool accepted_as_comfyui(ComfyUiCheck check, std::string_view json) {
  return check != nullptr && check(json);
}

// The probe of a file on disk, by its extension and, for pictures, its first bytes. Never fails: a problem
// yields the empty probe or what was found before it. Opens the file at most once, and not at all for
// types without a reader.
MediaProbe probe_media_file(const std::filesystem::path& path, ComfyUiCheck usable_comfyui);

// Pixel size only (headers of pictures, MP4 track headers, Matroska elements). Never fails.
MediaDimensions read_media_dimensions(const std::filesystem::path& path);

// Media type of the lower-cased extension of a path. Pure.
MediaType media_type_from_extension(std::string_view path);

// Text files and text entries are read for metadata up to this many bytes: generation parameters sit
// at the start, and a longer text is a log or a dump, not a prompt.
inline constexpr std::size_t kTextProbeBytes = 4u << 20;

// The whole text of a text file (at most its first 4 MiB) as one PlainText/FileText chunk; nothing when
// the file cannot be read or the bytes read are not valid UTF-8.
std::optional<MediaProbe> read_text_file_chunk(const std::filesystem::path& path);

// The PNG reader on a file chosen by the caller; nothing only when the file cannot be opened.
std::optional<MediaProbe> probe_png_file(const std::filesystem::path& path);

}  // namespace lorvane
