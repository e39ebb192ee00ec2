// The lookout for roots whose folder went: the nearest folder above that exists is watched until the
// folder, or a link to one, is back at the root's path, and the root is then watched again.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/path_keys.h"
#include "platform/linux/inotify_watcher_parts.h"

namespace lorvane::platform::inotify {
namespace {

// What the folder above a root whose folder went is watched for: a folder appearing in it (the root or one
// on its way) and its own end. Added to whatever watch the folder already has.
constexpr std::uint32_t kLookoutMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// How many times a root whose folder went is looked for in one go: each time it is found a step further
// down, or gone again from where it was just seen.
constexpr int kLookSteps = 64;

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_link_to_directory(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && is_directory(path);
}

// The folder one step below `above` on the way down to `path`, which lies below it.
std::string step_towards(const std::string& path, const std::string& above) {
  const std::size_t start = folder_subtree_prefix(above).size();
  return path.substr(0, path.find('/', start));
}

}  // namespace

// The root lets go of the watch it was looked for by; the kernel's watch stays while another root looked
// for or the tree of watches needs it.
void InotifyWatcher::release_lookout(Root& root) {
  const int wd = std::exchange(root.lookout_wd, -1);
  if (wd < 0) return;
  if (std::any_of(roots_.begin(), roots_.end(), [wd](const Root& other) { return other.lookout_wd == wd; }))
    return;
  lookouts_.erase(wd);
  if (!paths_by_wd_.contains(wd)) ::inotify_rm_watch(inotify_fd_, wd);
}

// A folder is at `path` for the root: a directory, and at the root's own path not the one passed over.
bool InotifyWatcher::folder_at(const Root& root, const std::string& path) {
  if (!is_directory(path)) return false;
  return !(root.passed_over && path == root.path && identity_of(path) == root.passed_over);
}

// Watches the root's folder again when it is there; else the nearest folder above it that exists, for
// the folder appearing on the way down to it. Every watch is placed before what it would report is
// looked at, so a folder made meanwhile is seen either way.
Found InotifyWatcher::look_for(Root& root) {
  for (int step = 0; step < kLookSteps; ++step) {
    release_lookout(root);
    if (folder_at(root, root.path)) {
      root.state = RootState::kWatched;
      Walk walk;
      TreeResult tree = add_tree(root.path, /*follow_top=*/true, walk);
      if (tree.top >= 0 && tree.error == 0) {
        root.wd = tree.top;
        root.identity = identity_of(root.path).value_or(Identity{});
        root.passed_over.reset();
        return Found::kWatched;
      }
      root.state = RootState::kLookedFor;
      undo_walk(walk);
      // Gone again since it was seen: looked for once more. A limit would refuse every later try too.
      if (tree.top >= 0 || (tree.error != ENOENT && tree.error != ENOTDIR)) return Found::kLost;
      continue;
    }
    std::string above(parent_path(root.path));
    while (!above.empty() && !is_directory(above)) {
      std::string up(parent_path(above));
      above = up == above ? std::string() : std::move(up);
    }
    if (above.empty()) return Found::kLost;
    int wd = add_watch_(inotify_fd_, above.c_str(), kLookoutMask);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return Found::kLost;
    }
    lookouts_.insert_or_assign(wd, above);
    root.lookout_wd = wd;
    if (!folder_at(root, step_towards(root.path, above))) return Found::kWaiting;
  }
  release_lookout(root);
  return Found::kLost;
}

// Looks for a root not watched now; reports it when it is watched again.
void InotifyWatcher::look_for_and_report(Root& root, std::vector<WatchEvent>& out) {
  switch (look_for(root)) {
    case Found::kWatched:
      out.push_back(WatchEvent{WatchKind::create(), {root.path}, std::string(kWatchResumedInfo)});
      return;
    case Found::kWaiting:
      return;
    case Found::kLost:
      root.state = RootState::kLost;
      return;
  }
}

// A watched root's folder went: its watches end, the end is reported, and unless it was unmounted (the
// folder left behind is the mount point, not what was watched) its folder is looked for.
void InotifyWatcher::root_gone(Root& root, bool look, std::vector<WatchEvent>& out) {
  root.state = RootState::kLookedFor;
  root.wd = -1;
  remove_watches(root.path, /*only_uncovered=*/true);
  out.push_back(WatchEvent{WatchKind::other(), {root.path}, std::string(kWatchEndedInfo)});
  if (look) {
    look_for_and_report(root, out);
  } else {
    root.state = RootState::kLost;
  }
}

void InotifyWatcher::drop_lost_roots() {
  std::erase_if(roots_, [](const Root& root) { return root.state == RootState::kLost; });
}

// An entry made or moved in at `path` that a root looked for may be found through: a directory, or a link
// to one under the name of a root or of a folder on the way to it (a root is looked for, as it is
// scanned, through a link at its own path).
bool InotifyWatcher::folder_came_at(const std::string& path, bool is_dir) const {
  if (is_dir) return true;
  if (lookouts_.empty()) return false;
  const bool awaited = std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
    return root.state == RootState::kLookedFor && key_equal_or_inside(root.path, path);
  });
  return awaited && is_link_to_directory(path);
}

// A folder appeared at `path`: the roots looked for that are it or lie below it are looked for again.
void InotifyWatcher::folder_appeared(const std::string& path, std::vector<WatchEvent>& out) {
  if (lookouts_.empty()) return;
  for (Root& root : roots_) {
    if (root.state == RootState::kLookedFor && key_equal_or_inside(root.path, path))
      look_for_and_report(root, out);
  }
}

// The folder that roots were looked for from went too: they are looked for from where they can be now.
void InotifyWatcher::lookout_gone(int wd, std::vector<WatchEvent>& out) {
  for (Root& root : roots_) {
    if (root.state == RootState::kLookedFor && root.lookout_wd == wd) look_for_and_report(root, out);
  }
}

// Watched roots at or below `folder`, whose directory has just gone from where they were asked for.
void InotifyWatcher::roots_moved_away(const std::string& folder, std::vector<WatchEvent>& out) {
  for (Root& root : roots_) {
    if (root.state == RootState::kWatched && key_equal_or_inside(root.path, folder))
      root_gone(root, /*look=*/true, out);
  }
}

// A watched root deleted, moved or unmounted. With still_there, a root whose path names the directory it
// was watched as stays: the news is about a name it no longer has (it was moved away and then watched
// again where it went).
void InotifyWatcher::roots_watched_by_gone(int wd, bool still_there, bool look,
                                           std::vector<WatchEvent>& out) {
  for (Root& root : roots_) {
    if (root.state != RootState::kWatched || root.wd != wd) continue;
    if (still_there && identity_of(root.path) == root.identity) continue;
    root_gone(root, look, out);
  }
}

}  // namespace lorvane::platform::inotify
