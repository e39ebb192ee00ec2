// The watched-folder sets, the removal set's overlap test, the folder-operation lock and the file filters.
#include "folders/folder_sets.h"

#include <limits.h>
#include <stdlib.h>

#include <array>
#include <memory>

#include "common/path_keys.h"
#include "common/text.h"

namespace lorvane::folders {
namespace {

// Overlap counts in both directions, so a held key above, equal to or below `key` matches. It
// walks the whole set, and the caller must keep the set's mutex locked meanwhile.
bool overlaps_any(const std::unordered_set<std::string>& keys, std::string_view key) {
  for (const std::string& held : keys) {
    if (path_overlaps(held, key)) return true;
  }
  return false;
}

// One direction only: with "/a/b" held, "/a/b/c" matches but "/a" does not, since a folder above a
// watched one is not itself watched.
bool holds_equal_or_outer(const std::unordered_set<std::string>& keys, std::string_view key) {
  for (const std::string& held : keys) {
    if (key_equal_or_inside(key, held)) return true;
  }
  return false;
}

using KeyPaths = std::unordered_map<std::string, std::string>;

// The arguments are the reverse of holds_equal_or_outer: here the held key has to lie inside
// `key`. Both containers are pruned by the same test, so no path outlives its key. `key` must not
// view a string stored in either container, because it is still read while entries are erased.
void drop_equal_or_inner(std::unordered_set<std::string>& keys, KeyPaths& paths, std::string_view key) {
  auto inside = [key](const std::string& held) { return key_equal_or_inside(held, key); };
  std::erase_if(keys, inside);
  std::erase_if(paths, [&](const KeyPaths::value_type& entry) { return inside(entry.first); });
}

void add_key(std::unordered_set<std::string>& keys, KeyPaths& paths, std::string_view folder_path) {
  std::string key = folder_set_key(folder_path);
  // Dropping first also clears an older path under the same key; emplace does not overwrite, so
  // the old spelling would otherwise stay. Keys above the new one are kept: adding "/a/b" after
  // "/a" leaves both, while adding "/a" after "/a/b" leaves only "/a".
  drop_equal_or_inner(keys, paths, key);
  paths.emplace(key, std::string(folder_path));
  // The move comes last because the line above still copies the key.
  keys.insert(std::move(key));
}

std::vector<std::string> copy_of(const std::unordered_set<std::string>& keys) {
  return std::vector<std::string>(keys.begin(), keys.end());
}

std::vector<std::string> paths_of(const std::unordered_set<std::string>& keys, const KeyPaths& paths) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const std::string& key : keys) {
    auto found = paths.find(key);
    out.push_back(found == paths.end() ? key : found->second);
  }
  return out;
}

