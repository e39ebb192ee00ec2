// TempFolderRegistry: the process-wide record of the temporary preview folders and their items, which
// never reach the catalog until a folder is promoted.
//
// Thread-safety: one mutex guards the whole registry and every operation holds it for its whole run, so
// each is atomic with respect to the others (two operations in a row are not). Nothing else is locked or
// called back under it, so it may be taken under any other lock. A poisoned mutex is used as it is: no
// operation leaves the maps half changed, and none reports an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sync.h"
#include "folders/file_stamp.h"
#include "folders/watcher_messages.h"
#include "records/media_item.h"

namespace lorvane::folders {

// A file's size and last-write time when it was registered; the same pair the watcher's jobs compare.
using TempItemStamp = FileStamp;

// One open temporary folder.
struct TempFolderEntry {
  // Every file the preview knows, with its path exactly as the scan or the watcher produced it.
  std::unordered_map<std::string, std::string> paths_by_id;
  std::unordered_map<std::string, TempItemStamp> stamps_by_id;
  std::uint64_t generation = 0;  // the preview session the entry belongs to
};

// Folder keys are normalize_path_key of the folder (full Unicode lower-casing, unlike the watched-folder
// sets' keys); item ids are the ids the catalog gives the same files, so a promotion keeps them. A path lies
// in a folder when its key begins with the folder key and "/"; a folder is not inside itself.
class TempFolderRegistry {
 public:
  TempFolderRegistry() = default;
  TempFolderRegistry(const TempFolderRegistry&) = delete;
  TempFolderRegistry& operator=(const TempFolderRegistry&) = delete;

  // A new session for the folder: the next generation (the first is 1; none is ever handed out twice)
  // with an empty entry, which replaces the folder's earlier entry and all its items.
  std::uint64_t begin_temp_folder_session(std::string_view folder_path);
  // Drops the entry stored under the folder's key, if any; its items stop resolving.
  void end_temp_folder_session(std::string_view folder_path);

  // The first entry (in key order) whose key equals the path's key or under which the path lies: its key
  // and generation.
  std::optional<TempSession> find_temp_folder(std::string_view path);

  // Registers the records' paths in the folder's entry when it still has `generation`, and gives each
  // record a stamp when the file's current size and last-write second still match the record (a file
  // changed since its record was built gets none, and keeps a stamp stored earlier). Reads each file's
  // status under the lock, so callers hand over at most one chunk at a time.
  void add_temp_folder_items(std::string_view folder_path, std::uint64_t generation,
                             const std::vector<MediaItem>& records);

  // The stored path of the first entry holding the id, compared exactly (not normalised).
  std::optional<std::string> resolve_temp_item_path(const std::string& id);

  // The stored paths of every entry (not only the folder's own) that lie inside the folder.
  std::vector<std::string> list_temp_folder_items(std::string_view folder_path);

  // Drops the id's path and stamp from every entry.
  void forget_temp_item(const std::string& id);

  // Some entry holds the path's id with exactly this stamp; false without a stamp.
  bool temp_item_unchanged(std::string_view path, const std::optional<TempItemStamp>& stamp);

  // The stamp, or the path, of the path's id in every entry under which the path lies (replacing).
  void record_temp_item_stamp(std::string_view path, const TempItemStamp& stamp);
  void add_temp_item_path(const std::string& id, std::string_view path);

 private:
  struct State {
    // Ordered, so that "the first matching entry" is the same entry every time.
    std::map<std::string, TempFolderEntry, std::less<>> entries;
    std::uint64_t generation_counter = 0;
  };
  Mutex<State> state_;
};

// The one registry of the process, created empty on first use.
TempFolderRegistry& temp_folder_registry();

}  // namespace lorvane::folders
