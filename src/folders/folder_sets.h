// Which folders are tracked: the watched-folder sets, the folders being removed, the lock that serialises
// folder operations, every overlap test between folders, and the file filters every directory walk shares.
// The key forms themselves are common/path_keys.
//
// Thread-safety: WatchedFolderSets and RemovingFolders each carry one mutex; every operation here that
// takes the sets holds their mutex for its whole run and calls nothing else under it, so each is atomic
// with respect to the others. A poisoned sets mutex is used as it is: the sets are plain key sets that a
// failed holder cannot leave half changed.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/sync.h"

namespace lorvane::folders {

// Folder keys (folder_set_key) of the folders whose changes the file-system watcher reports. After an add,
// no key of that set equals or lies under the key just added.
struct FolderKeySets {
  std::unordered_set<std::string> persistent;  // the registered (watched) folders
  std::unordered_set<std::string> temporary;   // the temporary preview folders being watched
  // The path each key was last added with. A key folds letter case, so on a case-sensitive disk it may
  // name another folder or none; whoever must reach the folder on disk again asks for these.
  std::unordered_map<std::string, std::string> persistent_paths;
  std::unordered_map<std::string, std::string> temporary_paths;
};

// One object for the process, shared by the application state and the watcher.
class WatchedFolderSets {
 public:
  Mutex<FolderKeySets>& keys() { return keys_; }

 private:
  Mutex<FolderKeySets> keys_;
};

// Removal keys (normalize_removal_path) of folders whose removal or background clean-up still runs.
using RemovingFolderKeys = std::unordered_set<std::string>;

// One object for the process, held by the application state.
struct RemovingFolders {
  Mutex<RemovingFolderKeys> keys;
  // This run has written to the error log that the record of unfinished clean-ups cannot be used: a record
  // that stays unreadable refuses every removal, and is told once.
  std::atomic<bool> unusable_record_told{false};
};

// The process-wide lock without data that serialises the operations changing which folders are tracked
// or writing catalog rows of tracked folders. Taken before RemovingFolders, the watcher lock and the
// catalog connection; only a folder scan's own scan lock comes before it.
PoisonableMutex& folder_operation_lock();

// ---- Overlap and membership

// The folder key of `folder_path` overlaps (path_overlaps) a key of `persistent`, or after that of
// `temporary`.
bool overlaps_watched_folder(WatchedFolderSets& sets, std::string_view folder_path);
bool overlaps_persistent_folder(WatchedFolderSets& sets, std::string_view folder_path);
bool overlaps_temporary_folder(WatchedFolderSets& sets, std::string_view folder_path);

struct Membership {
  bool in_persistent = false;
  bool in_temporary = false;
  friend bool operator==(const Membership&, const Membership&) = default;
};

// For each set: the folder key of the path equals one of its keys or lies under it.
Membership watched_membership(WatchedFolderSets& sets, std::string_view path);

// With k the removal key of the path: an entry equals k, or one of the two lies inside the other. The
// caller holds the RemovingFolders mutex.
bool overlaps_removing_folder(const RemovingFolderKeys& removing, std::string_view folder_path);

// The first of `folder_paths` that overlaps the folder once letter case is folded as item ids fold it (full
// Unicode lower-casing) but not as the paths are written (directory_key): a folder and such a neighbour
// would give their files the same ids, so only one of them can be catalogued.
std::optional<std::string> case_variant_folder(const std::vector<std::string>& folder_paths,
                                               std::string_view folder_path);

// ---- Roots reached through links

// A root that leads into another one: `path` is reached through a link (its real path, every link on the
// way followed, is not its own) and its real path equals or lies inside the real path of the root `into`.
struct LinkedRoot {
  std::string path;
  std::string into;
  friend bool operator==(const LinkedRoot&, const LinkedRoot&) = default;
};

// The roots of `root_paths` that lead into another of them, each with the first such other root. Such a
// root would catalogue the other's files a second time, under names no change is ever reported by (one
// directory is watched by one name). Roots that cannot be resolved (gone) lead nowhere. Of two roots that are
// both links to one directory, the one of the greater folder key leads into the other. Resolves each root
// once.
std::vector<LinkedRoot> roots_linked_into_others(const std::vector<std::string>& root_paths);

// The first of `root_paths` whose real path (every link on the way followed) equals, contains or lies inside
// the folder's real path: the two would catalogue the same files under two names. Paths that cannot be
// resolved overlap nothing.
std::optional<std::string> root_overlapping_real_path(const std::vector<std::string>& root_paths,
                                                      std::string_view folder_path);

// overlaps_watched_folder and overlaps_temporary_folder, and also where the folder's real path overlaps the
// real path of such a folder: through a link the two would share directories, which the system's watcher
// reports under one of their names only.
bool reaches_watched_folder(WatchedFolderSets& sets, std::string_view folder_path);
bool reaches_temporary_folder(WatchedFolderSets& sets, std::string_view folder_path);

// ---- Set maintenance

// Removes every key of the set equal to or under the path's folder key, then inserts that key.
void add_persistent_folder_key(WatchedFolderSets& sets, std::string_view folder_path);
void add_temporary_folder_key(WatchedFolderSets& sets, std::string_view folder_path);
// Removes every key of the set equal to or under the path's folder key.
void remove_persistent_folder_key(WatchedFolderSets& sets, std::string_view folder_path);
void remove_temporary_folder_key(WatchedFolderSets& sets, std::string_view folder_path);
// Removes the path's folder key itself from each set that holds it, keys under it staying; answers which
// sets held it.
Membership remove_exact_folder_key(WatchedFolderSets& sets, std::string_view folder_path);
// Copies of the keys, in no particular order.
std::vector<std::string> snapshot_persistent_folders(WatchedFolderSets& sets);
std::vector<std::string> snapshot_temporary_folders(WatchedFolderSets& sets);
// The paths the keys were added with (the key itself where none was recorded), in no particular order.
std::vector<std::string> snapshot_persistent_folder_paths(WatchedFolderSets& sets);
std::vector<std::string> snapshot_temporary_folder_paths(WatchedFolderSets& sets);

// ---- File filters

// One of the 29 catalogued extensions; the extension is already lower-case.
bool is_accepted_extension(std::string_view extension);

// The file name's extension (common/path_keys: extension_text), ASCII-lower-cased, is accepted.
bool has_accepted_extension(std::string_view path);

// A directory no walk enters: a name beginning with "." other than "." and "..", or "target",
// "$recycle.bin", "node_modules" or "System Volume Information" in any ASCII letter case.
bool is_skipped_dir_name(std::string_view name);

}  // namespace lorvane::folders
