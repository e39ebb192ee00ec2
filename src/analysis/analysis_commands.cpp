// The page's analysis commands: the pause switch and its state, resuming pending work, the backlog per
// folder, the AI pass's order, priorities, the on-demand metadata fetch, and the two maintenance commands
// that send items back through the analysis.
#include "analysis/commands.h"
#include "analysis/metadata_fetch.h"
#include "analysis/metadata_worker.h"
#include "archive/record_upkeep.h"
#include "catalog/analysis_queue_queries.h"
#include "catalog/analysis_resets.h"
#include "catalog/database.h"
#include "commands/command_context.h"
#include "gallery/item_paths.h"
#include "metadata/parse_cache.h"
#include "shell/data_dir.h"
#include "shell/settings_file.h"

namespace lorvane::analysis {
namespace {

using commands::CommandContext;
using commands::Reply;

// Commands that need both the worker and the database answer with this text when either is
// missing; the database text serves only the folder status.
constexpr std::string_view kWorkerMissing = "Metadata worker not initialized";
constexpr std::string_view kDatabaseMissing = "Database not initialized";

// Held for a whole toggle, so that two toggles never interleave their read and write of the file.
PoisonableMutex& pause_toggle_lock() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together, and every toggle then shares it.
  static PoisonableMutex lock;
  return lock;
}

Reply boolean(bool value) {
  return Reply::json(value ? "true" : "false");
}

// Reads the worker's live flag and not the settings file; the toggle changes the flag only after
// the file has been written.
Reply get_metadata_scan_status(CommandContext& context) {
  if (!context.state().worker) return Reply::error(std::string(kWorkerMissing));
  return boolean(context.state().worker->paused());
}

// The answer tells whether there was pending work, not whether it is finished: true means that an
// analysis was requested. The pause flag is left alone, so a paused worker stays paused.
Reply resume_pending_analysis(CommandContext& context) {
  commands::AppState& state = context.state();
  if (!state.worker || !state.db) return Reply::error(std::string(kWorkerMissing));
  return context.run_blocking([db = state.db, worker = state.worker] {
    Result<std::vector<catalog::PendingItem>> pending = catalog::list_pending_items(*db, 1);
    if (!pending) return Reply::error(pending.error());
    if (pending->empty()) return boolean(false);
    worker->request_analysis();
    return boolean(true);
  });
}

// Builds an array with one object per folder, for example a folder_path of /pics with a pending
// count of 3. With no folders the array is empty, not null.
Reply get_folder_analysis_status(CommandContext& context) {
  if (!context.state().db) return Reply::error(std::string(kDatabaseMissing));
  return context.run_blocking([db = context.state().db] {
    Result<std::vector<catalog::FolderAnalysisStatus>> folders = catalog::folder_scan_status(*db);
    if (!folders) return Reply::error(folders.error());
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const catalog::FolderAnalysisStatus& folder : *folders) {
      w.begin_object();
      w.member("folder_path", folder.folder_path);
      w.member("pending", folder.pending);
      w.end_object();
    }
    w.end_array();
    return Reply::json(std::move(out));
  });
}

Reply toggle_metadata_scan_pause(CommandContext& context) {
  commands::AppState& state = context.state();
  if (!state.worker) return Reply::error(std::string(kWorkerMissing));
  // Taken before the settings lock and held to the end. Code that needs both must take them in
  // this order, or two threads could each wait for the other.
  auto toggle = pause_toggle_lock().lock_live();
  if (!toggle) return Reply::error(toggle.error());
  // Read under the toggle lock, so two quick toggles from the running state give paused and then
  // running again, instead of both writing paused.
  const bool was_paused = state.worker->paused();
  const bool paused = !was_paused;
  {
    // Covers the reading and the writing together. The whole settings file is rewritten, so a
    // change saved by another holder in between would be lost. An error in this block returns
    // before the worker's flag is touched.
    auto settings_guard = shell::settings_lock().lock_live();
    if (!settings_guard) return Reply::error(settings_guard.error());
    const std::filesystem::path path = shell::settings_path(state.data_dir);
    Result<shell::AppSettings> settings = shell::read_settings_file(path);
    if (!settings) return Reply::error(settings.error());
    settings->analysis_paused = paused;
    if (Status written = shell::write_settings_file(path, *settings); !written)
      return Reply::from(std::move(written));
  }
  // The file first: the state the page shows and the state the next start reads agree.
  state.worker->paused() = paused;
  // Only resuming needs a nudge: an AI run checks the flag itself before each sub-batch. A failed
  // write clears the queued ids when it pauses the worker, so resuming also asks for a new
  // analysis.
  if (was_paused) {
    state.worker->wake();
    state.worker->request_analysis();
  }
  return boolean(paused);
}

// A normal AI run compares its order with the worker's before each sub-batch and ends when they
// differ; the next pass then drops the ids queued in the old order. The text is passed on without
// a check of its value.
Reply set_metadata_scan_sort(CommandContext& context) {
  Result<std::string> sort = context.args().required<std::string>("sortBy");
  if (!sort) return Reply::error(sort.error());
  if (!context.state().worker) return Reply::error(std::string(kWorkerMissing));
  context.state().worker->set_scan_sort(std::move(sort).value());
  return Reply::null();
}

