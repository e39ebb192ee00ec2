// The kernel's records decoded: each inotify_event turned into the WatchEvents it stands for, with the
// watches, the lookout and the rename pairing kept up to date on the way.
#include <sys/inotify.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/path_keys.h"
#include "platform/linux/inotify_watcher_parts.h"

namespace lorvane::platform::inotify {

WatchEvent event_of(WatchKind kind, std::string path) {
  WatchEvent event{kind, {}, std::nullopt};
  event.paths.emplace_back(std::move(path));
  return event;
}

void InotifyWatcher::take(const char* data, std::size_t size, std::vector<WatchEvent>& out) {
  for (std::size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
    inotify_event header{};
    std::memcpy(&header, data + offset, sizeof header);
    const char* name = data + offset + sizeof header;
    offset += sizeof header + header.len;
    if (offset > size) break;
    handle(header, std::string_view(name, header.len == 0 ? 0 : ::strnlen(name, header.len)), out);
  }
  drop_lost_roots();
}

void InotifyWatcher::handle(const inotify_event& header, std::string_view name,
                            std::vector<WatchEvent>& out) {
  std::uint32_t mask = header.mask;
  if (mask & IN_Q_OVERFLOW) {
    if (pending_) settle_rename(out);
    // Told apart from an ordinary change of a root, so that the consumer can look for what the lost
    // events would have told it (deletions above all), which no walk for directories finds.
    out.push_back(WatchEvent{WatchKind::other(), {}, std::string(kQueueOverflowInfo)});
    rewalk_roots(out);
    return;
  }
  const bool pairs_pending = (mask & IN_MOVED_TO) && pending_ && header.cookie == pending_->cookie;
  if (pending_ && !pairs_pending) settle_rename(out);
  const bool entry_came = (mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty();
  const bool is_dir = (mask & IN_ISDIR) != 0;
  if (auto lookout = lookouts_.find(header.wd); lookout != lookouts_.end()) {
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      if (mask & IN_IGNORED) lookouts_.erase(lookout);
      lookout_gone(header.wd, out);
    } else if (entry_came && !paths_by_wd_.contains(header.wd)) {
      std::string path = join_path(lookout->second, name);
      if (!folder_came_at(path, is_dir)) return;
      // Moved here from the watched folders: it left them.
      if (pairs_pending) settle_rename(out);
      folder_appeared(path, out);
      return;
    }
  }
  auto watched = paths_by_wd_.find(header.wd);
  if (watched == paths_by_wd_.end()) return;  // a watch already removed, or only a lookout
  if (mask & IN_IGNORED) {
    roots_watched_by_gone(header.wd, /*still_there=*/false, /*look=*/true, out);
    forget(header.wd);
    return;
  }
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    // About a watched directory itself: a subdirectory's change arrives through its parent's watch. An
    // unmount ends the watch whatever the path names now.
    const bool unmounted = (mask & IN_UNMOUNT) != 0;
    roots_watched_by_gone(header.wd, /*still_there=*/!unmounted, /*look=*/!unmounted, out);
    return;
  }
  if (name.empty()) return;
  std::string path = join_path(watched->second, name);
  if (mask & IN_CREATE) {
    if (is_dir) discover(path);
    out.push_back(event_of(WatchKind::create(), path));
  } else if (mask & IN_DELETE) {
    out.push_back(event_of(WatchKind::remove(), std::move(path)));
  } else if (mask & IN_MOVED_FROM) {
    pending_ = PendingRename{header.cookie, std::move(path), is_dir, Clock::now() + kRenamePairWait};
  } else if (mask & IN_MOVED_TO) {
    if (pending_) {
      PendingRename from = std::move(*pending_);
      pending_.reset();
      if (is_dir) directory_renamed(from.path, path, out);
      out.push_back(event_of(WatchKind::renamed(RenameMode::kFrom), std::move(from.path)));
      out.push_back(event_of(WatchKind::renamed(RenameMode::kTo), path));
    } else {
      if (is_dir) discover(path);
      out.push_back(event_of(WatchKind::create(), path));
    }
  } else if (mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
    out.push_back(event_of(WatchKind::modify(), std::move(path)));
  }
  if (entry_came && folder_came_at(path, is_dir)) folder_appeared(path, out);
}

}  // namespace lorvane::platform::inotify
