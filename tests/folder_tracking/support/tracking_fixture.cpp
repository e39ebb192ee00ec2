// The running back end of the folder-tracking tests.
#include "folder_tracking/support/tracking_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "analysis/metadata_worker.h"
#include "app/program.h"
#include "catalog/database.h"
#include "common/json.h"
#include "folder_tracking/listing.h"
#include "folders/folder_sets.h"
#include "shell/logs.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::test {
namespace {

// Every method takes the log's mutex and works on the shared log rather than on state of its own,
// so a test holding the same FakeWatcherLog can read or change it while the back end uses the
// watcher on another thread.
class FakeWatcher final : public platform::FsWatcher {
 public:
  explicit FakeWatcher(std::shared_ptr<FakeWatcherLog> log) : log_(std::move(log)) {}
  Status watch(const std::filesystem::path& path, platform::RecursiveMode) override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("watch " + path.string());
    // The call is already recorded by now, so a refused path shows up in `calls` but not in
    // `watched`.
    for (const std::string& refused : log_->refused) {
      if (refused == path.string()) return make_error("refused " + refused);
    }
    log_->watched.insert(path.string());
    return Status();
  }
  Status unwatch(const std::filesystem::path& path) override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("unwatch " + path.string());
    log_->watched.erase(path.string());
    return Status();
  }
  Result<bool> pass_over(const std::filesystem::path& path) override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("pass_over " + path.string());
    // After this watching() answers false for the path, although no "unwatch" entry was recorded
    // for it.
    log_->watched.erase(path.string());
    return false;
  }
  bool watching(const std::filesystem::path& path) override {
    std::lock_guard lock(log_->mutex);
    return log_->watched.contains(path.string());
  }

 private:
  std::shared_ptr<FakeWatcherLog> log_;
};

}  // namespace

folder_tracking::WatcherFactory fake_watcher_factory(std::shared_ptr<FakeWatcherLog> log) {
  // The sink is dropped, so a watcher made here never reports a change on disk. The lambda holds
  // its own reference to the log and can be called again for further watchers.
  return [log](platform::WatchSink) -> Result<std::unique_ptr<platform::FsWatcher>> {
    std::lock_guard lock(log->mutex);
    // A refused creation returns before the counter, so `created` counts the watchers really made.
    if (log->refuse_creation) return make_error("no watcher");
    ++log->created;
    return std::unique_ptr<platform::FsWatcher>(std::make_unique<FakeWatcher>(log));
  };
}

RunningBackEnd::RunningBackEnd(const std::filesystem::path& data_dir, folder_tracking::WatcherFactory factory,
                               platform::MountTablePaths mounts)
    : table_(app::build_command_table()) {
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(data_dir);
  // EXPECT does not leave the constructor, so the check below keeps a failed result from being
  // dereferenced.
  EXPECT_TRUE(db) << db.error();
  state_.data_dir = data_dir;
  state_.events = &events_;
  if (db) state_.db = *db;
  state_.folders = std::make_shared<folders::WatchedFolderSets>();
  state_.worker = std::make_shared<analysis::MetadataWorker>();
  // Paused before start() below, so the worker's thread finds the flag already set.
  state_.worker->paused() = true;
  state_.removing_folders = std::make_shared<folders::RemovingFolders>();
  state_.unusable_subfolder_names = folder_tracking::new_subfolder_names_log(commands::AppHandle(&state_));
  // The handle shares the worker with the state. At rest the worker therefore has two owners, the
  // number the destructor waits for.
  state_.watcher = std::make_shared<folder_tracking::WatcherHandle>(state_.folders, state_.worker,
                                                                    std::move(factory), std::move(mounts));
  dispatcher_ = std::make_unique<commands::Dispatcher>(table_, state_);
  // Started last, once the state that the worker reaches through the handle is filled in.
  state_.worker->start(commands::AppHandle(&state_), state_.db);
}

