// The inotify watcher's class and the records its files share: inotify_watcher (the operations and the
// reader thread), inotify_watches (the watch of each directory), inotify_events (the kernel's records),
// root_lookout (roots whose folder went) and rename_pairing (a move's two halves).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs_watch.h"
#include "platform/linux/inotify_watcher.h"

struct inotify_event;

namespace lorvane::platform::inotify {

using Clock = std::chrono::steady_clock;

// How long an IN_MOVED_FROM waits for its IN_MOVED_TO. The kernel queues the two back to back, so the wait
// matters only when a read ends between them.
inline constexpr std::chrono::milliseconds kRenamePairWait{50};

std::string error_text(int error);
std::string watch_failure(const std::string& folder, int error);
WatchEvent event_of(WatchKind kind, std::string path);

// Which directory a path names, following links.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const std::string& path);

enum class RootState : std::uint8_t {
  kWatched,    // its folder and what it holds are watched
  kLookedFor,  // its folder went; the nearest folder above it that exists is watched for its return
  kLost,       // its folder went and cannot be looked for: about to be dropped
};

// A folder the caller asked to watch.
struct Root {
  std::string path;  // directory_key of the path asked for
  std::string key;   // its folder_set_key, by which unwatch finds it
  bool recursive = true;
  RootState state = RootState::kWatched;
  int wd = -1;          // while watched
  Identity identity{};  // the directory it was when watched
  int lookout_wd = -1;  // while looked for: the watch of the folder above it
  // While looked for: the directory at its path that does not count as its folder (pass_over).
  std::optional<Identity> passed_over;
};

// What looking for a root's folder came to.
enum class Found : std::uint8_t { kWatched, kWaiting, kLost };

struct Walk {
  std::vector<int> added;        // descriptors this walk made
  std::unordered_set<int> seen;  // descriptors it reached: a directory reached twice is not walked twice
};

struct TreeResult {
  int top = -1;   // the walked folder's descriptor; -1 when it could not be watched
  int error = 0;  // what failed: the folder itself, or a limit met below it
};

// An IN_MOVED_FROM waiting for the IN_MOVED_TO with its cookie.
struct PendingRename {
  std::uint32_t cookie = 0;
  std::string path;
  bool is_dir = false;
  Clock::time_point deadline;
};

class InotifyWatcher final : public FsWatcher {
 public:
  InotifyWatcher(int inotify_fd, int stop_fd, WatchSink sink, AddWatchCall add_watch, ReadEventsCall read,
                 std::chrono::milliseconds restart_interval);
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;
  ~InotifyWatcher() override;

  void start();
  Status watch(const std::filesystem::path& path, RecursiveMode mode) override;
  Status unwatch(const std::filesystem::path& path) override;
  bool watching(const std::filesystem::path& path) override;
  Result<bool> pass_over(const std::filesystem::path& path) override;

 private:
  // Called with mutex_ held, but for the reader's own.

  // inotify_watches.cpp
  std::vector<Root>::iterator find_root(const std::string& folder);
  bool wanted(const std::string& path) const;
  void release_tree_wd(int wd);
  void undo_walk(const Walk& walk);
  int add_one(const std::string& path, bool follow, Walk& walk);
  TreeResult add_tree(const std::string& top, bool follow_top, Walk& walk);
  void discover(const std::string& path);
  void unlink_path(const std::string& path, int wd);
  void forget(int wd);
  void remove_watches(const std::string& folder, bool only_uncovered);
  void rename_watches(const std::string& from, const std::string& to);
  void rewalk_roots(std::vector<WatchEvent>& out);

  // root_lookout.cpp
  void release_lookout(Root& root);
  static bool folder_at(const Root& root, const std::string& path);
  Found look_for(Root& root);
  void look_for_and_report(Root& root, std::vector<WatchEvent>& out);
  void root_gone(Root& root, bool look, std::vector<WatchEvent>& out);
  void drop_lost_roots();
  bool folder_came_at(const std::string& path, bool is_dir) const;
  void folder_appeared(const std::string& path, std::vector<WatchEvent>& out);
  void lookout_gone(int wd, std::vector<WatchEvent>& out);
  void roots_moved_away(const std::string& folder, std::vector<WatchEvent>& out);
  void roots_watched_by_gone(int wd, bool still_there, bool look, std::vector<WatchEvent>& out);

  // rename_pairing.cpp
  void directory_renamed(const std::string& from, const std::string& to, std::vector<WatchEvent>& out);
  void settle_rename(std::vector<WatchEvent>& out);

  // inotify_events.cpp
  void take(const char* data, std::size_t size, std::vector<WatchEvent>& out);
  void handle(const inotify_event& header, std::string_view name, std::vector<WatchEvent>& out);

  // The reader (inotify_watcher.cpp)
  void deliver(WatchEvent event);
  void run_reader() noexcept;
  bool stop_requested_within(Clock::time_point deadline);
  std::string read_events();

  const int inotify_fd_;
  const int stop_fd_;
  const WatchSink sink_;
  AddWatchCall add_watch_;
  ReadEventsCall read_;
  const std::chrono::milliseconds restart_interval_;

  std::mutex mutex_;  // guards everything below but the thread
  std::vector<Root> roots_;
  std::unordered_map<int, std::string> paths_by_wd_;
  std::map<std::string, int> wds_by_path_;         // ordered, so a directory's subtree is one range
  std::unordered_map<int, std::string> lookouts_;  // the folders that roots looked for wait in
  std::optional<PendingRename> pending_;

  std::thread reader_;
};

}  // namespace lorvane::platform::inotify
