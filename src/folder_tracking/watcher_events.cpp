// The event thread's debounce, its labels and its answer to vanished paths and lost changes.
#include "folder_tracking/watcher_events.h"

#include <utility>
#include <vector>

#include "common/failure_log.h"
#include "common/path_keys.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "platform/file_stat.h"
#include "shell/unreadable_log.h"

namespace lorvane::folder_tracking {
namespace {

using platform::WatchEvent;
using platform::WatchKindName;

bool quiet_since(WatcherInstant last, WatcherInstant now) {
  return now >= last && now - last >= kEventQuietTime;
}

}  // namespace

PathStatus classify_path(const std::string& path) {
  std::optional<platform::FileStat> stat = platform::stat_path(path);
  if (!stat) return PathStatus::kMissing;
  if (stat->is_directory) return PathStatus::kDirectory;
  if (stat->is_regular) return PathStatus::kFile;
  return PathStatus::kOther;
}

std::string event_label(const WatchEvent& event) {
  if (event.info && *event.info == platform::kDirectoryDiscoveryInfo)
    return std::string(analysis::kDirectoryDiscoveryLabel);
  return "os:" + platform::kind_text(event.kind);
}

WatcherEventState::WatcherEventState(WatcherEventLinks links)
    : links_(std::move(links)),
      unusable_(std::make_unique<shell::UnreadableLog>(links_.log_error, "watcher")) {
  if (!links_.diagnostics) links_.diagnostics = write_watcher_diagnostic;
}

void WatcherEventState::handle(const WatchEvent& event, WatcherInstant now) {
  if (event.info && *event.info == platform::kQueueOverflowInfo) {
    overflow_at_ = now;
    return;
  }
  if (event.info && *event.info == platform::kReaderFailureInfo) {
    thread_failed("change reader", event.paths.empty() ? std::string() : event.paths.front().string(), now);
    return;
  }
  if (event.info && *event.info == platform::kWatchEndedInfo) {
    // What the folder held was reported before this: those reports have been taken while it was watched.
    for (const auto& path : event.paths) {
      if (links_.watch_ended) links_.watch_ended(path.string());
    }
    return;
  }
  if (event.kind.name == WatchKindName::kAny || event.kind.name == WatchKindName::kAccess) return;
  const std::string label = event_label(event);
  if (event.info && *event.info == platform::kWatchResumedInfo) {
    // Registered again first, so that the folder's own change, a directory job once it is quiet, catalogues
    // what it holds.
    for (const auto& path : event.paths) {
      if (failed_) return;
      std::optional<folders::LinkedRoot> linked;
      if (links_.watch_resumed) linked = links_.watch_resumed(path.string());
      if (linked && links_.log_error) links_.log_error(linked_root_record(*linked));
      handle_path(path.string(), label, now);
    }
    return;
  }
  for (const auto& path : event.paths) {
    if (failed_) return;
    handle_path(path.string(), label, now);
  }
}

void WatcherEventState::handle_path(const std::string& path, const std::string& label, WatcherInstant now) {
  folders::Membership membership = folders::watched_membership(*links_.sets, path);
  if (!membership.in_persistent && !membership.in_temporary) return;
  // Its lossy text would name another file or none, so not even a removal is passed on. Every path below
  // an unusable folder is told as that folder.
  if (std::optional<std::string_view> unusable = first_unusable_part(path)) {
    unusable_->note(std::string(*unusable), std::string(shell::kUnusableNameReason));
    return;
  }
  std::string key = normalize_path_key(path);
  switch (classify_path(path)) {
    case PathStatus::kFile:
    case PathStatus::kDirectory:
      note_pending(std::move(key),
                   PendingChange{path, label, now, membership.in_persistent, membership.in_temporary, {}});
      return;
    case PathStatus::kMissing: {
      // Gone: whether it was a file or a directory cannot be told any more, so both are reported.
      forget_pending(key);
      {
        auto sender = links_.recovery->lock_live();
        if (!sender) {
          failed_ = true;
          return;
        }
        // A dead recovery thread loses the message; the directory job still goes.
        (void)(*sender)->send(folders::RemovedMessage{path, membership.in_persistent});
      }
      submit_directory(path);
      return;
    }
    case PathStatus::kOther:
      return;
  }
}

void WatcherEventState::sweep(WatcherInstant now) {
  auto quiet = [&](WatcherInstant last) { return quiet_since(last, now); };
  submit_quiet_changes(now);
  // The burst's own jobs go first: the rescan queued behind them sees what they changed, a folder moved
  // away in the middle of the burst included. A path that never goes quiet holds it off for a while only.
  if (overflow_at_ && quiet(*overflow_at_) &&
      (pending_.empty() || now - *overflow_at_ >= kOverflowRescanLongestWait)) {
    overflow_at_.reset();
    links_.diagnostics(kQueueOverflowLine);
    if (links_.queue_quick_rescan) links_.queue_quick_rescan();
  }
}

void WatcherEventState::note_pending(std::string key, PendingChange change) {
  auto [at, added] = pending_.try_emplace(std::move(key));
  if (added) {
    change.in_order = quiet_order_.emplace(change.last_event, &at->first);
  } else {
    // The entry's place in the order moves with its time, its node reused.
    QuietOrder::node_type node = quiet_order_.extract(at->second.in_order);
    node.key() = change.last_event;
    change.in_order = quiet_order_.insert(std::move(node));
  }
  // A newer event replaces the entry whole: the wait starts again and its path, label and flags win.
  at->second = std::move(change);
}

void WatcherEventState::forget_pending(const std::string& key) {
  auto at = pending_.find(key);
  if (at == pending_.end()) return;
  quiet_order_.erase(at->second.in_order);
  pending_.erase(at);
}

void WatcherEventState::submit_quiet_changes(WatcherInstant now) {
  if (pending_.empty()) return;
  std::vector<PendingChange> due;
  // Oldest first: the first entry still waiting ends the sweep, since every later one waited less.
  while (!quiet_order_.empty()) {
    ++sweep_steps_;
    auto first = quiet_order_.begin();
    if (!quiet_since(first->first, now)) break;
    auto at = pending_.find(*first->second);
    quiet_order_.erase(first);
    due.push_back(std::move(at->second));
    pending_.erase(at);
  }
  for (PendingChange& change : due) {
    // A removal seen by an event was reported at that event; a path gone since is dropped silently.
    switch (classify_path(change.path)) {
      case PathStatus::kFile:
        submit_file(std::move(change));
        break;
      case PathStatus::kDirectory:
        submit_directory(std::move(change.path));
        break;
      case PathStatus::kMissing:
      case PathStatus::kOther:
        break;
    }
  }
}

void WatcherEventState::thread_failed(std::string_view thread, std::string_view failure, WatcherInstant now) {
  links_.diagnostics(watcher_thread_failure_line(thread, failure));
  if (links_.log_error) {
    links_.log_error(failure_record({.category = "watcher",
                                     .message = "Watcher thread stopped",
                                     .details = {},
                                     .path = std::nullopt,
                                     .reason = std::string(thread) + ": " + std::string(failure)},
                                    std::chrono::system_clock::now()));
  }
  // Changes may have been lost meanwhile: answered like an overflow, with one quick rescan after the burst.
  overflow_at_ = now;
}

void WatcherEventState::submit_file(PendingChange change) {
  links_.submit(analysis::FileChanged{
      .retry_state = std::nullopt,
      .path = std::move(change.path),
      .label = std::move(change.label),
      .folder_sets = links_.sets,
      .recovery = links_.recovery,
      .in_persistent = change.in_persistent,
      .in_temporary = change.in_temporary,
      .attempt = 0,
      .retry_room = links_.retry_room,
  });
}

void WatcherEventState::submit_directory(std::string path) {
  links_.submit(directory_changed_job(links_.event_sender, std::move(path), links_.store, links_.sets,
                                      links_.recovery));
}

void run_watcher_event_thread(Receiver<WatchEvent> events, WatcherEventState state, WatcherClock clock,
                              const std::atomic<bool>& stop) {
  run_restarting(
      [&] {
        run_watcher_loop(
            events, stop, [&](WatchEvent event) { state.handle(event, clock()); },
            [&] {
              state.sweep(clock());
              return !state.failed();
            });
      },
      [&](std::string_view failure) { state.thread_failed("event thread", failure, clock()); }, clock, stop);
}

}  // namespace lorvane::folder_tracking
