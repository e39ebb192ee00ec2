// register_watched_folder submits its registration to the worker thread and waits on the blocking pool;
// clear_database empties the catalog and the caches of catalog data while the worker is stopped, and
// starts the worker again whether or not the clearing succeeded.
#include "analysis/commands.h"

#include <memory>

#include "analysis/archive_opening.h"
#include "analysis/metadata_worker.h"
#include "archive/sessions.h"
#include "catalog/clearing.h"
#include "catalog/database.h"
#include "commands/command_context.h"
#include "gallery/item_paths.h"
#include "metadata/parse_cache.h"

namespace lorvane::analysis {
namespace {

commands::Reply register_watched_folder(commands::CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return commands::Reply::error(folder_path.error());
  commands::AppState& state = context.state();
  if (!state.worker || !state.db || !state.folders || !state.removing_folders) {
    return commands::Reply::error("Metadata worker not initialized");
  }
  auto [reply, answer] = reply_channel<void>();
  state.worker->submit_job(RegisterFolder{std::move(reply), std::move(folder_path).value(), state.db,
                                          state.folders, state.removing_folders});
  return context.run_blocking(
      [answer = std::move(answer)]() mutable { return commands::Reply::from(wait_worker_reply(answer)); });
}

commands::Reply clear_database(commands::CommandContext& context) {
  commands::AppState& state = context.state();
  if (!state.worker || !state.db) return commands::Reply::error("Database not initialized");
  // Waits for the connection and, when the worker starts again, for its thread to end: not on the runtime.
  return context.run_blocking([app = commands::AppHandle(&state), db = state.db, worker = state.worker] {
    worker->stop();
    Status cleared = catalog::clear_catalog(*db);
    if (!cleared) {
      // The catalog stays in use as the failure left it: without its worker no scan, rescan or folder
      // registration would ever be answered.
      worker->start(app, db);
      return commands::Reply::error(cleared.error());
    }
    // Results computed before the clearing must not survive it, in this order.
    metadata::parse_cache_clear();
    gallery::item_path_cache_clear();
    archive::invalidate_archive_cache(std::nullopt);
    (void)catalog::checkpoint_wal(*db);
    worker->start(app, db);
    return commands::Reply::null();
  });
}

}  // namespace

void register_analysis_commands(commands::CommandTable& table) {
  table.set_body("register_watched_folder", register_watched_folder);
  table.set_body("clear_database", clear_database);
  register_analysis_control_commands(table);
  register_archive_opening_commands(table);
}

}  // namespace lorvane::analysis
