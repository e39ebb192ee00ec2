// Entry names: decoding, skip rules, extensions, cover names and the media-list order.
#include "archive/zip_names.h"

#include <algorithm>
#include <initializer_list>

#include "common/natural_order.h"
#include "common/text.h"
#include "common/text_encodings.h"
#include "metadata/probe.h"

namespace lorvane::archive {
namespace {

constexpr std::string_view kSeparators = "/\\";

// Compares exactly, so callers pass the word already lowercased.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The resource forks of macOS: its folder at the top, and "._" files in any folder.
bool is_resource_fork(std::string_view name) {
  return name.starts_with("__MACOSX/") || name.starts_with("._") ||
         name.find("/._") != std::string_view::npos;
}

// The text after the last "." of the final component, as it is.
std::optional<std::string_view> raw_extension(std::string_view name) {
  // Returns a view into `name`, valid only as long as the caller's text. "a/b.PNG" gives "PNG",
  // "a." gives an empty extension, and ".png" gives none because its only dot comes first. ".."
  // needs its own test, since its last dot is not at the start.
  const std::string_view file = entry_file_name(name);
  if (file == "..") return std::nullopt;
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file.substr(dot + 1);
}

}  // namespace

std::string decode_zip_name(const ZipRecord& record) {
  // reader_name is the fallback when the marked decoding yields nothing, so every record ends up
  // with a name.
  std::optional<std::string> decoded = text::decode_marked_text(record.raw_name);
  return decoded ? std::move(*decoded) : reader_name(record);
}

std::string_view entry_file_name(std::string_view name) {
  // A name ending in a separator gives an empty file name; one without separators is returned
  // whole.
  const std::size_t at = name.find_last_of(kSeparators);
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

std::optional<std::string> entry_extension(std::string_view name) {
  const std::optional<std::string_view> extension = raw_extension(name);
  if (!extension) return std::nullopt;
  return text::to_lower(*extension);
}

MediaType entry_media_type(std::string_view name) {
  // Only the final component is passed on, so a dot in a folder name such as "v1.2/readme" cannot
  // pass for an extension.
  return media_type_from_extension(entry_file_name(name));
}

bool is_skipped_entry_name(std::string_view name) {
  return name.ends_with('/') || name.ends_with('\\') || is_resource_fork(name);
}

bool is_manifest_entry(std::string_view name) {
  if (name.ends_with('/') || is_resource_fork(name)) return false;
  const MediaType type = entry_media_type(name);
  return type == MediaType::Image || type == MediaType::Video || type == MediaType::Audio ||
         type == MediaType::Text;
}

bool is_cover_name(std::string_view name) {
  // Words match anywhere in the name, so "Recovered.png" counts as a cover too. media_order_key
  // passes the file name alone, which keeps a folder called "covers" from marking everything
  // inside it.
  const std::string lower = text::to_lower(name);
  for (std::string_view word : {"cover", "thumb", "front", "表紙", "カバー", "サムネ"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_jpeg_extension(std::string_view name) {
  const std::optional<std::string_view> extension = raw_extension(name);
  // Compares the view directly, without making the lowercase copy entry_extension would.
  return extension && (text::ascii_equal_ignoring_case(*extension, "jpg") ||
                       text::ascii_equal_ignoring_case(*extension, "jpeg"));
}

std::optional<MediaListKind> media_list_kind(std::string_view name) {
  // Lowercased first because the lists below match exactly: "clip.MP4" is a video, while
  // "song.mp3" is in neither list and gives none.
  const std::optional<std::string> extension = entry_extension(name);
  if (!extension) return std::nullopt;
  if (is_one_of(*extension, {"png", "jpg", "jpeg", "gif", "bmp", "webp", "avif"}))
    return MediaListKind::kImage;
  if (is_one_of(*extension, {"mp4", "mkv", "avi", "mov", "wmv", "webm"})) return MediaListKind::kVideo;
  return std::nullopt;
}

MediaOrderKey media_order_key(const ZipMediaEntry& entry) {
  const std::string_view name = entry.name;
  MediaOrderKey key;
  key.is_image = entry.is_image;
  // Counts both separators, as a measure of folder depth: "a/b\c.png" has 2.
  key.separators = static_cast<std::uint32_t>(
      std::count_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }));
  // Splits at the last separator: "a/b/c.png" has parent "a/b" and file name "c.png", and a
  // top-level entry has an empty parent.
  const std::size_t at = name.find_last_of(kSeparators);
  key.parent = at == std::string_view::npos ? std::string_view() : name.substr(0, at);
  key.file_name = at == std::string_view::npos ? name : name.substr(at + 1);
  key.cover = is_cover_name(key.file_name);
  return key;
}

bool media_order_before(const MediaOrderKey& a, const MediaOrderKey& b) {
  // Each test decides only when those before it tie: images, then shallower entries, then parent,
  // cover names and file name. So "z.png" comes before "a/cover.png", then "a/1.png", and "b.mp4"
  // follows them all despite its lesser depth.
  if (a.is_image != b.is_image) return a.is_image;
  if (a.separators != b.separators) return a.separators < b.separators;
  if (a.parent != b.parent) {
    // Natural order may call two different parents equal (letter case); the names decide then.
    if (const int order = text::natural_compare(a.parent, b.parent); order != 0) return order < 0;
  }
  if (a.cover != b.cover) return a.cover;
  // Names that compare equal give false both ways, the tie that a stable sort leaves in place.
  return text::natural_compare(a.file_name, b.file_name) < 0;
}

bool archive_entry_compare(const ZipMediaEntry& a, const ZipMediaEntry& b) {
  // Builds both keys on every call, which suits a single comparison; sort_media computes them once
  // per entry instead.
  return media_order_before(media_order_key(a), media_order_key(b));
}

}  // namespace lorvane::archive
