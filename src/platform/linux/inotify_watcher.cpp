// The inotify watcher: a watch descriptor per directory, its path kept in step with renames, and one reader
// thread that turns the kernel's records into WatchEvents.
#include "platform/linux/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/path_keys.h"

namespace lorvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Written-and-closed rather than every write: one event per file written, however many writes it took.
// Attribute changes count too: a file's times can change without a write.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                     IN_ONLYDIR;

// What the folder above a root whose folder went is watched for: a folder appearing in it (the root or one
// on its way) and its own end. Added to whatever watch the folder already has.
constexpr std::uint32_t kLookoutMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// How many times a root whose folder went is looked for in one go: each time it is found a step further
// down, or gone again from where it was just seen.
constexpr int kLookSteps = 64;

// How long an IN_MOVED_FROM waits for its IN_MOVED_TO. The kernel queues the two back to back, so the wait
// matters only when a read ends between them.
constexpr std::chrono::milliseconds kRenamePairWait{50};

constexpr std::size_t kReadBufferSize = 64 * 1024;

std::string error_text(int error) {
  return std::system_category().message(error);
}

std::string watch_failure(const std::string& folder, int error) {
  if (error == ENOSPC) {
    return "Cannot watch " + folder +
           ": the system's limit on inotify watches is reached (raise fs.inotify.max_user_watches)";
  }
  return "Cannot watch " + folder + ": " + error_text(error);
}

WatchEvent event_of(WatchKind kind, std::string path) {
  WatchEvent event{kind, {}, std::nullopt};
  event.paths.emplace_back(std::move(path));
  return event;
}

