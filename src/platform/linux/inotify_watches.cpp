// The watch of each directory below the roots: made by walking a folder, its path kept in step with
// renames, ended when no root wants it; and the walk of every root again after lost changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/path_keys.h"
#include "platform/linux/inotify_watcher_parts.h"

namespace lorvane::platform::inotify {
namespace {

// Written-and-closed rather than every write: one event per file written, however many writes it took.
// Attribute changes count too: a file's times can change without a write.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                     IN_ONLYDIR;

bool is_directory_entry(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status {};
  return ::fstatat(::dirfd(dir), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool same_directory(const std::string& a, const std::string& b) {
  std::optional<Identity> first = identity_of(a);
  return first && first == identity_of(b);
}

}  // namespace

std::string watch_failure(const std::string& folder, int error) {
  if (error == ENOSPC) {
    return "Cannot watch " + folder +
           ": the system's limit on inotify watches is reached (raise fs.inotify.max_user_watches)";
  }
  return "Cannot watch " + folder + ": " + error_text(error);
}

std::optional<Identity> identity_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

// The root asked for with this directory key, else one with its folder key.
std::vector<Root>::iterator InotifyWatcher::find_root(const std::string& folder) {
  auto found =
      std::find_if(roots_.begin(), roots_.end(), [&](const Root& root) { return root.path == folder; });
  if (found != roots_.end()) return found;
  std::string key = folder_set_key(folder);
  return std::find_if(roots_.begin(), roots_.end(), [&](const Root& root) { return root.key == key; });
}

// Some watched root asks for a watch of this directory: it is the root, or below a recursive one.
bool InotifyWatcher::wanted(const std::string& path) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
    return root.state == RootState::kWatched &&
           (root.recursive ? key_equal_or_inside(path, root.path) : root.path == path);
  });
}

// The tree of watches lets go of a descriptor; the kernel's watch stays while a root looked for needs it.
void InotifyWatcher::release_tree_wd(int wd) {
  if (!lookouts_.contains(wd)) ::inotify_rm_watch(inotify_fd_, wd);
}

void InotifyWatcher::undo_walk(const Walk& walk) {
  for (int wd : walk.added) {
    release_tree_wd(wd);
    forget(wd);
  }
}

// The descriptor watching `path`, or -errno.
int InotifyWatcher::add_one(const std::string& path, bool follow, Walk& walk) {
  std::uint32_t mask = kWatchMask | (follow ? 0u : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
  int wd = add_watch_(inotify_fd_, path.c_str(), mask);
  if (wd < 0) return errno > 0 ? -errno : -EIO;
  auto [at, inserted] = paths_by_wd_.try_emplace(wd, path);
  if (inserted) {
    wds_by_path_[path] = wd;
    walk.added.push_back(wd);
  } else if (at->second != path && !same_directory(at->second, path)) {
    // The directory moved there unseen (its events were lost, or not read yet); a second name of one
    // directory (a link to it as a root) keeps the first.
    unlink_path(at->second, wd);
    at->second = path;
    wds_by_path_[path] = wd;
  }
  return wd;
}

// Watches `top` and every directory below it that a root wants, without following links below `top`.
// Directories that vanish or refuse a watch on the way are passed over; only the system's limits stop
// the walk.
TreeResult InotifyWatcher::add_tree(const std::string& top, bool follow_top, Walk& walk) {
  TreeResult result;
  int wd = add_one(top, follow_top, walk);
  if (wd < 0) {
    result.error = -wd;
    return result;
  }
  result.top = wd;
  if (!walk.seen.insert(wd).second) return result;
  std::vector<std::string> folders{top};
  while (!folders.empty() && result.error == 0) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name == "." || name == ".." || !is_directory_entry(dir, *entry)) continue;
      std::string child = join_path(folder, name);
      if (!wanted(child)) continue;
      int child_wd = add_one(child, /*follow=*/false, walk);
      if (child_wd == -ENOSPC || child_wd == -ENOMEM) {
        result.error = -child_wd;
        break;
      }
      if (child_wd >= 0 && walk.seen.insert(child_wd).second) folders.push_back(std::move(child));
    }
    ::closedir(dir);
  }
  return result;
}

