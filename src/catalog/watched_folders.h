// The rows of `watched_folders`, the persistent list of registered media folders: listing, registering with
// absorption of nested rows, the overlap test and deletion.
//
// Row tests compare a row's path and the row key of the given path (directory_key: trailing "/" removed,
// the root keeping its "/") with SQLite's lower(), which folds ASCII letters only. Each operation holds the
// connection lock for its whole run; a poisoned connection answers kPoisonedLockMessage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

// The stored folder paths, oldest registration first; a row whose value cannot be read is skipped.
Result<std::vector<std::string>> load_watched_folders(Database& db);

// Inserts the path exactly as given, unless a stored row equals it or contains it; rows inside it are
// deleted first, so the new row absorbs them.
Status register_watched_folder_row(Database& db, std::string_view folder_path);

// A stored row equals the path, contains it or lies inside it.
Result<bool> overlaps_watched_folder_row(Database& db, std::string_view folder_path);

// Deletes the row stored exactly as the path (letter case and trailing separators count; none deleted is
// no error). Answers whether no other stored row contains the folder (the "not nested" flag).
Result<bool> delete_watched_folder_row(Database& db, std::string_view folder_path);

}  // namespace lorvane::catalog
