// A move's two halves: an IN_MOVED_FROM joined with the IN_MOVED_TO of its cookie, or settled alone as an
// entry that left the watched folders.
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/inotify_watcher_parts.h"

namespace lorvane::platform::inotify {

void InotifyWatcher::directory_renamed(const std::string& from, const std::string& to,
                                       std::vector<WatchEvent>& out) {
  roots_moved_away(from, out);
  rename_watches(from, to);
  if (!wds_by_path_.contains(to)) discover(to);
  remove_watches(to, /*only_uncovered=*/true);
}

// The IN_MOVED_FROM found no partner: the entry left the watched folders.
void InotifyWatcher::settle_rename(std::vector<WatchEvent>& out) {
  PendingRename from = std::move(*pending_);
  pending_.reset();
  if (from.is_dir) {
    std::vector<WatchEvent> ended;
    roots_moved_away(from.path, ended);
    remove_watches(from.path, /*only_uncovered=*/false);
    out.push_back(event_of(WatchKind::remove(), std::move(from.path)));
    for (WatchEvent& event : ended) out.push_back(std::move(event));
    return;
  }
  out.push_back(event_of(WatchKind::remove(), std::move(from.path)));
}

}  // namespace lorvane::platform::inotify
