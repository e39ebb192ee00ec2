// Bodies of check_db_migration and run_db_migration. Both wait for the connection lock and may run long,
// so they go to the blocking pool.
#include "catalog/commands.h"

#include <memory>

#include "catalog/database.h"
#include "catalog/migrations.h"
#include "commands/command_context.h"

namespace lorvane::catalog {
namespace {

commands::Reply catalog_missing() {
  return commands::Reply::error("Database not initialized");
}

commands::Reply check_db_migration(commands::CommandContext& context) {
  // The lambda captures its own shared_ptr copy, so the Database stays alive until the blocking
  // job ends, even if the state drops its pointer meanwhile.
  std::shared_ptr<Database> db = context.state().db;
  if (!db) return catalog_missing();
  return context.run_blocking([db] {
    Result<bool> pending = db_migration_pending(*db);
    if (!pending) return commands::Reply::error(pending.error());
    return commands::Reply::value(json::Value(*pending));
  });
}

commands::Reply run_db_migration(commands::CommandContext& context) {
  std::shared_ptr<Database> db = context.state().db;
  if (!db) return catalog_missing();
  return context.run_blocking([db] {
    // A failed migration answers its error and skips the checkpoint. After a successful one the
    // checkpoint's result is ignored, so a log that cannot be emptied does not make the finished
    // migration look failed.
    Status migrated = migrate_catalog(*db);
    if (!migrated) return commands::Reply::error(migrated.error());
    (void)checkpoint_wal(*db);
    return commands::Reply::null();
  });
}

}  // namespace

// The names given here are the ones the command table uses to find the bodies.
void register_catalog_commands(commands::CommandTable& table) {
  table.set_body("check_db_migration", check_db_migration);
  table.set_body("run_db_migration", run_db_migration);
}

}  // namespace lorvane::catalog