// A directory that appeared: watched with all it holds before its event goes out.
void InotifyWatcher::discover(const std::string& path) {
  if (!wanted(path)) return;
  Walk walk;
  (void)add_tree(path, /*follow_top=*/false, walk);
}

void InotifyWatcher::unlink_path(const std::string& path, int wd) {
  auto at = wds_by_path_.find(path);
  if (at != wds_by_path_.end() && at->second == wd) wds_by_path_.erase(at);
}

// The descriptor has ended (the kernel said so, or we removed it).
void InotifyWatcher::forget(int wd) {
  auto at = paths_by_wd_.find(wd);
  if (at == paths_by_wd_.end()) return;
  unlink_path(at->second, wd);
  paths_by_wd_.erase(at);
}

// Removes the watches of `folder` and below; with only_uncovered, those no root wants any more.
void InotifyWatcher::remove_watches(const std::string& folder, bool only_uncovered) {
  auto remove = [&](std::map<std::string, int>::iterator at) {
    release_tree_wd(at->second);
    paths_by_wd_.erase(at->second);
    return wds_by_path_.erase(at);
  };
  auto exact = wds_by_path_.find(folder);
  if (exact != wds_by_path_.end() && !(only_uncovered && wanted(folder))) remove(exact);
  std::string prefix = folder_subtree_prefix(folder);
  for (auto at = wds_by_path_.lower_bound(prefix);
       at != wds_by_path_.end() && at->first.starts_with(prefix);) {
    at = only_uncovered && wanted(at->first) ? std::next(at) : remove(at);
  }
}

// A watched directory renamed from `from` to `to`: its watches and those below it now carry the new
// paths (the descriptors follow the directory).
void InotifyWatcher::rename_watches(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, int>> moved;
  auto exact = wds_by_path_.find(from);
  if (exact != wds_by_path_.end()) {
    moved.emplace_back(*exact);
    wds_by_path_.erase(exact);
  }
  std::string prefix = folder_subtree_prefix(from);
  for (auto at = wds_by_path_.lower_bound(prefix);
       at != wds_by_path_.end() && at->first.starts_with(prefix);) {
    moved.emplace_back(*at);
    at = wds_by_path_.erase(at);
  }
  for (auto& [path, wd] : moved) {
    std::string renamed = to + path.substr(from.size());
    paths_by_wd_[wd] = renamed;
    wds_by_path_[std::move(renamed)] = wd;
  }
}

// The kernel dropped events: every root is walked again, watches are added where directories appeared
// unseen and removed where they vanished, and every root is reported as changed; a root whose folder
// went meanwhile is reported as ended, and every root looked for is looked for again.
void InotifyWatcher::rewalk_roots(std::vector<WatchEvent>& out) {
  Walk walk;
  bool whole = true;
  std::vector<std::string> gone;
  for (Root& root : roots_) {
    if (root.state != RootState::kWatched) continue;
    TreeResult tree = add_tree(root.path, /*follow_top=*/true, walk);
    if (tree.top < 0) {
      root.state = RootState::kLookedFor;
      root.wd = -1;
      gone.push_back(root.path);
      continue;
    }
    whole = whole && tree.error == 0;
    root.wd = tree.top;
    root.identity = identity_of(root.path).value_or(Identity{});
  }
  for (const std::string& path : gone) remove_watches(path, /*only_uncovered=*/true);
  // A walk cut short by a limit has not seen every directory that is still there.
  for (auto at = paths_by_wd_.begin(); whole && at != paths_by_wd_.end();) {
    if (walk.seen.contains(at->first)) {
      ++at;
      continue;
    }
    release_tree_wd(at->first);
    unlink_path(at->second, at->first);
    at = paths_by_wd_.erase(at);
  }
  for (Root& root : roots_) {
    if (root.state == RootState::kWatched) {
      out.push_back(event_of(WatchKind::modify(), root.path));
      continue;
    }
    if (std::find(gone.begin(), gone.end(), root.path) != gone.end())
      out.push_back(WatchEvent{WatchKind::other(), {root.path}, std::string(kWatchEndedInfo)});
    look_for_and_report(root, out);
  }
  drop_lost_roots();
}

}  // namespace lorvane::platform::inotify
