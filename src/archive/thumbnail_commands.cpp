// Every archive is invalidated first, so that no cover in production is stored after the table is
// emptied; the delete and the compaction then wait for the connection on the blocking pool.
#include "archive/thumbnail_commands.h"

#include <memory>

#include "archive/sessions.h"
#include "catalog/archive_thumbnails.h"
#include "commands/command_context.h"

namespace lorvane::archive {
namespace {

commands::Reply clear_archive_thumbnail_cache(commands::CommandContext& context) {
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return commands::Reply::error("Database not initialized");
  return context.run_blocking([db] {
    invalidate_archive_cache(std::nullopt);
    Status cleared = catalog::clear_archive_thumbnails(*db);
    if (!cleared) return commands::Reply::error(cleared.error());
    return commands::Reply::null();
  });
}

}  // namespace

void register_thumbnail_commands(commands::CommandTable& table) {
  table.set_body("clear_archive_thumbnail_cache", clear_archive_thumbnail_cache);
}

}  // namespace lorvane::archive
