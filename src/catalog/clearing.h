// Emptying the catalog (every item, directory, metadata, raw blob and full-text row; the watched folders,
// archive tables and settings stay) and compacting its file.
#pragma once

#include "common/result.h"

namespace lorvane::catalog {

class Database;

// The five deletes, each committing by itself, then the directory cache emptied. The first failing delete
// ends it with its error: the deletes before it stay done and the directory cache is left as it was. A
// poisoned connection or directory cache answers kPoisonedLockMessage before anything is deleted.
Status clear_catalog(Database& db);

// "VACUUM;" outside any transaction; holds the connection until SQLite has rebuilt the file.
Status vacuum_database(Database& db);

}  // namespace lorvane::catalog