bool is_directory_entry(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status {};
  return ::fstatat(::dirfd(dir), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// Which directory a path names, following links.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

bool same_directory(const std::string& a, const std::string& b) {
  std::optional<Identity> first = identity_of(a);
  return first && first == identity_of(b);
}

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
                 std::chrono::milliseconds restart_interval)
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

  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  ~InotifyWatcher() override {
    if (reader_.joinable()) {
      std::uint64_t one = 1;
      while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      reader_.join();
    }
    ::close(stop_fd_);
    ::close(inotify_fd_);
  }

  void start() {
    reader_ = std::thread([this] { run_reader(); });
  }

  Status watch(const std::filesystem::path& path, RecursiveMode mode) override {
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
      // Asked for again while its folder is away: tried at once, as a new root would be.
      release_lookout(*existing);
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

  Status unwatch(const std::filesystem::path& path) override {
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

  bool watching(const std::filesystem::path& path) override {
    std::string folder = directory_key(path.string());
    std::lock_guard lock(mutex_);
    auto found = find_root(folder);
    return found != roots_.end() && found->state == RootState::kWatched;
  }

 private:
  // ---- Watches (under mutex_)

  // The root asked for with this directory key, else one with its folder key.
  std::vector<Root>::iterator find_root(const std::string& folder) {
    auto found =
        std::find_if(roots_.begin(), roots_.end(), [&](const Root& root) { return root.path == folder; });
    if (found != roots_.end()) return found;
    std::string key = folder_set_key(folder);
    return std::find_if(roots_.begin(), roots_.end(), [&](const Root& root) { return root.key == key; });
  }

  // Some watched root asks for a watch of this directory: it is the root, or below a recursive one.
  bool wanted(const std::string& path) const {
    return std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
      return root.state == RootState::kWatched &&
             (root.recursive ? key_equal_or_inside(path, root.path) : root.path == path);
    });
  }

  // The tree of watches lets go of a descriptor; the kernel's watch stays while a root looked for needs it.
  void release_tree_wd(int wd) {
    if (!lookouts_.contains(wd)) ::inotify_rm_watch(inotify_fd_, wd);
  }

  void undo_walk(const Walk& walk) {
    for (int wd : walk.added) {
      release_tree_wd(wd);
      forget(wd);
    }
  }

  // The descriptor watching `path`, or -errno.
  int add_one(const std::string& path, bool follow, Walk& walk) {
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
  TreeResult add_tree(const std::string& top, bool follow_top, Walk& walk) {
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
  void discover(const std::string& path) {
    if (!wanted(path)) return;
    Walk walk;
    (void)add_tree(path, /*follow_top=*/false, walk);
  }

  void unlink_path(const std::string& path, int wd) {
    auto at = wds_by_path_.find(path);
    if (at != wds_by_path_.end() && at->second == wd) wds_by_path_.erase(at);
  }

  // The descriptor has ended (the kernel said so, or we removed it).
  void forget(int wd) {
    auto at = paths_by_wd_.find(wd);
    if (at == paths_by_wd_.end()) return;
    unlink_path(at->second, wd);
    paths_by_wd_.erase(at);
  }

  // Removes the watches of `folder` and below; with only_uncovered, those no root wants any more.
  void remove_watches(const std::string& folder, bool only_uncovered) {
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
  void rename_watches(const std::string& from, const std::string& to) {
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

  // ---- Roots whose folder went (under mutex_)

  // The root lets go of the watch it was looked for by; the kernel's watch stays while another root looked
  // for or the tree of watches needs it.
  void release_lookout(Root& root) {
    const int wd = std::exchange(root.lookout_wd, -1);
    if (wd < 0) return;
    if (std::any_of(roots_.begin(), roots_.end(), [wd](const Root& other) { return other.lookout_wd == wd; }))
      return;
    lookouts_.erase(wd);
    if (!paths_by_wd_.contains(wd)) ::inotify_rm_watch(inotify_fd_, wd);
  }

  // Watches the root's folder again when it is there; else the nearest folder above it that exists, for
  // the folder appearing on the way down to it. Every watch is placed before what it would report is
  // looked at, so a folder made meanwhile is seen either way.
  Found look_for(Root& root) {
    for (int step = 0; step < kLookSteps; ++step) {
      release_lookout(root);
      if (is_directory(root.path)) {
        root.state = RootState::kWatched;
        Walk walk;
        TreeResult tree = add_tree(root.path, /*follow_top=*/true, walk);
        if (tree.top >= 0 && tree.error == 0) {
          root.wd = tree.top;
          root.identity = identity_of(root.path).value_or(Identity{});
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
      if (!is_directory(step_towards(root.path, above))) return Found::kWaiting;
    }
    release_lookout(root);
    return Found::kLost;
  }

  // Looks for a root not watched now; reports it when it is watched again.
  void look_for_and_report(Root& root, std::vector<WatchEvent>& out) {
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
  void root_gone(Root& root, bool look, std::vector<WatchEvent>& out) {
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

  void drop_lost_roots() {
    std::erase_if(roots_, [](const Root& root) { return root.state == RootState::kLost; });
  }

  // An entry made or moved in at `path` that a root looked for may be found through: a directory, or a link
  // to one under the name of a root or of a folder on the way to it (a root is looked for, as it is
  // scanned, through a link at its own path).
  bool folder_came_at(const std::string& path, bool is_dir) const {
    if (is_dir) return true;
    if (lookouts_.empty()) return false;
    const bool awaited = std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
      return root.state == RootState::kLookedFor && key_equal_or_inside(root.path, path);
    });
    return awaited && is_link_to_directory(path);
  }

  // A folder appeared at `path`: the roots looked for that are it or lie below it are looked for again.
  void folder_appeared(const std::string& path, std::vector<WatchEvent>& out) {
    if (lookouts_.empty()) return;
    for (Root& root : roots_) {
      if (root.state == RootState::kLookedFor && key_equal_or_inside(root.path, path))
        look_for_and_report(root, out);
    }
  }

  // The folder that roots were looked for from went too: they are looked for from where they can be now.
  void lookout_gone(int wd, std::vector<WatchEvent>& out) {
    for (Root& root : roots_) {
      if (root.state == RootState::kLookedFor && root.lookout_wd == wd) look_for_and_report(root, out);
    }
  }

  // Watched roots at or below `folder`, whose directory has just gone from where they were asked for.
  void roots_moved_away(const std::string& folder, std::vector<WatchEvent>& out) {
    for (Root& root : roots_) {
      if (root.state == RootState::kWatched && key_equal_or_inside(root.path, folder))
        root_gone(root, /*look=*/true, out);
    }
  }

  // A watched root deleted, moved or unmounted. With still_there, a root whose path names the directory it
  // was watched as stays: the news is about a name it no longer has (it was moved away and then watched
  // again where it went).
  void roots_watched_by_gone(int wd, bool still_there, bool look, std::vector<WatchEvent>& out) {
    for (Root& root : roots_) {
      if (root.state != RootState::kWatched || root.wd != wd) continue;
      if (still_there && identity_of(root.path) == root.identity) continue;
      root_gone(root, look, out);
    }
  }

  void directory_renamed(const std::string& from, const std::string& to, std::vector<WatchEvent>& out) {
    roots_moved_away(from, out);
    rename_watches(from, to);
    if (!wds_by_path_.contains(to)) discover(to);
    remove_watches(to, /*only_uncovered=*/true);
  }

  // The IN_MOVED_FROM found no partner: the entry left the watched folders.
  void settle_rename(std::vector<WatchEvent>& out) {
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

  // The kernel dropped events: every root is walked again, watches are added where directories appeared
  // unseen and removed where they vanished, and every root is reported as changed; a root whose folder
  // went meanwhile is reported as ended, and every root looked for is looked for again.
  void rewalk_roots(std::vector<WatchEvent>& out) {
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

  // ---- Reading

  void take(const char* data, std::size_t size, std::vector<WatchEvent>& out) {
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

  void handle(const inotify_event& header, std::string_view name, std::vector<WatchEvent>& out) {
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

  void deliver(WatchEvent event) {
    try {
      sink_(std::move(event));
    } catch (...) {
      // A failing sink loses this event, not the ones after it.
    }
  }

  // Answers when asked to stop; a failure is reported and the reading starts again, at most once per
  // restart interval, with the roots walked again since changes were lost meanwhile.
  void run_reader() noexcept {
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
  bool stop_requested_within(Clock::time_point deadline) {
    for (;;) {
      pollfd stop{stop_fd_, POLLIN, 0};
      int ready = ::poll(&stop, 1, milliseconds_until(deadline));
      if (ready > 0) return true;
      if (ready < 0 && errno == EINTR) continue;
      if (Clock::now() >= deadline) return false;
    }
  }

  // Reads until asked to stop (answering "") or until an unexpected failure (answering its text).
  std::string read_events() {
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

Error start_failure(const std::string& what) {
  return make_error("Cannot start the file-system watcher: " + what);
}

}  // namespace

Result<std::unique_ptr<FsWatcher>> create_inotify_watcher(WatchSink sink, AddWatchCall add_watch,
                                                          ReadEventsCall read_events,
                                                          std::chrono::milliseconds restart_interval) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    int error = errno;
    if (error == EMFILE) {
      return start_failure("too many inotify instances or open files (raise fs.inotify.max_user_instances)");
    }
    return start_failure(error_text(error));
  }
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    int error = errno;
    ::close(inotify_fd);
    return start_failure(error_text(error));
  }
  auto watcher = std::make_unique<InotifyWatcher>(inotify_fd, stop_fd, std::move(sink), std::move(add_watch),
                                                  std::move(read_events), restart_interval);
  try {
    watcher->start();
  } catch (const std::system_error& error) {
    return start_failure(error.what());
  }
  return std::unique_ptr<FsWatcher>(std::move(watcher));
}

Result<std::unique_ptr<FsWatcher>> create_fs_watcher(WatchSink sink) {
  return create_inotify_watcher(std::move(sink), {});
}

}  // namespace lorvane::platform
