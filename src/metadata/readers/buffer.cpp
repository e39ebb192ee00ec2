// Archive entries in memory: dispatch by the given extension to the shared container readers.
#include "metadata/readers/buffer.h"

#include "common/text.h"
#include "metadata/readers/byte_source.h"
#include "metadata/readers/extensions.h"
#include "metadata/readers/image_format.h"
#include "metadata/readers/jpeg.h"
#include "metadata/readers/png.h"
#include "metadata/readers/video.h"
#include "metadata/readers/webp.h"

namespace lorvane {
namespace {

using readers::ByteSource;

using readers::is_matroska_extension;
using readers::is_mp4_extension;

// A picture probe is worth converting only when it holds what the converter reads.
BufferProbe picture_probe(MediaProbe probe, bool convertible) {
  BufferProbe found;
  found.dimensions = probe.dimensions;
  if (convertible) found.probe = std::move(probe);
  return found;
}

BufferProbe video_buffer_probe(std::string_view bytes, std::string_view ext, ComfyUiCheck usable_comfyui) {
  BufferProbe found;
  if (is_matroska_extension(ext)) {
    found.dimensions = matroska_size_scan(bytes);
  } else if (is_mp4_extension(ext)) {
    MediaProbe probe = readers::mp4_buffer_probe(bytes, usable_comfyui);
    found.dimensions = probe.dimensions;
    if (!probe.chunks.empty()) found.probe = std::move(probe);
  }
  return found;
}

}  // namespace

std::string buffer_extension(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  return text::to_lower(extension);
}

BufferProbe probe_buffer(std::string_view bytes, std::string_view extension, ComfyUiCheck usable_comfyui) {
  std::string ext = buffer_extension(extension);
  ByteSource source = ByteSource::over(bytes);
  if (ext == "png") {
    MediaProbe probe = readers::probe_png(source);
    bool convertible = !probe.chunks.empty();
    return picture_probe(std::move(probe), convertible);
  }
  if (readers::is_jpeg_extension(ext) || ext == "webp") {
    MediaProbe probe = ext == "webp" ? readers::probe_webp(source) : readers::probe_jpeg(source);
    bool convertible = probe.exif || probe.xmp;
    return picture_probe(std::move(probe), convertible);
  }
  if (is_mp4_extension(ext) || is_matroska_extension(ext))
    return video_buffer_probe(bytes, ext, usable_comfyui);
  if (readers::is_probed_text_extension(ext)) {
    BufferProbe found;
    // A cut inside a character leaves one U+FFFD at the end, as any other invalid byte would.
    found.plain_text = text::decode_utf8_lossy(bytes.substr(0, kTextProbeBytes));
    return found;
  }
  return {};
}

BufferProbe probe_video_buffer(std::string_view bytes, std::string_view extension,
                               ComfyUiCheck usable_comfyui) {
  return video_buffer_probe(bytes, buffer_extension(extension), usable_comfyui);
}

std::optional<std::size_t> probed_prefix_bytes(std::string_view extension) {
  if (readers::is_probed_text_extension(buffer_extension(extension))) return kTextProbeBytes;
  return std::nullopt;
}

MediaDimensions dimensions_from_buffer(std::string_view bytes, std::string_view extension) {
  ImageFormat format = sniff_image_format(bytes);
  if (format != ImageFormat::Unrecognised) return image_size_from_header(bytes, format);
  return video_size_from_buffer(bytes, extension);
}

MediaDimensions video_size_from_buffer(std::string_view bytes, std::string_view extension) {
  std::string ext = buffer_extension(extension);
  if (is_matroska_extension(ext)) return matroska_size_scan(bytes);
  // The movie box and the tail are parts of the bytes, and a track header acceptable in a part is
  // acceptable in the whole, so searching all the bytes gives every size the box walk could find.
  if (is_mp4_extension(ext)) return mp4_tkhd_size(bytes);
  return {};
}

}  // namespace lorvane
