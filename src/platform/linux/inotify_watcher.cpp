// The inotify watcher: its operations, the reader thread that turns the kernel's records into WatchEvents,
// and its start.
#include "platform/linux/inotify_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/path_keys.h"
#include "platform/linux/inotify_watcher_parts.h"

namespace lorvane::platform {
namespace inotify {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

std::string error_text(int error) {
  return std::system_category().message(error);
}

InotifyWatcher::InotifyWatcher(int inotify_fd, int stop_fd, WatchSink sink, AddWatchCall add_watch,
                               ReadEventsCall read, std::chrono::milliseconds restart_interval)
    : inotify_fd_(inotify_fd),
      stop_fd_(stop_fd),
      sink_(std::move(sink)),
      add_watch_(std::move(add_watch)),
      read_(std::move(read)),
      restart_interval_(restart_interval) {
  if (!add_watch_) {
    add_watch_ = [](int fd, const char* path, std::uint32_t mask) {
      return ::inotify_add_watch(fd, path, mask);
    };
  }
  if (!read_) {
    read_ = [](int fd, char* buffer, std::size_t size) {
      return static_cast<long>(::read(fd, buffer, size));
    };
  }
}

InotifyWatcher::~InotifyWatcher() {
  if (reader_.joinable()) {
    std::uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    reader_.join();
  }
  ::close(stop_fd_);
  ::close(inotify_fd_);
}

void InotifyWatcher::start() {
  reader_ = std::thread([this] { run_reader(); });
}

Status InotifyWatcher::watch(const std::filesystem::path& path, RecursiveMode mode) {
  std::string folder = directory_key(path.string());
  if (folder.empty()) return make_error("Cannot watch an empty path");
  bool recursive = mode == RecursiveMode::kRecursive;
  std::lock_guard lock(mutex_);
  auto existing =
      std::find_if(roots_.begin(), roots_.end(), [&](const Root& root) { return root.path == folder; });
  bool was_watched = existing != roots_.end() && existing->state == RootState::kWatched;
  bool was_looked_for = existing != roots_.end() && existing->state == RootState::kLookedFor;
  std::size_t index = static_cast<std::size_t>(existing - roots_.begin());
  if (was_watched) {
    if (existing->recursive == recursive) return {};
    existing->recursive = recursive;
    if (!recursive) {
      remove_watches(folder, /*only_uncovered=*/true);
      return {};
    }
  } else if (was_looked_for) {
    // Asked for again while its folder is away: tried at once, as a new root would be, whatever directory
    // is at its path.
    release_lookout(*existing);
    existing->passed_over.reset();
    existing->recursive = recursive;
    existing->state = RootState::kWatched;
  } else {
    roots_.push_back(Root{.path = folder, .key = folder_set_key(folder), .recursive = recursive});
  }

  Walk walk;
  TreeResult tree = add_tree(folder, /*follow_top=*/true, walk);
  if (tree.top < 0 || tree.error != 0) {
    // Only what this walk made goes: directories another root watches keep their watches.
    undo_walk(walk);
    if (was_watched) {
      roots_[index].recursive = false;
    } else if (was_looked_for) {
      // Looked for as before; found meanwhile, it is watched after all.
      Root& root = roots_[index];
      root.state = RootState::kLookedFor;
      Found found = look_for(root);
      if (found == Found::kLost) roots_.erase(roots_.begin() + static_cast<std::ptrdiff_t>(index));
      if (found == Found::kWatched) return {};
    } else {
      roots_.erase(roots_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return make_error(watch_failure(folder, tree.error));
  }
  roots_[index].wd = tree.top;
  roots_[index].identity = identity_of(folder).value_or(Identity{});
  return {};
}

Status InotifyWatcher::unwatch(const std::filesystem::path& path) {
  std::string folder = directory_key(path.string());
  std::lock_guard lock(mutex_);
  auto found = find_root(folder);
  if (found == roots_.end()) return make_error("Not watched: " + folder);
  const bool watched = found->state == RootState::kWatched;
  release_lookout(*found);
  std::string root_path = std::move(found->path);
  roots_.erase(found);
  if (watched) remove_watches(root_path, /*only_uncovered=*/true);
  return {};
}

Result<bool> InotifyWatcher::pass_over(const std::filesystem::path& path) {
  std::string folder = directory_key(path.string());
  std::lock_guard lock(mutex_);
  auto found = find_root(folder);
  if (found == roots_.end()) return make_error("Not watched: " + folder);
  Root& root = *found;
  // The directory the watch was made on: one that came at the path since is looked at as any other.
  if (root.state == RootState::kWatched) {
    root.passed_over = root.identity;
    root.state = RootState::kLookedFor;
    root.wd = -1;
    remove_watches(root.path, /*only_uncovered=*/true);
  } else {
    root.passed_over = identity_of(root.path);
  }
  switch (look_for(root)) {
    case Found::kWatched:
      return true;
    case Found::kWaiting:
      return false;
    case Found::kLost:
      break;
  }
  // Nothing looks for it any more: the caller must not wait for it to come back.
  std::string lost = std::move(root.path);
  roots_.erase(found);
  return make_error("Cannot look for the folder again: " + lost);
}

bool InotifyWatcher::watching(const std::filesystem::path& path) {
  std::string folder = directory_key(path.string());
  std::lock_guard lock(mutex_);
  auto found = find_root(folder);
  return found != roots_.end() && found->state == RootState::kWatched;
}

void InotifyWatcher::deliver(WatchEvent event) {
  try {
    sink_(std::move(event));
  } catch (...) {
    // A failing sink loses this event, not the ones after it.
  }
}

// Answers when asked to stop; a failure is reported and the reading starts again, at most once per
// restart interval, with the roots walked again since changes were lost meanwhile.
void InotifyWatcher::run_reader() noexcept {
  for (;;) {
    const Clock::time_point started = Clock::now();
    std::string failure;
    try {
      failure = read_events();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (failure.empty()) return;
    deliver(WatchEvent{WatchKind::other(), {failure}, std::string(kReaderFailureInfo)});
    if (stop_requested_within(started + restart_interval_)) return;
    std::vector<WatchEvent> events;
    try {
      std::lock_guard lock(mutex_);
      if (pending_) settle_rename(events);
      events.push_back(WatchEvent{WatchKind::other(), {}, std::string(kQueueOverflowInfo)});
      rewalk_roots(events);
    } catch (...) {
      // The walk is tried again after the next failure; the reports of what was walked still go.
    }
    for (WatchEvent& event : events) deliver(std::move(event));
  }
}

// Waits for the stop signal until `deadline`; true when it came.
bool InotifyWatcher::stop_requested_within(Clock::time_point deadline) {
  for (;;) {
    pollfd stop{stop_fd_, POLLIN, 0};
    int ready = ::poll(&stop, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (Clock::now() >= deadline) return false;
  }
}

// Reads until asked to stop (answering "") or until an unexpected failure (answering its text).
std::string InotifyWatcher::read_events() {
  std::vector<char> buffer(kReadBufferSize);
  std::vector<WatchEvent> events;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (pending_) timeout = milliseconds_until(pending_->deadline);
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return "waiting for change events failed: " + error_text(errno);
    }
    if (fds[1].revents != 0) return {};
    events.clear();
    if (fds[0].revents & POLLIN) {
      long count = read_(inotify_fd_, buffer.data(), buffer.size());
      if (count < 0 && errno != EAGAIN && errno != EINTR) {
        return "reading change events failed: " + error_text(errno);
      }
      if (count > 0) {
        std::lock_guard lock(mutex_);
        take(buffer.data(), static_cast<std::size_t>(count), events);
      }
    } else if (fds[0].revents != 0) {
      return "the change event descriptor reported an error";
    }
    {
      std::lock_guard lock(mutex_);
      if (pending_ && Clock::now() >= pending_->deadline) {
        settle_rename(events);
        drop_lost_roots();
      }
    }
    for (WatchEvent& event : events) deliver(std::move(event));
  }
}

namespace {

Error start_failure(const std::string& what) {
  return make_error("Cannot start the file-system watcher: " + what);
}

}  // namespace
}  // namespace inotify

Result<std::unique_ptr<FsWatcher>> create_inotify_watcher(WatchSink sink, AddWatchCall add_watch,
                                                          ReadEventsCall read_events,
                                                          std::chrono::milliseconds restart_interval) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    int error = errno;
    if (error == EMFILE) {
      return inotify::start_failure(
          "too many inotify instances or open files (raise fs.inotify.max_user_instances)");
    }
    return inotify::start_failure(inotify::error_text(error));
  }
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    int error = errno;
    ::close(inotify_fd);
    return inotify::start_failure(inotify::error_text(error));
  }
  auto watcher = std::make_unique<inotify::InotifyWatcher>(
      inotify_fd, stop_fd, std::move(sink), std::move(add_watch), std::move(read_events), restart_interval);
  try {
    watcher->start();
  } catch (const std::system_error& error) {
    return inotify::start_failure(error.what());
  }
  return std::unique_ptr<FsWatcher>(std::move(watcher));
}

Result<std::unique_ptr<FsWatcher>> create_fs_watcher(WatchSink sink) {
  return create_inotify_watcher(std::move(sink), {});
}

}  // namespace lorvane::platform