RunningBackEnd::~RunningBackEnd() {
  // The commands' blocking tasks let go of their references just after answering. A task holding the
  // watcher holds the worker through it: until it lets go, the worker's thread outlives the state.
  for (int i = 0; i < 5000 && (state_.worker.use_count() > 2 || state_.watcher.use_count() > 1); ++i) {
    // Up to 5000 sleeps of a millisecond or more, so about five seconds at least; after that the
    // teardown goes on even if a task still holds a reference.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The watcher goes first because it owns a reference to the worker; the next reset can then drop
  // the last one.
  state_.watcher.reset();
  state_.worker.reset();
}

commands::Reply RunningBackEnd::call(const std::string& name, const std::string& args_json) {
  // Scans of the large trees take seconds, more on a loaded machine.
  return call_command(*dispatcher_, name, args_json, std::chrono::seconds(180));
}

void put_file(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  // The one byte matters: a preview counts an empty file but gives no record for it.
  write_file(file, "x");
}

std::string folder_args(const std::filesystem::path& folder) {
  std::string out = "{\"folderPath\":";
  // append_string writes the quotes and escapes, so any folder name gives valid JSON. Callers may
  // cut the closing brace to add more arguments, so it has to stay the last character.
  json::append_string(out, folder.string());
  return out + "}";
}

commands::Reply list_subfolders(RunningBackEnd& back_end, const std::filesystem::path& parent) {
  std::string args = "{\"parentFolder\":";
  json::append_string(args, parent.string());
  return back_end.call("get_subfolders", args + "}");
}

RowCounter::RowCounter(sqlite3* connection) : connection_(connection) {
  // SQLite keeps the address of rows_ until the trace is replaced, which is why the counter cannot
  // be copied. A connection has one trace callback at a time, so a second counter on it would
  // displace the first.
  sqlite3_trace_v2(
      connection_, SQLITE_TRACE_ROW,
      [](unsigned, void* rows, void*, void*) {
        ++*static_cast<int*>(rows);
        return 0;
      },
      &rows_);
}

RowCounter::~RowCounter() {
  // An empty event mask switches the trace off before rows_ goes away. The connection must still
  // be open here.
  sqlite3_trace_v2(connection_, 0, nullptr, nullptr);
}

std::int64_t query_count(commands::AppState& state, const std::string& sql) {
  auto conn = state.db->conn().lock();
  Result<std::int64_t> value = conn->query_value<std::int64_t>(sql);
  EXPECT_TRUE(value) << value.error();
  // -1 is no possible COUNT, so a failed query also fails the caller's comparison.
  return value ? *value : -1;
}

std::vector<std::string> file_read_records(commands::AppState& state, const std::string& run) {
  Result<std::string> log = shell::read_log(state.data_dir, shell::kErrorLogName);
  EXPECT_TRUE(log) << log.error();
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (log && at < log->size()) {
    std::size_t end = log->find('\n', at);
    // Without a final newline `end` is npos and the length is cut to what remains, so the last
    // line is still examined before the loop breaks.
    std::string line = log->substr(at, end - at);
    // The run object is looked for as JSON text inside a JSON string, hence the backslashes before
    // its quotes. `run` is inserted as it stands, so it must be a name that needs no escaping.
    if (line.find("\"category\":\"file_read\"") != std::string::npos &&
        line.find("{\\\"run\\\":\\\"" + run + "\\\"}") != std::string::npos) {
      lines.push_back(line);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> catalogued_names(commands::AppState& state) {
  std::vector<std::string> names;
  auto conn = state.db->conn().lock();
  Result<catalog::Statement> stmt = conn->prepare("SELECT file_name FROM items ORDER BY file_name");
  // The error becomes the single entry, so a failed comparison prints it. A step that fails later
  // just ends the list, and an unreadable name becomes "?".
  if (!stmt) return {"<" + stmt.error() + ">"};
  while (stmt->step().value_or(false)) names.push_back(stmt->get<std::string>(0).value_or("?"));
  return names;
}

std::vector<std::string> catalogued_paths(RunningBackEnd& back_end) {
  std::vector<std::string> paths;
  auto conn = back_end.state().db->conn().lock();
  Result<catalog::Statement> stmt = conn->prepare(
      "SELECT d.path || '/' || i.file_name FROM items i JOIN directories d ON i.directory_id = d.id ORDER BY "
      "1");
  if (!stmt) return {"<" + stmt.error() + ">"};
  while (stmt->step().value_or(false)) paths.push_back(stmt->get<std::string>(0).value_or("?"));
  return paths;
}

bool paths_become(RunningBackEnd& back_end, const std::vector<std::filesystem::path>& files,
                  std::chrono::milliseconds within) {
  std::vector<std::string> expected;
  for (const std::filesystem::path& file : files) expected.push_back(file.string());
  // Sorted by bytes, as the query in catalogued_paths orders its rows, so the order of `files` is
  // free. A path given twice would need two rows.
  std::sort(expected.begin(), expected.end());
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Each round takes and gives back the connection's lock inside catalogued_paths, so the back end
  // can write between rounds. The comparison comes before the deadline check and so runs at least
  // once.
  while (catalogued_paths(back_end) != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lorvane::test
