// The media probe's dispatch by extension and first bytes, the size-only question, the media type table and
// the text-file chunk.
#include "metadata/probe.h"

#include <string>
#include <utility>

#include "common/path_keys.h"
#include "common/text.h"
#include "metadata/readers/audio.h"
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

constexpr std::size_t kSniffBytes = 12;
constexpr std::size_t kDimensionHeadBytes = 32;

// Size of an open file: its header for pictures, else by extension the video readers. Shared by
// read_media_dimensions and the picture branch of the probe, so that neither opens a file twice.
MediaDimensions dimensions_of(ByteSource& source, std::string_view extension) {
  source.seek(0);
  std::string scratch;
  std::string_view head = source.view_up_to(kDimensionHeadBytes, scratch);
  ImageFormat format = sniff_image_format(head);
  if (format != ImageFormat::Unrecognised) {
    MediaDimensions size = image_size_from_header(head, format);
    if (size.is_found()) return size;
    source.seek(0);
    if (format == ImageFormat::WebP) return readers::webp_size_walk(source);
    if (format == ImageFormat::Jpeg) return readers::jpeg_size_walk(source);
    return {};  // PNG, GIF and BMP carry their size within the first bytes or not at all
  }
  if (readers::is_matroska_extension(extension)) return readers::mkv_size(source);
  if (readers::is_mp4_extension(extension)) return readers::mp4_dimensions(source);
  return {};
}

// Content wins over the extension: the first bytes choose the reader, and only pictures that none of the
// three readers recognises are read by their extension.
MediaProbe probe_picture(const std::filesystem::path& path, std::string_view extension) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kPictureBuffer);
  if (!source) return {};
  std::string scratch;
  if (std::optional<std::string_view> head = source->view(kSniffBytes, scratch)) {
    std::string_view magic = *head;
    source->seek(0);
    if (magic.starts_with(readers::kPngSignature)) return readers::probe_png(*source);
    if (magic.starts_with("\xFF\xD8\xFF")) return readers::probe_jpeg(*source);
    if (magic.starts_with("RIFF") && magic.substr(8, 4) == "WEBP") return readers::probe_webp(*source);
  }
  source->seek(0);
  if (extension == "png") return readers::probe_png(*source);
  if (readers::is_jpeg_extension(extension)) return readers::probe_jpeg(*source);
  if (extension == "webp") return readers::probe_webp(*source);
  MediaProbe probe;
  probe.dimensions = dimensions_of(*source, extension);  // gif, bmp, avif: a size at most
  return probe;
}

}  // namespace

MediaProbe probe_media_file(const std::filesystem::path& path, ComfyUiCheck usable_comfyui) {
  std::optional<std::string> found = file_extension(path.native());
  if (!found) return {};
  std::string_view extension = *found;
  if (readers::is_one_of(extension, {"png", "jpg", "gif", "bmp", "jpeg", "webp", "avif"})) {
    return probe_picture(path, extension);
  }
  if (readers::is_mp4_extension(extension)) return probe_mp4_file(path, usable_comfyui);
  if (readers::is_matroska_extension(extension)) {
    MediaProbe probe;
    probe.dimensions = probe_mkv_size(path);
    return probe;
  }
  if (extension == "mp3") return read_id3_tag(path);
  if (extension == "wav") return scan_audio_json(path, ChunkSource::FileText, usable_comfyui);
  if (readers::is_one_of(extension, {"ogg", "flac"}))
    return scan_audio_json(path, ChunkSource::OggFlacScan, usable_comfyui);
  if (readers::is_probed_text_extension(extension)) {
    std::optional<MediaProbe> probe = read_text_file_chunk(path);
    return probe ? std::move(*probe) : MediaProbe{};
  }
  return {};  // opus, m4a, aac and everything else: not opened at all
}

MediaDimensions read_media_dimensions(const std::filesystem::path& path) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kWalkBuffer);
  if (!source) return {};
  return dimensions_of(*source, file_extension(path.native()).value_or(std::string()));
}

MediaType media_type_from_extension(std::string_view path) {
  // m4v is absent: probed as MP4 but not catalogued as video.
  static constexpr std::pair<std::string_view, MediaType> kTable[] = {
      {"png", MediaType::Image},  {"jpg", MediaType::Image},   {"jpeg", MediaType::Image},
      {"gif", MediaType::Image},  {"bmp", MediaType::Image},   {"webp", MediaType::Image},
      {"avif", MediaType::Image}, {"mp4", MediaType::Video},   {"mkv", MediaType::Video},
      {"avi", MediaType::Video},  {"mov", MediaType::Video},   {"wmv", MediaType::Video},
      {"flv", MediaType::Video},  {"webm", MediaType::Video},  {"mp3", MediaType::Audio},
      {"wav", MediaType::Audio},  {"ogg", MediaType::Audio},   {"m4a", MediaType::Audio},
      {"aac", MediaType::Audio},  {"flac", MediaType::Audio},  {"opus", MediaType::Audio},
      {"txt", MediaType::Text},   {"yml", MediaType::Text},    {"log", MediaType::Text},
      {"csv", MediaType::Text},   {"json", MediaType::Text},   {"yaml", MediaType::Text},
      {"md", MediaType::Text},    {"zip", MediaType::Archive},
  };
  std::optional<std::string> extension = file_extension(path);
  if (!extension) return MediaType::Other;
  for (const auto& [word, type] : kTable) {
    if (*extension == word) return type;
  }
  return MediaType::Other;
}

std::optional<MediaProbe> read_text_file_chunk(const std::filesystem::path& path) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kWalkBuffer);
  if (!source) return std::nullopt;
  std::string text;
  std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(source->size(), kTextProbeBytes));
  // A cut at 4 MiB inside a multi-byte character makes the whole text invalid, as does any non-UTF-8 byte.
  if (!source->read_string(text, length) || !text::is_valid_utf8(text)) return std::nullopt;
  MediaProbe probe;
  probe.chunks.push_back({std::move(text), ChunkKind::PlainText, ChunkSource::FileText});
  return probe;
}

std::optional<MediaProbe> probe_png_file(const std::filesystem::path& path) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kPictureBuffer);
  if (!source) return std::nullopt;
  return readers::probe_png(*source);
}

}  // namespace lorvane
