// The temporary folder registry.
#include "folders/temp_folders.h"

#include "common/md5.h"
#include "common/path_keys.h"

namespace lorvane::folders {

// Keeps the item paths and file stamps of each open preview folder, by item id, in one locked map.
// Beginning a session stores an empty entry under a fresh generation, and add_temp_folder_items
// must present that generation to be heard. The single-item updates carry no generation: they
// reach every entry that matches by path or id, so nested open folders stay in step. Ending a
// session leaves the counter alone, so a reopened folder gets a new number.
std::uint64_t TempFolderRegistry::begin_temp_folder_session(std::string_view folder_path) {
  auto state = state_.lock();
  const std::uint64_t generation = ++state->generation_counter;
  state->entries.insert_or_assign(normalize_path_key(folder_path), TempFolderEntry{{}, {}, generation});
  return generation;
}

void TempFolderRegistry::end_temp_folder_session(std::string_view folder_path) {
  const std::string key = normalize_path_key(folder_path);
  auto state = state_.lock();
  if (auto it = state->entries.find(key); it != state->entries.end()) state->entries.erase(it);
}

std::optional<TempSession> TempFolderRegistry::find_temp_folder(std::string_view path) {
  const std::string key = normalize_path_key(path);
  auto state = state_.lock();
  for (const auto& [folder_key, entry] : state->entries) {
    // An outer folder's key sorts before those nested in it, so with "/a" and "/a/b" open,
    // "/a/b/x.jpg" answers "/a".
    if (key_equal_or_inside(key, folder_key)) return TempSession{folder_key, entry.generation};
  }
  return std::nullopt;
}

void TempFolderRegistry::add_temp_folder_items(std::string_view folder_path, std::uint64_t generation,
                                               const std::vector<MediaItem>& records) {
  if (records.empty()) return;
  const std::string key = normalize_path_key(folder_path);
  auto state = state_.lock();
  auto it = state->entries.find(key);
  // Drops a late batch: if the folder was begun twice, as generations 1 and 2, a batch carrying 1
  // must not fill the second session's entry.
  if (it == state->entries.end() || it->second.generation != generation) return;
  TempFolderEntry& entry = it->second;
  for (const MediaItem& record : records) {
    entry.paths_by_id.insert_or_assign(record.id, record.path);
    std::optional<FileStamp> current = read_file_stamp(record.path);
    // An unreadable file keeps the path just registered and only goes without a new stamp.
    if (!current) continue;
    // The record's time is compared in whole seconds, but the stamp stored is the one just read,
    // ticks included, because temp_item_unchanged compares whole stamps.
    if (current->size == record.file_size &&
        unix_seconds_of_ticks(current->modified_ticks) == record.modified_at) {
      entry.stamps_by_id.insert_or_assign(record.id, *current);
    }
  }
}

std::optional<std::string> TempFolderRegistry::resolve_temp_item_path(const std::string& id) {
  auto state = state_.lock();
  for (const auto& [folder_key, entry] : state->entries) {
    if (auto found = entry.paths_by_id.find(id); found != entry.paths_by_id.end()) return found->second;
  }
  return std::nullopt;
}

std::vector<std::string> TempFolderRegistry::list_temp_folder_items(std::string_view folder_path) {
  const std::string folder_key = normalize_path_key(folder_path);
  std::vector<std::string> paths;
  auto state = state_.lock();
  for (const auto& [key, entry] : state->entries) {
    for (const auto& [id, path] : entry.paths_by_id) {
      // Stored paths keep their original spelling, so each is normalised before the prefix test;
      // one held by two entries is listed twice.
      if (key_inside(normalize_path_key(path), folder_key)) paths.push_back(path);
    }
  }
  return paths;
}

void TempFolderRegistry::forget_temp_item(const std::string& id) {
  auto state = state_.lock();
  for (auto& [key, entry] : state->entries) {
    entry.paths_by_id.erase(id);
    entry.stamps_by_id.erase(id);
  }
}

bool TempFolderRegistry::temp_item_unchanged(std::string_view path,
                                             const std::optional<TempItemStamp>& stamp) {
  if (!stamp) return false;
  const std::string id = item_id_for_path(path);
  auto state = state_.lock();
  for (const auto& [key, entry] : state->entries) {
    auto found = entry.stamps_by_id.find(id);
    // A differing stamp does not end the search, since another entry may hold the matching one.
    if (found != entry.stamps_by_id.end() && found->second == *stamp) return true;
  }
  return false;
}

void TempFolderRegistry::record_temp_item_stamp(std::string_view path, const TempItemStamp& stamp) {
  const std::string key = normalize_path_key(path);
  const std::string id = md5_hex(key);
  auto state = state_.lock();
  for (auto& [folder_key, entry] : state->entries) {
    // This may store a stamp for an id that has no path yet. temp_item_unchanged finds it only
    // while item_id_for_path gives the same id as the hash above.
    if (key_inside(key, folder_key)) entry.stamps_by_id.insert_or_assign(id, stamp);
  }
}

void TempFolderRegistry::add_temp_item_path(const std::string& id, std::string_view path) {
  const std::string key = normalize_path_key(path);
  auto state = state_.lock();
  for (auto& [folder_key, entry] : state->entries) {
    if (key_inside(key, folder_key)) entry.paths_by_id.insert_or_assign(id, std::string(path));
  }
}

TempFolderRegistry& temp_folder_registry() {
  // The language makes this initialisation thread-safe, so concurrent first callers get the same
  // object.
  static TempFolderRegistry registry;
  return registry;
}

}  // namespace lorvane::folders
