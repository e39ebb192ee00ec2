// The assembly of the back end: state, catalog, commands, in the order every program shares.
#include "app/program.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "analysis/metadata_worker.h"
#include "archive/archive_asset.h"
#include "archive/entry_metadata.h"
#include "archive/sessions.h"
#include "catalog/database.h"
#include "commands/app_handle.h"
#include "common/failure_log.h"
#include "common/time.h"
#include "folder_tracking/listing.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "gallery/item_paths.h"
#include "gallery/media_asset.h"
#include "metadata/parse_cache.h"
#include "shell/data_dir.h"
#include "shell/logs.h"
#include "shell/settings_file.h"

namespace lorvane::app {
namespace {

std::filesystem::path prepare_data_dir(const std::optional<std::filesystem::path>& given) {
  if (!given) return shell::resolve_data_dir();
  shell::ensure_data_dir(*given);
  return *given;
}

}  // namespace

Program::Program(ProgramOptions options) : table_(build_command_table()), dispatcher_(table_, state_) {
  state_.data_dir = prepare_data_dir(options.data_dir);
  // First, so that a failure of anything below reaches the error log.
  set_failure_sink(
      [data_dir = state_.data_dir](std::string_view record) { shell::add_run_id(data_dir, record); });
  // Before the first save, so none of this run's temporary files can be taken for a leftover.
  (void)shell::remove_leftover_settings_temporaries(state_.data_dir);
  state_.events = &events_;
  state_.desktop = options.desktop;
  state_.relaunch_app = std::move(options.relaunch_app);
  state_.db = catalog::init_database_or_exit(state_.data_dir);
  // Files whose contents changed must not be answered from results parsed before the change.
  state_.db->set_changed_items_listener(metadata::parse_cache_remove);
  // The shared members are set here, before start returns, because command threads read them from the
  // first call; only their threads start later.
  state_.folders = std::make_shared<folders::WatchedFolderSets>();
  state_.worker = std::make_shared<analysis::MetadataWorker>();
  // A separate read from the window's snapshot; settings that cannot be read leave analysis running.
  Result<shell::AppSettings> settings = shell::load_app_settings(state_.data_dir);
  state_.worker->paused() = settings.ok() && settings->analysis_paused.value_or(false);
  state_.wake_metadata_worker = [worker = state_.worker] { worker->wake(); };
  state_.removing_folders = std::make_shared<folders::RemovingFolders>();
  state_.unusable_subfolder_names = folder_tracking::new_subfolder_names_log(commands::AppHandle(&state_));
  state_.read_archive_entry_by_name = archive::read_archive_entry_within;
  state_.read_archive_entry_metadata =
      [state = &state_](const std::string& archive_id,
                        const std::string& entry_name) -> Result<std::optional<AiMetadata>> {
    Result<archive::EntrySnapshot> snapshot =
        archive::read_archive_entry_metadata(*state, archive_id, entry_name);
    if (!snapshot) return std::move(snapshot).take_error();
    return std::move(snapshot->metadata);
  };
  state_.resolve_temp_item_path = [](const std::string& id) {
    return folders::temp_folder_registry().resolve_temp_item_path(id);
  };
  state_.forget_temp_item = [](const std::string& id) {
    folders::temp_folder_registry().forget_temp_item(id);
  };
  // Empty until the page's start_background_workers starts the watcher.
  state_.watcher = std::make_shared<folder_tracking::WatcherHandle>(state_.folders, state_.worker);
  // The asset server starts here too: the shell's info, which the page asks first, tells its base.
  if (options.start_assets) start_asset_schemes(options.start_assets);
}

void Program::start_asset_schemes(const platform::AssetServiceStarter& start) {
  gallery::MediaAssetContext media{&state_, &gallery::item_path_cache()};
  archive::ErrorLogHook log_error = [data_dir = state_.data_dir](std::string_view record) {
    shell::add_run_id(data_dir, record);
  };
  Result<std::unique_ptr<platform::AssetService>> started =
      start({{"lor-asset", gallery::media_asset_protocol(media)},
             {"archive-asset", archive::archive_asset_protocol(&state_, std::move(log_error))}});
  if (!started.ok()) {
    // The page still works without its media: it shows what needs no file.
    report_failure("asset_schemes", "the asset schemes are not served: " + started.error());
    return;
  }
  assets_ = std::move(started).value();
  state_.asset_base = assets_->base_url();
}

Program& Program::start(ProgramOptions options) {
  // The run's id is fixed before anything can ask for it.
  (void)run_id();
  // Held here to the end of the process, whoever started it: threads and calls in flight use the program
  // to the last moment, and the process ends without destroying it. A process that starts another (a test
  // program, one per test) holds the earlier ones too, for their threads may still run.
  static std::mutex lock;
  static std::vector<std::unique_ptr<Program>>& started = *new std::vector<std::unique_ptr<Program>>;
  auto program = std::unique_ptr<Program>(new Program(std::move(options)));
  Program& made = *program;
  const std::lock_guard<std::mutex> held(lock);
  started.push_back(std::move(program));
  return made;
}

void Program::start_background() {
  state_.worker->start(commands::AppHandle(&state_), state_.db);
}

void Program::start_watcher() {
  if (state_.watcher && state_.db)
    folder_tracking::init_folder_watcher(*state_.watcher, state_.db, commands::AppHandle(&state_));
}

bool Program::background_idle() {
  analysis::MetadataWorker& worker = *state_.worker;
  if (worker.has_queued_jobs()) return false;
  if (worker.paused()) return true;
  return worker.idle() && !worker.analysis_requested();
}

void Program::stop() {
  // The watcher's threads first, so that no job they submit reaches a worker already told to end.
  if (state_.watcher) folder_tracking::stop_watcher_threads(*state_.watcher);
  state_.worker->stop();
  checkpoint();
}

void Program::checkpoint() {
  if (!state_.db) return;
  // Its only failure is a connection left poisoned by a task that failed while holding it; closing and
  // relaunching end the process all the same, then without the checkpoint.
  (void)catalog::checkpoint_wal(*state_.db);
}

}  // namespace lorvane::app
