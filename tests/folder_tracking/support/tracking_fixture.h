// A running back end over a catalog in a temporary folder: the state with its worker (analysis paused, so
// only jobs run), a watcher handle and the command table, with every event recorded.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/reply.h"
#include "folder_tracking/watcher.h"
#include "platform/fs_watch.h"
#include "platform/web_host.h"
#include "support/recorded_events.h"

namespace lorvane::test {

// A watcher that records its calls and refuses the paths it is told to.
struct FakeWatcherLog {
  std::mutex mutex;
  std::vector<std::string> calls;  // "watch PATH" / "unwatch PATH" / "pass_over PATH"
  std::vector<std::string> refused;
  std::set<std::string> watched;  // the paths a watch stands for, as they were asked for
  int created = 0;
  bool refuse_creation = false;

  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};
folder_tracking::WatcherFactory fake_watcher_factory(std::shared_ptr<FakeWatcherLog> log);

// One run of the back end; destroying it is stopping the program (the catalog file stays).
class RunningBackEnd {
 public:
  explicit RunningBackEnd(const std::filesystem::path& data_dir,
                          folder_tracking::WatcherFactory factory = platform::create_fs_watcher,
                          platform::MountTablePaths mounts = {});
  ~RunningBackEnd();

  commands::Reply call(const std::string& name, const std::string& args_json);
  commands::AppState& state() { return state_; }
  RecordedEvents& events() { return events_; }

 private:
  RecordedEvents events_;
  commands::AppState state_;
  commands::CommandTable table_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// A file of one byte, its folders made first.
void put_file(const std::filesystem::path& file);

// Counts the rows a connection's statements hand out while it lives (SQLite's row trace).
class RowCounter {
 public:
  explicit RowCounter(sqlite3* connection);
  ~RowCounter();
  RowCounter(const RowCounter&) = delete;
  RowCounter& operator=(const RowCounter&) = delete;
  int rows() const { return rows_; }

 private:
  sqlite3* connection_;
  int rows_ = 0;
};

// The error log's "file_read" lines of the runs named `run`, in the order they were written.
std::vector<std::string> file_read_records(commands::AppState& state, const std::string& run);

// {"folderPath": path} as JSON.
std::string folder_args(const std::filesystem::path& folder);
// The answer of get_subfolders for the parent folder, as the sidebar asks for it.
commands::Reply list_subfolders(RunningBackEnd& back_end, const std::filesystem::path& parent);
// Rows of a COUNT or other one-value query.
std::int64_t query_count(commands::AppState& state, const std::string& sql);
// The file names of every catalogued item, sorted.
std::vector<std::string> catalogued_names(commands::AppState& state);
// The full paths of every catalogued item, sorted.
std::vector<std::string> catalogued_paths(RunningBackEnd& back_end);
// Waits until the catalogued paths are exactly `files`; false once `within` has passed without.
bool paths_become(RunningBackEnd& back_end, const std::vector<std::filesystem::path>& files,
                  std::chrono::milliseconds within);

}  // namespace lorvane::test
