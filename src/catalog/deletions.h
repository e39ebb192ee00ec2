// Item deletions: one file by path, several by id or by path, and the subtree of a removed folder, each
// taking the items' metadata, raw blobs and full-text rows with them; and the error text of a store error.
//
// Each operation takes the connection lock for its whole run (a poisoned lock answers kPoisonedLockMessage,
// as does a poisoned directory-cache lock in remove_folder_subtree).
// The metadata_raw and metadata rows are deleted explicitly rather than left to the cascading foreign
// keys, which bulk-write mode switches off. None reports which ids it removed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

// Deletes the item of the path by its id, or else the first item whose directory and file name match the
// path's without regard to ASCII letter case. Statements stand alone (no transaction); only the first
// delete by id can fail, everything after it is best effort.
Status delete_item_by_path(Database& db, std::string_view path);

// In one transaction; answers the number of items rows deleted. An empty list takes no lock.
Result<std::uint64_t> delete_items_by_ids(Database& db, const std::vector<std::string>& ids);

// As delete_items_by_ids, by path: the path's id first, else every item of the path's directory and file
// name without regard to ASCII letter case.
Result<std::uint64_t> delete_items_by_paths(Database& db, const std::vector<std::string>& paths);

// Deletes, in one transaction, every item of the folder and of every directory below it together with the
// directory rows, then forgets those directories in the DirectoryCache. Answers the number of items that
// were in the subtree. The folder itself is matched exactly, the directories below it by a prefix compared
// without regard to ASCII letter case.
Result<std::int64_t> remove_folder_subtree(Database& db, std::string_view folder);

// For each folder, whether remove_folder_subtree would find a directory row of its subtree: a folder
// without one has nothing to delete. Reads only, under one connection lock.
Result<std::vector<bool>> folders_with_directories(Database& db, std::span<const std::string> folders);

// The display text of a store error.
std::string db_error_to_string(Error error);

}  // namespace lorvane::catalog
