// Migrations of older catalog files to schema version 2: the pending test, the version-0 and version-1
// steps, the completion of the archive tables and the rebuild of the directory cache.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Connection;
class Database;
class Statement;

// True for versions 0 and 1, and for version 2 without the archive identity tables; the version refusal
// for 3 and more. `conn` is held by the caller.
Result<bool> needs_db_migration(Connection& conn);

// needs_db_migration under the connection lock (a poisoned lock answers kPoisonedLockMessage).
Result<bool> db_migration_pending(Database& db);

// Runs every pending step in order and rebuilds the directory cache. Each step commits on its own, so a
// failure leaves the file at the last completed step for the next run to continue from.
Status migrate_catalog(Database& db);

// Version 0 to 1 in one transaction; the caller has switched foreign keys off.
Status migrate_catalog_schema(Connection& conn);

// The version-2 schema over whatever the file holds (a new file, or a version-1 catalog), in one
// transaction: the schema batch, the archive tables and their columns, then the version number.
Status install_current_schema(Connection& conn);

// Adds archive_reading_history.max_dimension when the table lacks it.
Status ensure_max_dimension_column(Connection& conn);

// One row of an (item id, raw text) query: the bytes of a text or blob value, empty for any other value.
struct RawValueRow {
  std::string item_id;
  std::string bytes;
};
// Reads every row of a running query; rows whose id cannot be read are skipped.
Result<std::vector<RawValueRow>> raw_value_rows(Statement& stmt);

}  // namespace lorvane::catalog
