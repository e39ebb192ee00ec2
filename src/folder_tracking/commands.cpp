// The folder commands: the catalog work goes to the worker thread as jobs, and the commands wait for the
// answers on the blocking pool.
#include "folder_tracking/commands.h"

#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/watched_folders.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "folder_tracking/listing.h"
#include "folder_tracking/missing_items.h"
#include "folder_tracking/quick_rescan.h"
#include "folder_tracking/removal.h"
#include "folder_tracking/scan.h"
#include "folder_tracking/temp_promotion.h"
#include "folder_tracking/temp_scan.h"
#include "folder_tracking/watcher.h"

namespace lorvane::folder_tracking {
namespace {

using commands::AppHandle;
using commands::CommandContext;
using commands::Reply;

// Answers the folder commands: a handler checks its arguments and the state it needs, then in most
// cases hands the slow part to run_blocking and turns the outcome into a Reply, with JSON or null
// for success and the error text otherwise. The queued work captures an AppHandle or the pointers
// it needs, plus its own arguments, and not the context reference. number_reply is the shared
// ending of the commands that answer with a count. register_folder_commands binds the handlers to
// their command names, and nothing here runs before that.
Reply number_reply(const Result<std::uint64_t>& written) {
  if (!written) return Reply::error(written.error());
  return Reply::json(std::to_string(*written));
}

Reply start_background_workers(CommandContext& context) {
  commands::AppState& state = context.state();
  // Without a watcher or a database nothing is started, and the answer is the same null as after a
  // start, not an error.
  if (!state.watcher || !state.db) return Reply::null();
  // Building the watcher walks every stored folder: not on the runtime.
  return context.run_blocking([watcher = state.watcher, db = state.db, app = AppHandle(&state)] {
    init_folder_watcher(*watcher, db, app);
    return Reply::null();
  });
}

Reply scan_folder(CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return Reply::error(folder_path.error());
  // Fetched before anything is queued, so a failure here answers at once and takes no place on the
  // blocking pool.
  Result<analysis::FolderJobState> jobs = folder_job_state(context.state());
  if (!jobs) return Reply::error(jobs.error());
  // The lambda is mutable so that the captured path can be moved out; a const capture could not be
  // emptied. The closure therefore holds its path for one call only.
  return context.run_blocking([app = AppHandle(&context.state()), jobs = std::move(jobs).value(),
                               path = std::move(folder_path).value()]() mutable {
    return number_reply(run_folder_scan(app, jobs, std::move(path)));
  });
}

Reply rescan_all(CommandContext& context) {
  Result<analysis::FolderJobState> jobs = folder_job_state(context.state());
  if (!jobs) return Reply::error(jobs.error());
  return context.run_blocking([app = AppHandle(&context.state()), jobs = std::move(jobs).value()] {
    return number_reply(rescan_all_folders(app, jobs));
  });
}

Reply quick_rescan(CommandContext& context) {
  // Two layers: the outer Result fails when the argument cannot be read, while the inner optional
  // is empty when none was given. The latter is no error and becomes false below.
  Result<std::optional<bool>> defer = context.args().optional<bool>("deferAnalysis");
  if (!defer) return Reply::error(defer.error());
  Result<analysis::FolderJobState> jobs = folder_job_state(context.state());
  if (!jobs) return Reply::error(jobs.error());
  return context.run_blocking(
      [app = AppHandle(&context.state()), jobs = std::move(jobs).value(), defer = defer->value_or(false)] {
        // This inner defer is the plain bool from the capture list and hides the Result of the
        // same name outside the lambda.
        Result<analysis::QuickRescanStats> stats = run_quick_rescan(app, jobs, defer);
        if (!stats) return Reply::error(stats.error());
        return Reply::json(quick_rescan_stats_json(*stats));
      });
}

Reply remove_watched_folder_command(CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return Reply::error(folder_path.error());
  Result<std::optional<bool>> remove_items = context.args().optional<bool>("removeItems");
  if (!remove_items) return Reply::error(remove_items.error());
  // The folder-operation lock is held by a running scan for as long as it takes: wait off the runtime.
  return context.run_blocking([app = AppHandle(&context.state()), path = std::move(folder_path).value(),
                               remove = remove_items->value_or(true)] {
    Status removed = remove_watched_folder(app, path, remove);
    return removed ? Reply::null() : Reply::error(removed.error());
  });
}

Reply cleanup_missing_items_command(CommandContext& context) {
  commands::AppState& state = context.state();
  // Both are needed: the database is what gets cleaned, and the watcher supplies the mount tables
  // handed to the cleanup.
  if (!state.db || !state.watcher) return Reply::error("Database not initialized");
  // One status read per catalogued file, then a VACUUM that rebuilds the whole file: the blocking pool.
  return context.run_blocking([db = state.db, mounts = state.watcher->mount_tables()] {
    return number_reply(cleanup_missing_items(*db, mounts));
  });
}

Reply scan_temp_folder_command(CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return Reply::error(folder_path.error());
  // The walk and the first records: off the runtime.
  return context.run_blocking([app = AppHandle(&context.state()), path = std::move(folder_path).value()] {
    // A failed scan answers with its error text alone; the JSON is built only from a complete
    // TempScanResult.
    Result<TempScanResult> result = scan_temp_folder(app, path);
    if (!result) return Reply::error(result.error());
    return Reply::json(temp_scan_result_json(*result));
  });
}

Reply cancel_temp_scan_command(CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return Reply::error(folder_path.error());
  // With no worker there is nobody to tell, so the cancel counts as done and answers null.
  if (!context.state().worker) return Reply::null();
  // Called directly, not through run_blocking. The reply does not depend on what the call found,
  // so null does not prove that a scan was running.
  cancel_temp_scan(*context.state().worker, *folder_path);
  return Reply::null();
}

Reply unwatch_temp_folder_command(CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return Reply::error(folder_path.error());
  // Waits for the folder-operation lock, which a running scan holds.
  return context.run_blocking([app = AppHandle(&context.state()), path = std::move(folder_path).value()] {
    // The state is reached through the handle inside the job, so the pointers are checked where
    // they are used and not when the command arrived.
    commands::AppState& state = *app.state();
    if (!state.watcher || !state.worker) return Reply::error(std::string(kWatcherNotInitialized));
    Status closed = unwatch_temp_folder(*state.watcher, *state.worker, path);
    return closed ? Reply::null() : Reply::error(closed.error());
  });
}

Reply promote_temp_folder_command(CommandContext& context) {
  Result<std::string> folder_path = context.args().required<std::string>("folderPath");
  if (!folder_path) return Reply::error(folder_path.error());
  // The generation has no default: a call without it ends in an error before the job is queued. It
  // travels with the path, and promote_temp_job gets both.
  Result<std::uint64_t> generation = context.args().required<std::uint64_t>("generation");
  if (!generation) return Reply::error(generation.error());
  return context.run_blocking(
      [app = AppHandle(&context.state()), path = std::move(folder_path).value(), generation = *generation] {
        return number_reply(promote_temp_job(app, path, generation));
      });
}

Reply get_watched_folders(CommandContext& context) {
  if (!context.state().db) return Reply::error("Database not initialized");
  // Read straight away on the calling thread, unlike get_subfolders, whose work grows with the
  // number of children.
  Result<std::vector<std::string>> folders = catalog::load_watched_folders(*context.state().db);
  // Database errors go through db_error_to_string to become reply text, whereas the scan
  // functions' errors are passed to Reply::error as they are.
  if (!folders) return Reply::error(catalog::db_error_to_string(std::move(folders).take_error()));
  std::string out;
  json::Writer w(out);
  // The array is opened and closed outside the loop, so an empty list still answers valid JSON,
  // [].
  w.begin_array();
  for (const std::string& folder : *folders) w.string(folder);
  w.end_array();
  return Reply::json(std::move(out));
}

Reply get_subfolders(CommandContext& context) {
  // A missing parentFolder is valid: the empty optional goes to list_subfolders as it is, and only
  // an unreadable argument is an error.
  Result<std::optional<std::string>> parent = context.args().optional<std::string>("parentFolder");
  if (!parent) return Reply::error(parent.error());
  if (!context.state().db) return Reply::error("Database not initialized");
  // One listing and a count query per child: not on the runtime.
  return context.run_blocking([db = context.state().db, parent = std::move(parent).value(),
                               log = context.state().unusable_subfolder_names] {
    // Without a log the hook is an empty function. The log pointer is captured with the job, so
    // the hook is made from the closure's own copy.
    const UnreadableEntry unusable = log ? log->hook() : UnreadableEntry{};
    Result<std::vector<FolderCount>> children = list_subfolders(*db, parent, unusable);
    if (!children) return Reply::error(catalog::db_error_to_string(std::move(children).take_error()));
    std::string out;
    json::Writer w(out);
    w.begin_array();
    // A child becomes a two-element array, not an object: two children give
    // [["/m/a",3],["/m/b",0]]. Readers depend on the path coming first.
    for (const auto& [path, count] : *children) {
      w.begin_array();
      w.string(path);
      w.u64(count);
      w.end_array();
    }
    w.end_array();
    return Reply::json(std::move(out));
  });
}

}  // namespace

// The string is the name a caller uses, and it need not match the function: rescan_all answers to
// rescan_all_folders, and the _command suffix is not part of any name. Renaming a handler is
// harmless; changing a string breaks its callers.
void register_folder_commands(commands::CommandTable& table) {
  table.set_body("start_background_workers", start_background_workers);
  table.set_body("scan_folder", scan_folder);
  table.set_body("rescan_all_folders", rescan_all);
  table.set_body("quick_rescan", quick_rescan);
  table.set_body("remove_watched_folder", remove_watched_folder_command);
  table.set_body("cleanup_missing_items", cleanup_missing_items_command);
  table.set_body("scan_temp_folder", scan_temp_folder_command);
  table.set_body("cancel_temp_scan", cancel_temp_scan_command);
  table.set_body("unwatch_temp_folder", unwatch_temp_folder_command);
  table.set_body("promote_temp_folder", promote_temp_folder_command);
  table.set_body("get_watched_folders", get_watched_folders);
  table.set_body("get_subfolders", get_subfolders);
}

}  // namespace lorvane::folder_tracking
