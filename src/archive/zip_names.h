// Entry names of ZIP archives: their decoding, the rules that leave folders and resource forks out, their
// extensions and media kinds, cover names and the reading order of the media list.
//
// Entry names are only ever compared, listed and shown: nothing here (or anywhere) joins one to a path,
// so "../x" or "/etc/passwd" is a name like any other. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/zip_reader.h"
#include "records/media_type.h"

namespace lorvane::archive {

// The record's raw name: valid UTF-8 as it is (the UTF-8 flag is not consulted); otherwise a leading
// EF BB BF chooses UTF-8, FF FE UTF-16LE, FE FF UTF-16BE for the bytes after the mark, anything else
// Shift_JIS for every byte. When the chosen decoding meets a malformed sequence, the reader's own name
// (reader_name) is the result.
std::string decode_zip_name(const ZipRecord& record);

// The final component of an entry name, whose components are separated by "/" or "\".
std::string_view entry_file_name(std::string_view name);

// The Unicode-lower-cased text after the last "." of the final component; none when the component has
// no ".", when its only "." is its first character, or when it is "..".
std::optional<std::string> entry_extension(std::string_view name);

// The catalog's media type of the entry's extension (media_type_from_extension of its final component).
MediaType entry_media_type(std::string_view name);

// Names that are never entries of an index: folders (ending in "/" or "\") and the resource-fork files
// of macOS ("__MACOSX/..." and "._..." in any folder).
bool is_skipped_entry_name(std::string_view name);

// A name that enters the analysis manifest: not a folder ("/" at the end), no resource fork, and an
// image, video, audio or text entry.
bool is_manifest_entry(std::string_view name);

// Whether the Unicode-lower-cased name holds "cover", "thumb", "front", "表紙", "カバー" or "サムネ".
bool is_cover_name(std::string_view name);

// The extension is "jpg" or "jpeg" in any ASCII letter case.
bool is_jpeg_extension(std::string_view name);

// The media list's kinds, narrower than the catalog's media types: "png", "jpg", "jpeg", "gif", "bmp",
// "webp", "avif" are pictures, "mp4", "mkv", "avi", "mov", "wmv", "webm" videos; none for the rest.
enum class MediaListKind : std::uint8_t { kImage, kVideo };
std::optional<MediaListKind> media_list_kind(std::string_view name);

// An image or video entry of the media list.
struct ZipMediaEntry {
  std::string name;
  std::uint64_t position = 0;
  bool is_image = true;  // false: a video
};

// The reading order of the media list; true when `a` goes before `b`: pictures before videos, fewer
// separators first, parents in natural order, cover names first within a folder, then file names in
// natural order. Entries it calls equal keep their order in a stable sort.
bool archive_entry_compare(const ZipMediaEntry& a, const ZipMediaEntry& b);

// The same order over keys computed once per entry, for sorting without work per comparison. The key
// points into the entry's name.
struct MediaOrderKey {
  bool is_image = true;
  std::uint32_t separators = 0;
  std::string_view parent;
  std::string_view file_name;
  bool cover = false;
};
MediaOrderKey media_order_key(const ZipMediaEntry& entry);
bool media_order_before(const MediaOrderKey& a, const MediaOrderKey& b);

}  // namespace lorvane::archive