// An absent `force` counts as false, while one of the wrong type is an error.
Reply prioritize_metadata_items(CommandContext& context) {
  Result<std::vector<std::string>> ids = context.args().required<std::vector<std::string>>("ids");
  if (!ids) return Reply::error(ids.error());
  Result<std::optional<bool>> force = context.args().optional<bool>("force");
  if (!force) return Reply::error(force.error());
  if (!context.state().worker) return Reply::error(std::string(kWorkerMissing));
  context.state().worker->prioritize(*ids, force->value_or(false));
  return Reply::null();
}

// Does its work on the blocking pool and, unlike its neighbours, asks for neither the worker nor
// the database first.
Reply fetch_items_metadata_command(CommandContext& context) {
  Result<std::vector<MetadataFetchRequest>> requests =
      context.args().required<std::vector<MetadataFetchRequest>>("requests");
  if (!requests) return Reply::error(requests.error());
  return context.run_blocking([requests = std::move(requests).value()] {
    return Reply::json(sync_items_json(fetch_items_metadata(requests), MetadataKey::kAlways));
  });
}

Reply rescan_unparsed_metadata(CommandContext& context) {
  commands::AppState& state = context.state();
  if (!state.worker || !state.db) return Reply::error(std::string(kWorkerMissing));
  return context.run_blocking([db = state.db, worker = state.worker] {
    Result<std::uint64_t> requeued = catalog::requeue_unparsed_items(*db);
    if (!requeued) return Reply::error(requeued.error());
    // With nothing requeued the worker is not disturbed and the reply is 0.
    if (*requeued > 0) worker->request_analysis();
    return Reply::json(std::to_string(*requeued));
  });
}

// Starts the worker again however the reset ends: a worker left stopped would leave every later scan and
// watcher job waiting for ever.
class RestartWorker {
 public:
  // Starts nothing itself. The worker must already be stopped when this object is made, because
  // the destructor starts it unconditionally.
  RestartWorker(MetadataWorker& worker, commands::AppHandle app, std::shared_ptr<catalog::Database> db)
      : worker_(worker), app_(app), db_(std::move(db)) {}
  RestartWorker(const RestartWorker&) = delete;
  RestartWorker& operator=(const RestartWorker&) = delete;
  ~RestartWorker() {
    // The start comes before the request, so the request goes to the new worker thread and not to
    // a stopped one.
    worker_.start(app_, db_);
    if (request_analysis_) worker_.request_analysis();
  }
  // Only records the wish; the destructor passes it on after the restart.
  void request_analysis() { request_analysis_ = true; }

 private:
  MetadataWorker& worker_;
  commands::AppHandle app_;
  std::shared_ptr<catalog::Database> db_;
  // Stays false on the early error returns, so a failed reset restarts the worker without asking
  // for an analysis.
  bool request_analysis_ = false;
};

Reply force_reparse_all_metadata(CommandContext& context) {
  commands::AppState& state = context.state();
  if (!state.worker || !state.db) return Reply::error(std::string(kWorkerMissing));
  // Waits for the old worker thread: not on the runtime.
  return context.run_blocking([app = commands::AppHandle(&state), db = state.db, worker = state.worker] {
    // The old thread has ended before anything is reset, so no result of it lands afterwards.
    worker->stop_and_wait();
    // Made right after the stop and before the first step that can fail, so each return below
    // restarts the worker.
    RestartWorker restart(*worker, app, db);
    // Parse results held in memory would otherwise survive the reset and could be served again
    // instead of a fresh parse.
    metadata::parse_cache_clear();
    if (Status invalidated = archive::invalidate_archive_analyses(*db); !invalidated) {
      return Reply::from(std::move(invalidated));
    }
    gallery::item_path_cache_clear();
    Result<std::uint64_t> items = catalog::reset_all_metadata(*db);
    if (!items) return Reply::error(items.error());
    (void)catalog::checkpoint_wal(*db);
    // Reached only when the items have been reset; the checkpoint's outcome is ignored. The worker
    // starts when `restart` goes out of scope, after the reply with the count has been built.
    restart.request_analysis();
    return Reply::json(std::to_string(*items));
  });
}

}  // namespace

void register_analysis_control_commands(commands::CommandTable& table) {
  table.set_body("get_metadata_scan_status", get_metadata_scan_status);
  table.set_body("resume_pending_analysis", resume_pending_analysis);
  table.set_body("get_folder_analysis_status", get_folder_analysis_status);
  table.set_body("toggle_metadata_scan_pause", toggle_metadata_scan_pause);
  table.set_body("set_metadata_scan_sort", set_metadata_scan_sort);
  table.set_body("prioritize_metadata_items", prioritize_metadata_items);
  // The handler carries a suffix because fetch_items_metadata is already the name of the function
  // it calls.
  table.set_body("fetch_items_metadata", fetch_items_metadata_command);
  table.set_body("rescan_unparsed_metadata", rescan_unparsed_metadata);
  table.set_body("force_reparse_all_metadata", force_reparse_all_metadata);
}

}  // namespace lorvane::analysis
