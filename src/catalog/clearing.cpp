// clear_catalog and vacuum_database.
#include "catalog/clearing.h"

#include <string>

#include "catalog/database.h"

namespace lorvane::catalog {
namespace {

// metadata_raw rows go with their metadata rows through the cascading foreign key.
constexpr std::string_view kClearSql =
    "DELETE FROM items_fts; DELETE FROM items_fts_map; DELETE FROM metadata; DELETE FROM items; "
    "DELETE FROM directories;";

}  // namespace

Status clear_catalog(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  // Taken before the deletes (the lock order is the same), so that a poisoned cache stops the clearing
  // before anything is deleted.
  auto locked_dirs = db.dir_cache().lock_live();
  if (!locked_dirs) return std::move(locked_dirs).take_error();
  auto& cache = *locked_dirs;
  if (Status cleared = conn->execute_batch(kClearSql); !cleared) return cleared;
  cache->id_by_path.clear();
  cache->path_by_id.clear();
  return {};
}

Status vacuum_database(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare("VACUUM;");
  if (!stmt) return std::move(stmt).take_error();
  Result<bool> done = stmt->step();
  if (!done) return std::move(done).take_error();
  return {};
}

}  // namespace lorvane::catalog
