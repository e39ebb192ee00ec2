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
  auto conn = db.conn().lock();
  if (conn.poisoned()) return make_error(std::string(kPoisonedLockMessage));
  if (Status cleared = conn->execute_batch(kClearSql); !cleared) return cleared;
  auto cache = db.dir_cache().lock();
  if (cache.poisoned()) return make_error(std::string(kPoisonedLockMessage));
  cache->id_by_path.clear();
  cache->path_by_id.clear();
  return {};
}

Status vacuum_database(Database& db) {
  auto conn = db.conn().lock();
  if (conn.poisoned()) return make_error(std::string(kPoisonedLockMessage));
  Result<Statement> stmt = conn->prepare("VACUUM;");
  if (!stmt) return std::move(stmt).take_error();
  Result<bool> done = stmt->step();
  if (!done) return std::move(done).take_error();
  return {};
}

}  // namespace lorvane::catalog
