// Path keys and ids: every rule by which paths are compared, stored, joined and turned into ids.
// Pure functions of their text; nothing here touches the file system.
//
// One path style for the whole program: "/" is the only separator, a "\" is an ordinary character of a
// name, and the root "/" keeps its separator wherever trailing separators are removed. Item ids alone
// still read a back-slash as a slash (normalize_path_key), because ids are defined that way and the
// catalog's stored ids must not change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

inline constexpr char kPathSeparator = '/';

// The key from which item ids are made and in which paths are compared across subsystems: every back-slash
// made a slash, every trailing slash removed (a text of separators only becomes empty), then full Unicode
// lower-casing (text::to_lower). Invalid UTF-8 is read lossily.
std::string normalize_path_key(std::string_view path);

// md5_hex of normalize_path_key: the id of a catalogued file, 32 lower-case hex digits.
std::string item_id_for_path(std::string_view path);

// Id of an entry inside a ZIP archive: md5_hex of the archive path, ":" and the entry name, exactly as given
// (no case folding or separator change).
std::string archive_entry_id(std::string_view archive_path, std::string_view entry_name);

// Directory key (the `path` of a `directories` row): trailing slashes removed while the text is longer than
// one character, so "/" stays "/"; letter case and every other character kept.
std::string directory_key(std::string_view folder);

// The directory key of the folder holding a file: everything before its last component, as directory_key.
std::string parent_directory_key(std::string_view file_path);

// Prefix that every path strictly inside a folder begins with: the folder's directory key followed by one
// slash ("/" for the root).
std::string folder_subtree_prefix(std::string_view folder);

// Folder path joined with a file name by one separator; a folder already ending in "/" (the root) gets none.
std::string join_path(std::string_view folder, std::string_view name);

// The catalog names files by UTF-8 text, and a name of other bytes has no text that names the same file
// (its lossy form names another one, or none): such a name can be neither catalogued nor listed.
bool is_usable_name(std::string_view name);

// The path up to and including its first component that is_usable_name refuses ("/m/sub\xff/a.png" ->
// "/m/sub\xff"); none when every component is usable.
std::optional<std::string_view> first_unusable_part(std::string_view path);

// Everything before the last component, without the separator ("/a/b.png" -> "/a", "/b.png" -> "/",
// "b.png" -> ""). Trailing separators of the path are not a component.
std::string_view parent_path(std::string_view path);

// The final component; trailing separators are not a component ("/a/b/" -> "b", "/" -> "").
std::string_view file_name(std::string_view path);

// The text after the last '.' of the final component, letter case as given. None when there is no final
// component, it is "..", it has no '.', its only '.' is its first character (".png"), or the extension is
// not valid UTF-8.
std::optional<std::string_view> extension_text(std::string_view path);

// extension_text with full Unicode lower-casing.
std::optional<std::string> file_extension(std::string_view path);

// Folder key of the watched-folder sets: invalid UTF-8 replaced by U+FFFD, trailing "/" removed (the root
// keeps its "/"), ASCII A-Z lower-cased; nothing else changes.
std::string folder_set_key(std::string_view path);

// Watcher path key: as folder_set_key but trailing separators kept.
std::string watch_path_key(std::string_view path);

// Removal key of folders being removed: trailing "/" removed (the root keeps its "/"), ASCII A-Z
// lower-cased. The same separator as the other keys on this system.
std::string normalize_removal_path(std::string_view path);

// Whether a path lies in a folder: key_equal_or_inside and key_inside compare two keys, byte for byte, a
// "/" after the folder's key marking the boundary (so "/a/bc" is not in "/a/b", and a "\" separates
// nothing). How letter case counts is the choice of key, and differs by caller on purpose:
// - normalize_path_key forms (full Unicode folding) where a path meets catalogued items, whose ids were made
//   from that key: the temporary folders, the quick rescan's and the missing-item clean-up's owners of a
//   file, the folder lists' counts, a removal's recorded clean-ups, the watcher's registrations;
// - folder_set_key, watch_path_key and normalize_removal_path forms (ASCII folding) for the watched-folder
//   sets, their ended watches and the folders being removed, which refuse folders that differ only in case;
// - text::to_lower forms in the analysis queue's folder of a directory and its pending counts per folder;
// - directory keys, case kept, where the disk's own names are meant: the watcher's roots, the mount points,
//   the catalog's directory cache after a subtree's rows went.
// The SQL conditions keep theirs in their statements: the gallery's folder filter matches the folder itself
// by exact, case-keeping equality and its subtree by folder_subtree_prefix; the listing of a directory's
// files matches the directory by COLLATE NOCASE and its subtree by a lower-cased prefix.
//
// key_equal_or_inside: key equals folder_key, or begins with folder_key followed by "/". A folder key that
// ends in "/" already (the root) is its own prefix, so every absolute key lies inside "/". The empty key
// (normalize_path_key's form of the root) holds every absolute key too.
bool key_equal_or_inside(std::string_view key, std::string_view folder_key);

// key_inside: key_equal_or_inside and not the folder itself.
bool key_inside(std::string_view key, std::string_view folder_key);

// Two folder keys overlap when equal or when one lies inside the other (key_equal_or_inside).
bool path_overlaps(std::string_view a, std::string_view b);

// The path key of `path` equals that of `folder` or lies under it (normalize_path_key on both).
bool path_equal_or_inside(std::string_view path, std::string_view folder);

}  // namespace lorvane
