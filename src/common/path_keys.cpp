// Path keys, ids and the separator rules of the catalog, the folder sets and the archive code.
#include "common/path_keys.h"

#include "common/md5.h"
#include "common/text.h"

namespace lorvane {
namespace {

// Returns a view into the caller's text, so that text must outlive the result. With keep_at_least
// 0 a text of separators only ends up empty; with 1, "///" stops at "/", which is how the root
// survives.
std::string_view without_trailing_separators(std::string_view path, std::size_t keep_at_least) {
  while (path.size() > keep_at_least && path.back() == kPathSeparator) path.remove_suffix(1);
  return path;
}

// ASCII A-Z lower-cased; trailing separators removed when asked, the root keeping its own.
std::string ascii_folder_key(std::string_view text, bool trim_trailing) {
  return text::ascii_lower(trim_trailing ? without_trailing_separators(text, 1) : text);
}

}  // namespace

std::string normalize_path_key(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = kPathSeparator;
  }
  // Trimming comes after the replacement so that a trailing back-slash goes too. Only the length
  // of the trimmed view is used, since the view points into the very string being cut.
  slashed.resize(without_trailing_separators(slashed, 0).size());
  return text::to_lower(slashed);
}

std::string item_id_for_path(std::string_view path) {
  return md5_hex(normalize_path_key(path));
}

std::string archive_entry_id(std::string_view archive_path, std::string_view entry_name) {
  std::string joined;
  joined.reserve(archive_path.size() + 1 + entry_name.size());
  joined.append(archive_path).push_back(':');
  joined.append(entry_name);
  return md5_hex(joined);
}

std::string directory_key(std::string_view folder) {
  return std::string(without_trailing_separators(folder, 1));
}

std::string parent_directory_key(std::string_view file_path) {
  return directory_key(parent_path(file_path));
}

std::string folder_subtree_prefix(std::string_view folder) {
  std::string prefix = directory_key(folder);
  // The key ends in a slash only for the root, which must not get a second one. An empty folder
  // also yields "/".
  if (prefix.empty() || prefix.back() != kPathSeparator) prefix.push_back(kPathSeparator);
  return prefix;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // An empty folder adds no separator, so the name stays relative instead of landing under the
  // root.
  if (!joined.empty() && joined.back() != kPathSeparator) joined.push_back(kPathSeparator);
  joined.append(name);
  return joined;
}

bool is_usable_name(std::string_view name) {
  return text::is_valid_utf8(name);
}

std::optional<std::string_view> first_unusable_part(std::string_view path) {
  // Whole valid UTF-8 is every component valid: a separator is never part of a multi-byte sequence.
  if (is_usable_name(path)) return std::nullopt;
  // Stepping begin past each separator ends the loop once end was the path's size. For
  // "/m/sub\xff/a.png" the third part spans 3 to 7, and the first 7 bytes are returned.
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = path.find(kPathSeparator, begin);
    if (end == std::string_view::npos) end = path.size();
    if (!is_usable_name(path.substr(begin, end - begin))) return path.substr(0, end);
    begin = end + 1;
  }
  // Reached only if the whole text was refused but no single part was; the entire path is then
  // reported rather than passed as usable.
  return path;
}

std::string_view parent_path(std::string_view path) {
  std::string_view trimmed = without_trailing_separators(path, 0);
  // Cutting just after this slash keeps it for the root case: "/a//b" gives "/a//", then "/a",
  // while "/b" gives "/". A path of separators only was trimmed to nothing, finds no slash and has
  // an empty parent.
  std::size_t slash = trimmed.rfind(kPathSeparator);
  if (slash == std::string_view::npos) return {};
  // Repeated separators before the last component belong to none; a path directly under "/" has "/".
  return without_trailing_separators(trimmed.substr(0, slash + 1), 1);
}

std::string_view file_name(std::string_view path) {
  std::string_view trimmed = without_trailing_separators(path, 0);
  std::size_t slash = trimmed.rfind(kPathSeparator);
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

std::optional<std::string_view> extension_text(std::string_view path) {
  std::string_view name = file_name(path);
  // ".." needs its own test, as its last dot is at index 1 and would pass the check below with an
  // empty extension.
  if (name.empty() || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A dot at the end is accepted: "a." has an empty extension, which differs from none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

std::optional<std::string> file_extension(std::string_view path) {
  std::optional<std::string_view> extension = extension_text(path);
  if (!extension) return std::nullopt;
  return text::to_lower(*extension);
}

std::string folder_set_key(std::string_view path) {
  // Names that differ only in invalid bytes can share a key, as the replacement happens before the
  // comparison.
  return ascii_folder_key(text::decode_utf8_lossy(path), true);
}

std::string watch_path_key(std::string_view path) {
  return ascii_folder_key(text::decode_utf8_lossy(path), false);
}

std::string normalize_removal_path(std::string_view path) {
  return ascii_folder_key(path, true);
}

bool key_equal_or_inside(std::string_view key, std::string_view folder_key) {
  if (!key.starts_with(folder_key)) return false;
  if (key.size() == folder_key.size()) return true;
  // The key is longer here, so the index is in range. For "/a/bc" and "/a/b" it finds "c" and
  // refuses; for "/ab" in "/" the folder's own slash decides.
  return key[folder_key.size()] == kPathSeparator ||
         (!folder_key.empty() && folder_key.back() == kPathSeparator);
}

bool key_inside(std::string_view key, std::string_view folder_key) {
  return key.size() > folder_key.size() && key_equal_or_inside(key, folder_key);
}

bool path_overlaps(std::string_view a, std::string_view b) {
  return key_equal_or_inside(a, b) || key_equal_or_inside(b, a);
}

bool path_equal_or_inside(std::string_view path, std::string_view folder) {
  return key_equal_or_inside(normalize_path_key(path), normalize_path_key(folder));
}

}  // namespace lorvane