// The path with every link on the way followed; empty when it cannot be resolved.
std::string real_path_of(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free, not delete.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

PoisonableMutex& folder_operation_lock() {
  // Never deleted, so the lock stays usable by threads or destructors that still run while the
  // process exits.
  static PoisonableMutex* lock = new PoisonableMutex;
  return *lock;
}

bool overlaps_watched_folder(WatchedFolderSets& sets, std::string_view folder_path) {
  // The key is built before the mutex is taken, which keeps the locked part to the two scans. One
  // lock covers both sets, so the answer describes a single moment.
  std::string key = folder_set_key(folder_path);
  auto held = sets.keys().lock();
  return overlaps_any(held->persistent, key) || overlaps_any(held->temporary, key);
}

bool overlaps_persistent_folder(WatchedFolderSets& sets, std::string_view folder_path) {
  std::string key = folder_set_key(folder_path);
  auto held = sets.keys().lock();
  return overlaps_any(held->persistent, key);
}

bool overlaps_temporary_folder(WatchedFolderSets& sets, std::string_view folder_path) {
  std::string key = folder_set_key(folder_path);
  auto held = sets.keys().lock();
  return overlaps_any(held->temporary, key);
}

Membership watched_membership(WatchedFolderSets& sets, std::string_view path) {
  std::string key = folder_set_key(path);
  auto held = sets.keys().lock();
  return Membership{holds_equal_or_outer(held->persistent, key), holds_equal_or_outer(held->temporary, key)};
}

bool overlaps_removing_folder(const RemovingFolderKeys& removing, std::string_view folder_path) {
  // The entries are stored in the removal form, so the path is brought to that form and not to
  // folder_set_key.
  return overlaps_any(removing, normalize_removal_path(folder_path));
}

std::optional<std::string> case_variant_folder(const std::vector<std::string>& folder_paths,
                                               std::string_view folder_path) {
  const std::string written = directory_key(folder_path);
  const std::string folded = text::to_lower(written);
  for (const std::string& other : folder_paths) {
    const std::string other_written = directory_key(other);
    // Both tests are needed. "/data/Photos" and "/data/photos/2020" overlap only once folded, so
    // the other is returned; "/data/Photos" and "/data/Photos/2020" overlap as written too, which
    // is ordinary nesting and not a case variant.
    if (path_overlaps(text::to_lower(other_written), folded) && !path_overlaps(other_written, written))
      return other;
  }
  return std::nullopt;
}

// Works in two passes: the first resolves each root on disk, the second compares the resolved
// paths pair by pair without touching the disk again.
std::vector<LinkedRoot> roots_linked_into_others(const std::vector<std::string>& root_paths) {
  struct Resolved {
    // Points into `root_paths`, which outlives this call's records.
    const std::string* path;
    std::string key;
    std::string real;
    bool through_link;
  };
  std::vector<Resolved> roots;
  roots.reserve(root_paths.size());
  for (const std::string& path : root_paths) {
    std::string real = real_path_of(path);
    // An unresolved root is left out altogether, so it neither leads into another nor serves as a
    // target.
    if (real.empty()) continue;
    const bool through_link = real != directory_key(path);
    roots.push_back(Resolved{&path, folder_set_key(path), std::move(real), through_link});
  }
  std::vector<LinkedRoot> linked;
  for (const Resolved& root : roots) {
    // A root reached by its own real path is never reported, even when it lies inside another
    // root; plain nesting is not this function's concern.
    if (!root.through_link) continue;
    // For links "/x" and "/y" to one directory, "/x" passes over "/y" because its key is smaller,
    // while "/y" is recorded as leading into "/x". "/x" can still be recorded against a third root
    // that is not a link.
    for (const Resolved& other : roots) {
      if (other.key == root.key || !key_equal_or_inside(root.real, other.real)) continue;
      // Two links to one directory: only one of them gives way, or neither would be catalogued.
      if (root.real == other.real && other.through_link && root.key < other.key) continue;
      linked.push_back(LinkedRoot{*root.path, *other.path});
      // One record per root is enough, so the search ends at the first match in the order of
      // `root_paths`.
      break;
    }
  }
  return linked;
}

std::optional<std::string> root_overlapping_real_path(const std::vector<std::string>& root_paths,
                                                      std::string_view folder_path) {
  const std::string real = real_path_of(std::string(folder_path));
  // A folder that does not resolve ends the search before any root is looked up on disk.
  if (real.empty()) return std::nullopt;
  for (const std::string& root : root_paths) {
    const std::string root_real = real_path_of(root);
    if (!root_real.empty() && path_overlaps(root_real, real)) return root;
  }
  return std::nullopt;
}

// The key test comes first because it needs no disk access. The snapshots release the mutex before
// realpath runs, so a slow disk does not hold up other users of the sets. The mutex is taken three
// times in all, so a caller that needs one consistent answer must keep the sets from changing
// meanwhile.
bool reaches_watched_folder(WatchedFolderSets& sets, std::string_view folder_path) {
  if (overlaps_watched_folder(sets, folder_path)) return true;
  // Paths are taken rather than keys: a key folds letter case and might not resolve on a
  // case-sensitive disk.
  std::vector<std::string> watched = snapshot_persistent_folder_paths(sets);
  for (std::string& folder : snapshot_temporary_folder_paths(sets)) watched.push_back(std::move(folder));
  return root_overlapping_real_path(watched, folder_path).has_value();
}

bool reaches_temporary_folder(WatchedFolderSets& sets, std::string_view folder_path) {
  return overlaps_temporary_folder(sets, folder_path) ||
         root_overlapping_real_path(snapshot_temporary_folder_paths(sets), folder_path).has_value();
}

void add_persistent_folder_key(WatchedFolderSets& sets, std::string_view folder_path) {
  auto held = sets.keys().lock();
  add_key(held->persistent, held->persistent_paths, folder_path);
}

void add_temporary_folder_key(WatchedFolderSets& sets, std::string_view folder_path) {
  auto held = sets.keys().lock();
  add_key(held->temporary, held->temporary_paths, folder_path);
}

void remove_persistent_folder_key(WatchedFolderSets& sets, std::string_view folder_path) {
  std::string key = folder_set_key(folder_path);
  auto held = sets.keys().lock();
  // Nested keys go as well, but a key above the path stays, so the folder can still count as
  // watched through it.
  drop_equal_or_inner(held->persistent, held->persistent_paths, key);
}

void remove_temporary_folder_key(WatchedFolderSets& sets, std::string_view folder_path) {
  std::string key = folder_set_key(folder_path);
  auto held = sets.keys().lock();
  drop_equal_or_inner(held->temporary, held->temporary_paths, key);
}

Membership remove_exact_folder_key(WatchedFolderSets& sets, std::string_view folder_path) {
  const std::string key = folder_set_key(folder_path);
  auto held = sets.keys().lock();
  // Erasing by exact key leaves nested folders in place: removing "/a" keeps "/a/b". The counts
  // tell which sets held it, so they are taken from the key sets and not from the path maps.
  Membership removed{held->persistent.erase(key) > 0, held->temporary.erase(key) > 0};
  held->persistent_paths.erase(key);
  held->temporary_paths.erase(key);
  return removed;
}

std::vector<std::string> snapshot_persistent_folders(WatchedFolderSets& sets) {
  // The temporary lock lives until the end of the full expression, so the copy is finished before
  // the mutex is released.
  return copy_of(sets.keys().lock()->persistent);
}

std::vector<std::string> snapshot_temporary_folders(WatchedFolderSets& sets) {
  return copy_of(sets.keys().lock()->temporary);
}

std::vector<std::string> snapshot_persistent_folder_paths(WatchedFolderSets& sets) {
  auto held = sets.keys().lock();
  // Keys and paths are read under the same lock, so each key is paired with the path recorded for
  // it at that moment.
  return paths_of(held->persistent, held->persistent_paths);
}

std::vector<std::string> snapshot_temporary_folder_paths(WatchedFolderSets& sets) {
  auto held = sets.keys().lock();
  return paths_of(held->temporary, held->temporary_paths);
}

bool is_accepted_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 29> kAccepted = {
      "md",  "png",  "jpg",  "gif",  "bmp",  "mp4",  "mkv",  "avi",  "mov",  "wmv",
      "flv", "mp3",  "wav",  "ogg",  "m4a",  "aac",  "txt",  "yml",  "log",  "csv",
      "zip", "jpeg", "webp", "avif", "webm", "flac", "opus", "json", "yaml",
  };
  // The bounds mirror the shortest and longest entries, "md" and "jpeg". Adding a longer extension
  // means raising this limit and the one in has_accepted_extension, as well as the array's size.
  if (extension.size() < 2 || extension.size() > 4) return false;
  for (std::string_view accepted : kAccepted) {
    if (accepted == extension) return true;
  }
  return false;
}

bool has_accepted_extension(std::string_view path) {
  std::optional<std::string_view> extension = extension_text(path);
  // Longer texts cannot be accepted; this keeps the folding below from copying long names.
  if (!extension || extension->size() > 4) return false;
  // The table is compared exactly, so folding has to happen here: "JPG" is accepted as "jpg".
  return is_accepted_extension(text::ascii_lower(*extension));
}

bool is_skipped_dir_name(std::string_view name) {
  // The size test lets "." through, and ".." is exempted by name; ".git" and even "..." are
  // skipped.
  if (name.size() > 1 && name.front() == '.' && name != "..") return true;
  static constexpr std::array<std::string_view, 4> kSkipped = {"target", "$recycle.bin", "node_modules",
                                                               "System Volume Information"};
  for (std::string_view skipped : kSkipped) {
    if (text::ascii_equal_ignoring_case(name, skipped)) return true;
  }
  return false;
}

}  // namespace lorvane::folders
