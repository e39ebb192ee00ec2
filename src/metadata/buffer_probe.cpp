// Generation metadata and pixel size of archive entries held in memory: the buffer readers' findings read
// by the generation-metadata parsers.
#include "metadata/buffer_probe.h"

#include <utility>

#include "metadata/from_probe.h"
#include "metadata/readers/buffer.h"

namespace lorvane {
namespace {

// The readers hand over a probe or a decoded text only when there is something to convert, so an entry
// without texts, EXIF or XMP keeps its size without the parsers being called.
BufferMetadata read_found(BufferProbe found) {
  BufferMetadata result;
  result.dimensions = found.dimensions;
  if (found.probe) {
    result.metadata = ai_metadata_from_probe(std::move(*found.probe));
  } else if (found.plain_text) {
    result.metadata = parse_plain_text_metadata(*found.plain_text);
  }
  return result;
}

}  // namespace

BufferMetadata probe_buffer_by_extension(std::string_view bytes, std::string_view extension) {
  return read_found(probe_buffer(bytes, extension, has_usable_comfyui_metadata));
}

BufferMetadata parse_video_buffer(std::string_view bytes, std::string_view extension) {
  return read_found(probe_video_buffer(bytes, extension, has_usable_comfyui_metadata));
}

BufferMetadata probe_mp4_moov(std::string_view bytes) {
  return parse_video_buffer(bytes, "mp4");
}

}  // namespace lorvane
