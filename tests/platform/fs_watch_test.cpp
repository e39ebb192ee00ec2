// The file-system watcher on real folders: what each change on disk gives, and nothing more.
#include "platform/fs_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/inotify_watcher.h"
#include "support/temp_dir.h"

namespace lorvane::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;
using Lines = std::vector<std::string>;

// The failure bound of every wait: events come within milliseconds, so this is only reached by a fault.
constexpr auto kPatience = std::chrono::seconds(5);

TEST(WatchKindText, NamesTheKindWithItsNestedSubKind) {
  struct Case {
    WatchKind kind;
    const char* text;
  };
  const Case cases[] = {
      {WatchKind::any(), "Any"},
      {WatchKind::other(), "Other"},
      {WatchKind::access_of(AccessKind::kOpen), "Access(Open)"},
      {WatchKind::create(), "Create(Any)"},
      {WatchKind::create(EntryKind::kFile), "Create(File)"},
      {WatchKind::remove(EntryKind::kFolder), "Remove(Folder)"},
      {WatchKind::modify(), "Modify(Any)"},
      {WatchKind::modify(ModifyKind::kOther), "Modify(Other)"},
      {WatchKind::modify_data(DataChange::kSize), "Modify(Data(Size))"},
      {WatchKind::modify(ModifyKind::kData), "Modify(Data(Any))"},
      {WatchKind::modify_metadata(MetadataChange::kWriteTime), "Modify(Metadata(WriteTime))"},
      {WatchKind::renamed(RenameMode::kFrom), "Modify(Name(From))"},
      {WatchKind::renamed(RenameMode::kTo), "Modify(Name(To))"},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_text(c.kind), c.text);
  EXPECT_NE(WatchKind::renamed(RenameMode::kFrom), WatchKind::renamed(RenameMode::kTo));
  EXPECT_NE(WatchKind::create(), WatchKind::remove());
}

// Every event the sink received, each described as its kind and its paths relative to the scratch folder
// ("Create(Any) root/a.png"). It can hold the watcher's thread inside the sink at a chosen event, so that
// changes made meanwhile wait in the kernel's queue.
class EventLog {
 public:
  explicit EventLog(fs::path base) : base_(std::move(base)) {}

  WatchSink sink() {
    return [this](WatchEvent event) { add(std::move(event)); };
  }

  // Holds the sink at the first event that names `path`, until release().
  void hold_at(const fs::path& path) {
    std::lock_guard lock(mutex_);
    hold_path_ = path;
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_path_.clear();
    changed_.notify_all();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until an event naming `path` has come; answers the events before it, and takes them and it out
  // of the log. With none in time, the whole log, ending in "<no event for PATH>".
  Lines take_until(const fs::path& path) {
    std::unique_lock lock(mutex_);
    std::vector<WatchEvent>::iterator found;
    auto arrived = [&] {
      found = std::find_if(events_.begin(), events_.end(), [&](const WatchEvent& event) {
        return std::find(event.paths.begin(), event.paths.end(), path) != event.paths.end();
      });
      return found != events_.end();
    };
    Lines lines;
    bool came = changed_.wait_for(lock, kPatience, arrived);
    for (auto at = events_.begin(); at != found; ++at) lines.push_back(describe(*at));
    if (!came) lines.push_back("<no event for " + path.lexically_relative(base_).string() + ">");
    events_.erase(events_.begin(), came ? std::next(found) : found);
    return lines;
  }

 private:
  void add(WatchEvent event) {
    std::unique_lock lock(mutex_);
    bool hold = !hold_path_.empty() &&
                std::find(event.paths.begin(), event.paths.end(), hold_path_) != event.paths.end();
    events_.push_back(std::move(event));
    changed_.notify_all();
    if (!hold) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return hold_path_.empty(); });
  }

  std::string describe(const WatchEvent& event) const {
    std::string text = kind_text(event.kind);
    for (const fs::path& path : event.paths) text += " " + path.lexically_relative(base_).string();
    if (event.info) text += " [" + *event.info + "]";
    return text;
  }

  const fs::path base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  fs::path hold_path_;
  bool held_ = false;
};

Lines sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The scratch folder holds three watched folders (root and other recursive, fence for the markers) and
// one that is not watched (outside):
//   root/a.png  root/sub1/b.png  root/sub1/deep/  root/sub2/  other/  outside/x.png
class FsWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    prepare();
  }
  // A test that failed while the sink was held must not leave the watcher's thread waiting in it.
  void TearDown() override { log.release(); }

  // The folders as drawn above, watched by a new watcher, with nothing in the log.
  void prepare() {
    watcher.reset();
    log.clear();
    for (const fs::path& folder : {root, other, fence, outside}) fs::remove_all(folder);
    for (const fs::path& folder : {root / "sub1" / "deep", root / "sub2", other, fence, outside}) {
      fs::create_directories(folder);
    }
    write_file(root / "a.png", "a");
    write_file(root / "sub1" / "b.png", "b");
    write_file(outside / "x.png", "x");
    start({});
  }

  void start(AddWatchCall add_watch, ReadEventsCall read_events = {}) {
    watcher.reset();
    auto made = create_inotify_watcher(log.sink(), std::move(add_watch), std::move(read_events));
    ASSERT_TRUE(made.ok()) << made.error();
    watcher = std::move(*made);
    for (const fs::path& folder : {root, other, fence}) {
      Status watched = watcher->watch(folder, RecursiveMode::kRecursive);
      ASSERT_TRUE(watched.ok()) << watched.error();
    }
  }

  // The events of everything done so far: a marker folder is made in the fence folder, and the events
  // before its own come back (the kernel queues a watcher's events in the order they happened).
  Lines settle() {
    fs::path marker = fence / ("mark-" + std::to_string(markers++));
    fs::create_directory(marker);
    return log.take_until(marker);
  }

  TempDir scratch;
  const fs::path root = scratch.path() / "root";
  const fs::path other = scratch.path() / "other";
  const fs::path fence = scratch.path() / "fence";
  const fs::path outside = scratch.path() / "outside";
  EventLog log{scratch.path()};
  int markers = 0;
  std::unique_ptr<FsWatcher> watcher;  // last: it stops before the log it writes to goes
};

TEST_F(FsWatchTest, EachChangeOfAnEntryGivesItsEventsAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void()> change;
    Lines events;
  };
  const Case cases[] = {
      {"a new file",
       [this] { write_file(root / "new.png", "n"); },
       {"Create(Any) root/new.png", "Modify(Any) root/new.png"}},
      {"a file written again", [this] { write_file(root / "a.png", "changed"); }, {"Modify(Any) root/a.png"}},
      {"a file's permissions",
       [this] { fs::permissions(root / "a.png", fs::perms::owner_read | fs::perms::owner_write); },
       {"Modify(Any) root/a.png"}},
      {"a file deleted", [this] { fs::remove(root / "a.png"); }, {"Remove(Any) root/a.png"}},
      {"a rename in one folder",
       [this] { fs::rename(root / "a.png", root / "c.png"); },
       {"Modify(Name(From)) root/a.png", "Modify(Name(To)) root/c.png"}},
      {"a rename over an existing file",
       [this] { fs::rename(root / "a.png", root / "sub1" / "b.png"); },
       {"Modify(Name(From)) root/a.png", "Modify(Name(To)) root/sub1/b.png"}},
      {"a move to another folder",
       [this] { fs::rename(root / "sub1" / "b.png", root / "sub2" / "b.png"); },
       {"Modify(Name(From)) root/sub1/b.png", "Modify(Name(To)) root/sub2/b.png"}},
      {"a move to another watched folder",
       [this] { fs::rename(root / "a.png", other / "a.png"); },
       {"Modify(Name(From)) root/a.png", "Modify(Name(To)) other/a.png"}},
      {"a move out of the watched folders",
       [this] { fs::rename(root / "a.png", outside / "a.png"); },
       {"Remove(Any) root/a.png"}},
      {"a move into the watched folders",
       [this] { fs::rename(outside / "x.png", root / "sub1" / "deep" / "x.png"); },
       {"Create(Any) root/sub1/deep/x.png"}},
      {"a link to a folder made, and a change where it points",
       [this] {
         fs::create_directory_symlink(outside, root / "link");
         write_file(outside / "y.png", "y");
       },
       {"Create(Any) root/link"}},
      {"an empty folder made",
       [this] { fs::create_directory(root / "sub2" / "new"); },
       {"Create(Any) root/sub2/new"}},
      {"an empty folder deleted", [this] { fs::remove(root / "sub2"); }, {"Remove(Any) root/sub2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_EQ(settle(), Lines{});
    c.change();
    EXPECT_EQ(settle(), c.events);
  }
}

TEST_F(FsWatchTest, RenamedFolderIsReportedAsARenameAndWatchedUnderItsNewPath) {
  fs::rename(root / "sub1", root / "renamed");
  EXPECT_EQ(settle(), (Lines{"Modify(Name(From)) root/sub1", "Modify(Name(To)) root/renamed"}));
  write_file(root / "renamed" / "deep" / "c.png", "c");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/renamed/deep/c.png", "Modify(Any) root/renamed/deep/c.png"}));

  // Moved again, into another folder and then into another watched folder: each time the watches below
  // it follow.
  fs::rename(root / "renamed", root / "sub2" / "inner");
  fs::rename(root / "sub2" / "inner" / "deep", other / "deep");
  EXPECT_EQ(settle(), (Lines{"Modify(Name(From)) root/renamed", "Modify(Name(To)) root/sub2/inner",
                             "Modify(Name(From)) root/sub2/inner/deep", "Modify(Name(To)) other/deep"}));
  fs::remove(root / "sub2" / "inner" / "b.png");
  fs::remove(other / "deep" / "c.png");
  EXPECT_EQ(settle(), (Lines{"Remove(Any) root/sub2/inner/b.png", "Remove(Any) other/deep/c.png"}));
}

TEST_F(FsWatchTest, FolderMovedInIsWatchedThenReportedOnceForItself) {
  fs::create_directories(outside / "tree" / "nested" / "more");
  for (const char* name : {"1.png", "nested/2.png", "nested/more/3.png"})
    write_file(outside / "tree" / name, name);
  fs::rename(outside / "tree", root / "tree");
  EXPECT_EQ(settle(), Lines{"Create(Any) root/tree"});
  write_file(root / "tree" / "nested" / "more" / "4.png", "4");
  EXPECT_EQ(settle(),
            (Lines{"Create(Any) root/tree/nested/more/4.png", "Modify(Any) root/tree/nested/more/4.png"}));
}

TEST_F(FsWatchTest, FolderMovedOutIsNoLongerReported) {
  fs::rename(root / "sub1", outside / "sub1");
  EXPECT_EQ(settle(), Lines{"Remove(Any) root/sub1"});
  write_file(outside / "sub1" / "c.png", "c");
  write_file(outside / "sub1" / "deep" / "d.png", "d");
  fs::remove(outside / "sub1" / "b.png");
  EXPECT_EQ(settle(), Lines{});
}

TEST_F(FsWatchTest, NewSubtreeIsWatchedBeforeItIsReportedAndItsFilesAreNotReportedOneByOne) {
  // While the sink is held, the folder and its files are made before the watcher has read the folder's
  // creation: it finds them all already there when it walks the new folder.
  log.hold_at(root / "gate");
  fs::create_directory(root / "gate");
  ASSERT_TRUE(log.wait_held());
  fs::create_directories(root / "new" / "b" / "d");
  for (const char* name : {"a.png", "b/c.png", "b/d/e.png"}) write_file(root / "new" / name, name);
  log.release();
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/gate", "Create(Any) root/new"}));

  write_file(root / "new" / "b" / "d" / "f.png", "f");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/new/b/d/f.png", "Modify(Any) root/new/b/d/f.png"}));
}

TEST_F(FsWatchTest, DeletedRootReportsWhatItHeldThenItsEndAndIsWatchedAgainWhenMadeAgain) {
  fs::remove_all(root);
  Lines events = settle();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "Other root [lorvane_watch_ended]");
  events.pop_back();
  EXPECT_EQ(sorted(events),
            (Lines{"Remove(Any) root/a.png", "Remove(Any) root/sub1", "Remove(Any) root/sub1/b.png",
                   "Remove(Any) root/sub1/deep", "Remove(Any) root/sub2"}));
  EXPECT_FALSE(watcher->watching(root));

  // Made again, with what it holds: watched as before once it is there, and said so once.
  fs::create_directories(root / "sub3" / "deeper");
  const Lines made = settle();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.front(), "Create(Any) root [lorvane_watch_resumed]");
  // The folders made with it are either already there when the new watch walks it or seen as they come.
  for (std::size_t i = 1; i < made.size(); ++i) {
    EXPECT_TRUE(made[i] == "Create(Any) root/sub3" || made[i] == "Create(Any) root/sub3/deeper") << made[i];
  }
  EXPECT_TRUE(watcher->watching(root));
  write_file(root / "sub3" / "deeper" / "c.png", "c");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/sub3/deeper/c.png", "Modify(Any) root/sub3/deeper/c.png"}));
  ASSERT_TRUE(watcher->unwatch(root).ok());
  fs::remove(root / "sub3" / "deeper" / "c.png");
  EXPECT_EQ(settle(), Lines{});
}

// A root whose folder went is found again through a link put at its path, as a root that is a link from the
// start is watched through it; a link to what is no folder leaves it looked for.
TEST_F(FsWatchTest, RootReplacedByALinkIsWatchedThroughItWhenTheLinkNamesAFolder) {
  const fs::path target = outside / "target";
  const fs::path parked = outside / "parked-link";
  struct Case {
    const char* name;
    std::function<void()> replace;
    bool found;
  };
  const Case cases[] = {
      {"a link to a folder made at its path", [&] { fs::create_directory_symlink(target, root); }, true},
      {"a link to a folder moved to its path",
       [&] {
         fs::create_directory_symlink(target, parked);
         fs::rename(parked, root);
       },
       true},
      {"a link to a file", [&] { fs::create_symlink(outside / "x.png", root); }, false},
      {"a link to nothing", [&] { fs::create_symlink(outside / "missing", root); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare());
    fs::create_directories(target / "sub");
    write_file(target / "sub" / "t.png", "t");
    fs::remove_all(root);
    Lines ended = settle();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back(), "Other root [lorvane_watch_ended]");

    c.replace();
    EXPECT_EQ(settle(), c.found ? Lines{"Create(Any) root [lorvane_watch_resumed]"} : Lines{});
    EXPECT_EQ(watcher->watching(root), c.found);
    write_file(target / "sub" / "u.png", "u");
    EXPECT_EQ(settle(),
              c.found ? (Lines{"Create(Any) root/sub/u.png", "Modify(Any) root/sub/u.png"}) : Lines{});
  }
}

// A root passed over is looked for as a folder that went, the directory at its path not counting: what
// that directory holds is no longer reported, a link made to it again brings nothing back, and a link to
// another folder is watched and reported as the root back.
TEST_F(FsWatchTest, RootPassedOverIsWatchedAgainOnlyWhenAnotherFolderIsAtItsPath) {
  const fs::path target = outside / "target";
  const fs::path elsewhere = outside / "elsewhere";
  fs::create_directories(target);
  fs::create_directories(elsewhere);
  fs::remove_all(root);
  (void)settle();
  fs::create_directory_symlink(target, root);
  ASSERT_EQ(settle(), Lines{"Create(Any) root [lorvane_watch_resumed]"});

  Result<bool> passed = watcher->pass_over(root);
  ASSERT_TRUE(passed.ok()) << passed.error();
  EXPECT_FALSE(*passed);
  EXPECT_FALSE(watcher->watching(root));
  write_file(target / "t.png", "t");
  fs::remove(root);
  fs::create_directory_symlink(target, root);
  EXPECT_EQ(settle(), Lines{});
  EXPECT_FALSE(watcher->watching(root));

  fs::remove(root);
  fs::create_directory_symlink(elsewhere, root);
  EXPECT_EQ(settle(), Lines{"Create(Any) root [lorvane_watch_resumed]"});
  EXPECT_TRUE(watcher->watching(root));
  write_file(elsewhere / "e.png", "e");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/e.png", "Modify(Any) root/e.png"}));

  // Another folder at its path already when it is passed over: watched as it is, and said so.
  fs::remove(root);
  fs::create_directory_symlink(target, root);
  passed = watcher->pass_over(root);
  ASSERT_TRUE(passed.ok()) << passed.error();
  EXPECT_TRUE(*passed);
  EXPECT_TRUE(watcher->watching(root));
  EXPECT_FALSE(watcher->pass_over(outside).ok());
}

// A root passed over that cannot be looked for (no watch left for its lookout) is gone from the watcher,
// and the caller hears so instead of waiting for it to come back.
TEST_F(FsWatchTest, ARootPassedOverThatCannotBeLookedForIsAnError) {
  std::atomic<bool> refuse_lookouts{false};
  start([&](int fd, const char* path, std::uint32_t mask) {
    if (refuse_lookouts && (mask & IN_MASK_ADD)) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  });
  refuse_lookouts = true;
  Result<bool> passed = watcher->pass_over(root);
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error(), "Cannot look for the folder again: " + root.string());
  EXPECT_FALSE(watcher->watching(root));
  EXPECT_FALSE(watcher->unwatch(root).ok());
}

// The folder can come back after the lookout saw it missing but before the lookout's watch stands, which
// would then report it to nobody: once placed, the lookout looks again.
TEST_F(FsWatchTest, RootBackBeforeItsLookoutStandsIsWatchedAtOnce) {
  std::atomic<bool> bring_back{false};
  const std::string above = scratch.path().string();
  start([&](int fd, const char* path, std::uint32_t mask) {
    if ((mask & IN_MASK_ADD) && above == path && bring_back.exchange(false)) {
      std::error_code ignored;
      fs::create_directories(root / "back", ignored);
    }
    return ::inotify_add_watch(fd, path, mask);
  });
  bring_back = true;
  fs::remove_all(root);
  Lines events = settle();
  EXPECT_FALSE(bring_back) << "no lookout was placed";
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(Lines(events.end() - 2, events.end()),
            (Lines{"Other root [lorvane_watch_ended]", "Create(Any) root [lorvane_watch_resumed]"}));
  EXPECT_TRUE(watcher->watching(root));
  write_file(root / "back" / "c.png", "c");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/back/c.png", "Modify(Any) root/back/c.png"}));
}

// A folder moved out of the watched folders is settled when the wait for its other half ends, unless a
// record read after it settles it first. A root inside it that cannot be looked for is lost then, and must
// leave the watcher's list at once: a watch asked for meanwhile must not find it.
TEST_F(FsWatchTest, RootLostWhenAMoveOutIsSettledAtItsDeadlineIsForgottenAtOnce) {
  // The kernel queues the move's IN_MOVED_FROM and the moved root's IN_MOVE_SELF together; handed out
  // alone, the first is settled at the end of its wait.
  std::mutex mutex;
  std::vector<char> backlog;
  std::atomic<bool> split{false};
  auto read_events = [&](int fd, char* buffer, std::size_t size) -> long {
    std::lock_guard lock(mutex);
    const std::size_t kept = backlog.size();
    backlog.resize(kept + size);
    long count = static_cast<long>(::read(fd, backlog.data() + kept, size));
    const int error = errno;
    backlog.resize(kept + static_cast<std::size_t>(std::max(count, 0L)));
    if (backlog.empty()) {
      errno = error;
      return count;
    }
    std::size_t give = std::min(backlog.size(), size);
    for (std::size_t at = 0; split && at + sizeof(inotify_event) <= give;) {
      inotify_event record{};
      std::memcpy(&record, backlog.data() + at, sizeof record);
      at += sizeof record + record.len;
      if ((record.mask & IN_MOVED_FROM) && (record.mask & IN_ISDIR)) {
        give = at;
        split = false;
      }
    }
    std::memcpy(buffer, backlog.data(), give);
    backlog.erase(backlog.begin(), backlog.begin() + static_cast<std::ptrdiff_t>(give));
    return static_cast<long>(give);
  };
  std::atomic<bool> refuse_lookouts{false};
  start(
      [&](int fd, const char* path, std::uint32_t mask) {
        if (refuse_lookouts && (mask & IN_MASK_ADD)) {
          errno = ENOSPC;
          return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
      },
      read_events);
  const fs::path inner = root / "sub1";
  ASSERT_TRUE(watcher->watch(inner, RecursiveMode::kRecursive).ok());
  ASSERT_EQ(settle(), Lines{});

  // Held at the move's report, the watcher reads nothing more meanwhile.
  log.hold_at(inner);
  refuse_lookouts = true;
  split = true;
  fs::rename(inner, outside / "sub1");
  ASSERT_TRUE(log.wait_held());
  EXPECT_FALSE(watcher->watch(inner, RecursiveMode::kRecursive).ok());
  EXPECT_FALSE(watcher->watching(inner));
  log.release();
  EXPECT_EQ(settle(), (Lines{"Remove(Any) root/sub1", "Other root/sub1 [lorvane_watch_ended]"}));
  EXPECT_FALSE(split) << "the move was not read";
  EXPECT_FALSE(watcher->watching(inner));
  EXPECT_FALSE(watcher->unwatch(inner).ok());
}

// The folders above a root that went may go too, and come back in one go: the root is looked for from the
// nearest folder that is there, whichever that is when each change is read.
TEST_F(FsWatchTest, RootIsFoundAgainBelowFoldersThatWentAndCameBackWithIt) {
  const fs::path deep = outside / "a" / "b" / "deep-root";
  fs::create_directories(deep);
  ASSERT_TRUE(watcher->watch(deep, RecursiveMode::kRecursive).ok());
  fs::remove_all(outside / "a");
  EXPECT_EQ(settle(), Lines{"Other outside/a/b/deep-root [lorvane_watch_ended]"});
  fs::create_directories(outside / "a");
  fs::create_directories(outside / "elsewhere" / "deep-root");
  EXPECT_EQ(settle(), Lines{});
  fs::create_directories(deep);
  EXPECT_EQ(settle(), Lines{"Create(Any) outside/a/b/deep-root [lorvane_watch_resumed]"});
  write_file(deep / "x.png", "x");
  EXPECT_EQ(settle(),
            (Lines{"Create(Any) outside/a/b/deep-root/x.png", "Modify(Any) outside/a/b/deep-root/x.png"}));
}

TEST_F(FsWatchTest, RootMovedAwayEndsAndIsWatchedAgainWhereItWasWhenAFolderComesThere) {
  fs::rename(root, outside / "root");
  write_file(outside / "root" / "sub1" / "c.png", "c");
  EXPECT_EQ(settle(), Lines{"Other root [lorvane_watch_ended]"});
  ASSERT_TRUE(watcher->watch(outside / "root", RecursiveMode::kRecursive).ok());
  fs::remove(outside / "root" / "sub1" / "c.png");
  EXPECT_EQ(settle(), Lines{"Remove(Any) outside/root/sub1/c.png"});

  // Moved back, it is the first root's folder again, and the second root's has gone.
  fs::rename(outside / "root", root);
  EXPECT_EQ(sorted(settle()),
            (Lines{"Create(Any) root [lorvane_watch_resumed]", "Other outside/root [lorvane_watch_ended]"}));
  write_file(root / "a.png", "again");
  EXPECT_EQ(settle(), Lines{"Modify(Any) root/a.png"});
}

// A root replaced by a folder of the same name before the watcher read that it went (a program that
// renames its output folder away and makes a new one): the new folder is watched at once.
TEST_F(FsWatchTest, RootReplacedBeforeItsMoveIsReadIsWatchedAgainAtOnce) {
  log.hold_at(other / "gate");
  fs::create_directory(other / "gate");
  ASSERT_TRUE(log.wait_held());
  fs::rename(root, outside / "old-root");
  fs::create_directories(root / "fresh");
  log.release();
  EXPECT_EQ(settle(), (Lines{"Create(Any) other/gate", "Other root [lorvane_watch_ended]",
                             "Create(Any) root [lorvane_watch_resumed]"}));
  write_file(outside / "old-root" / "a.png", "old");
  write_file(root / "fresh" / "n.png", "n");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/fresh/n.png", "Modify(Any) root/fresh/n.png"}));
}

// An unmounted root leaves its mount point behind, an empty folder that is not what was watched: its end is
// reported, and it is not watched again there. The kernel's report is put in front of what a read brings.
TEST_F(FsWatchTest, UnmountedRootIsReportedEndedAndNotLookedFor) {
  std::mutex mutex;
  int other_wd = -1;
  std::atomic<bool> unmount{false};
  auto add_watch = [&](int fd, const char* path, std::uint32_t mask) {
    int wd = ::inotify_add_watch(fd, path, mask);
    std::lock_guard lock(mutex);
    if (other.string() == path) other_wd = wd;
    return wd;
  };
  auto read_events = [&](int fd, char* buffer, std::size_t size) -> long {
    long count = static_cast<long>(::read(fd, buffer, size));
    if (count <= 0 || static_cast<std::size_t>(count) + sizeof(inotify_event) > size ||
        !unmount.exchange(false))
      return count;
    inotify_event event{};
    {
      std::lock_guard lock(mutex);
      event.wd = other_wd;
    }
    event.mask = IN_UNMOUNT;
    std::memmove(buffer + sizeof event, buffer, static_cast<std::size_t>(count));
    std::memcpy(buffer, &event, sizeof event);
    return count + static_cast<long>(sizeof event);
  };
  EventLog kept(scratch.path());
  auto made = create_inotify_watcher(kept.sink(), add_watch, read_events);
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FsWatcher> mounted = std::move(*made);
  ASSERT_TRUE(mounted->watch(other, RecursiveMode::kRecursive).ok());
  ASSERT_TRUE(mounted->watch(fence, RecursiveMode::kRecursive).ok());
  unmount = true;
  fs::create_directory(fence / "first");
  EXPECT_EQ(kept.take_until(other), Lines{});
  write_file(other / "a.png", "a");
  fs::create_directory(fence / "second");
  EXPECT_EQ(kept.take_until(fence / "second"), Lines{"Create(Any) fence/first"});
  EXPECT_FALSE(mounted->watching(other));
  EXPECT_FALSE(mounted->unwatch(other).ok());
  mounted.reset();
}

TEST_F(FsWatchTest, RootUnwatchedWhileLookedForIsNotWatchedWhenItComesBack) {
  fs::remove_all(other);
  EXPECT_EQ(settle(), Lines{"Other other [lorvane_watch_ended]"});
  ASSERT_TRUE(watcher->unwatch(other).ok());
  EXPECT_FALSE(watcher->unwatch(other).ok());
  fs::create_directory(other);
  write_file(other / "a.png", "a");
  EXPECT_EQ(settle(), Lines{});
  EXPECT_FALSE(watcher->watching(other));
}

TEST_F(FsWatchTest, RootWatchedWhereItWentBeforeItsMoveIsReadKeepsItsNewWatch) {
  // The watcher reads the old root's move only after the folder is watched at its new path, through the
  // same watches: the news of the old name must not end the new root.
  log.hold_at(other / "gate");
  fs::create_directory(other / "gate");
  ASSERT_TRUE(log.wait_held());
  fs::rename(root, outside / "root");
  ASSERT_TRUE(watcher->watch(outside / "root", RecursiveMode::kRecursive).ok());
  log.release();
  write_file(outside / "root" / "sub1" / "deep" / "c.png", "c");
  EXPECT_EQ(settle(),
            (Lines{"Create(Any) other/gate", "Other root [lorvane_watch_ended]",
                   "Create(Any) outside/root/sub1/deep/c.png", "Modify(Any) outside/root/sub1/deep/c.png"}));
  EXPECT_FALSE(watcher->watching(root));
  EXPECT_TRUE(watcher->watching(outside / "root"));
}

TEST_F(FsWatchTest, UnwatchFindsTheWatchByFolderKeyAndKeepsWhatAnotherWatchCovers) {
  ASSERT_TRUE(watcher->watch(root / "sub1", RecursiveMode::kRecursive).ok());
  std::string spelled = root.string();
  std::transform(spelled.begin(), spelled.end(), spelled.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ASSERT_TRUE(watcher->unwatch(spelled + "/").ok());

  fs::remove(root / "a.png");
  fs::remove(root / "sub1" / "b.png");
  write_file(root / "sub1" / "deep" / "c.png", "c");
  EXPECT_EQ(settle(), (Lines{"Remove(Any) root/sub1/b.png", "Create(Any) root/sub1/deep/c.png",
                             "Modify(Any) root/sub1/deep/c.png"}));

  Status again = watcher->unwatch(root);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Not watched: " + root.string());
  ASSERT_TRUE(watcher->unwatch(root / "sub1").ok());
  write_file(root / "sub1" / "deep" / "c.png", "again");
  EXPECT_EQ(settle(), Lines{});
}

TEST_F(FsWatchTest, NestedWatchEndingLeavesTheOuterWatchWhole) {
  ASSERT_TRUE(watcher->watch(root / "sub1", RecursiveMode::kRecursive).ok());
  ASSERT_TRUE(watcher->unwatch(root / "sub1").ok());
  write_file(root / "sub1" / "deep" / "c.png", "c");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/sub1/deep/c.png", "Modify(Any) root/sub1/deep/c.png"}));
}

TEST_F(FsWatchTest, FolderWatchedAloneReportsItsOwnEntriesOnly) {
  ASSERT_TRUE(watcher->unwatch(root).ok());
  ASSERT_TRUE(watcher->watch(root, RecursiveMode::kNonRecursive).ok());
  fs::create_directory(root / "new");
  write_file(root / "new" / "c.png", "c");
  write_file(root / "sub1" / "c.png", "c");
  fs::remove(root / "a.png");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/new", "Remove(Any) root/a.png"}));

  // Made recursive, then alone again: the folders below are watched, then not.
  ASSERT_TRUE(watcher->watch(root, RecursiveMode::kRecursive).ok());
  write_file(root / "new" / "d.png", "d");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/new/d.png", "Modify(Any) root/new/d.png"}));
  ASSERT_TRUE(watcher->watch(root, RecursiveMode::kNonRecursive).ok());
  fs::remove(root / "new" / "d.png");
  EXPECT_EQ(settle(), Lines{});

  // A folder moved in from a recursive watch loses the watches below it.
  ASSERT_TRUE(watcher->watch(outside, RecursiveMode::kRecursive).ok());
  fs::create_directory(outside / "moving");
  fs::rename(outside / "moving", root / "moving");
  write_file(root / "moving" / "e.png", "e");
  EXPECT_EQ(settle(), (Lines{"Create(Any) outside/moving", "Modify(Name(From)) outside/moving",
                             "Modify(Name(To)) root/moving"}));
}

TEST_F(FsWatchTest, WatchRefusesWhatIsNoFolderAndLeavesNothingBehind) {
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {root / "missing", "Cannot watch " + (root / "missing").string() + ": No such file or directory"},
      {root / "a.png", "Cannot watch " + (root / "a.png").string() + ": Not a directory"},
      {"", "Cannot watch an empty path"},
  };
  for (const Case& c : cases) {
    Status watched = watcher->watch(c.path, RecursiveMode::kRecursive);
    ASSERT_FALSE(watched.ok()) << c.path;
    EXPECT_EQ(watched.error(), c.error);
    EXPECT_FALSE(watcher->unwatch(c.path).ok()) << c.path;
  }
  // Watching what is already watched changes nothing.
  ASSERT_TRUE(watcher->watch(root.string() + "/", RecursiveMode::kRecursive).ok());
  ASSERT_TRUE(watcher->unwatch(root).ok());
  fs::remove(root / "a.png");
  EXPECT_EQ(settle(), Lines{});
}

TEST_F(FsWatchTest, WatchLimitUndoesThePartialWatchAndNamesTheSetting) {
  // The limit is met below root/sub1, which has a watch of its own already: that watch must survive the
  // undoing of root's.
  std::atomic<bool> limited{false};
  const std::string limit_at = (root / "sub1" / "deep").string();
  start([&](int fd, const char* path, std::uint32_t mask) {
    if (limited && limit_at == path) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  });
  ASSERT_TRUE(watcher->unwatch(root).ok());
  ASSERT_TRUE(watcher->watch(root / "sub1", RecursiveMode::kRecursive).ok());
  limited = true;

  Status watched = watcher->watch(root, RecursiveMode::kRecursive);
  ASSERT_FALSE(watched.ok());
  EXPECT_NE(watched.error().find(root.string()), std::string::npos) << watched.error();
  EXPECT_NE(watched.error().find("fs.inotify.max_user_watches"), std::string::npos) << watched.error();
  EXPECT_FALSE(watcher->unwatch(root).ok());

  fs::remove(root / "a.png");
  write_file(root / "sub2" / "c.png", "c");
  fs::remove(root / "sub1" / "b.png");
  EXPECT_EQ(settle(), Lines{"Remove(Any) root/sub1/b.png"});
}

TEST_F(FsWatchTest, QueueOverflowWalksEveryRootAgainAndReportsEachAsChanged) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0 || limit > 100'000) GTEST_SKIP() << "queue limit " << limit;
  fs::create_directory(root / "flood");

  // Held in the sink, the watcher reads nothing while the queue overflows; folders made and moved away
  // meanwhile lose their events.
  log.hold_at(root / "gate");
  fs::create_directory(root / "gate");
  ASSERT_TRUE(log.wait_held());
  for (long i = 0; i < limit / 2 + 100; ++i) {
    int fd = ::open((root / "flood" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  fs::create_directories(root / "late" / "deeper");
  fs::rename(root / "sub1", outside / "sub1");
  log.release();

  // Until the watcher has read the overflow, the kernel drops whatever happens, a marker too: so the wait
  // is for the report of one root first.
  Lines events = log.take_until(fence);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Other [lorvane_queue_overflow]"), 1);
  events.push_back("Modify(Any) fence");
  for (std::string& line : settle()) events.push_back(std::move(line));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(sorted(Lines(events.end() - 3, events.end())),
            (Lines{"Modify(Any) fence", "Modify(Any) other", "Modify(Any) root"}));

  write_file(root / "late" / "deeper" / "c.png", "c");
  write_file(outside / "sub1" / "deep" / "d.png", "d");
  EXPECT_EQ(settle(), (Lines{"Create(Any) root/late/deeper/c.png", "Modify(Any) root/late/deeper/c.png"}));
}

// A read that fails stops the reader only for a while: the failure is reported with its text, the reader
// starts again no sooner than its restart interval after its last start, walks the roots again like after
// an overflow, and the change that was waiting is still delivered.
TEST_F(FsWatchTest, AFailingReadIsReportedAndTheReaderStartsAgainAfterItsInterval) {
  constexpr auto kInterval = std::chrono::milliseconds(500);
  std::atomic<int> failures_left{2};
  std::mutex mutex;
  // When the reader made its failing reads: the first thing each start of it does.
  std::vector<std::chrono::steady_clock::time_point> failed_at;
  auto failing_read = [&](int fd, char* buffer, std::size_t size) -> long {
    if (failures_left.fetch_sub(1) > 0) {
      {
        std::lock_guard lock(mutex);
        failed_at.push_back(std::chrono::steady_clock::now());
      }
      errno = EIO;
      return -1;
    }
    return static_cast<long>(::read(fd, buffer, size));
  };
  std::vector<std::string> reasons;
  EventLog kept(scratch.path());
  auto made = create_inotify_watcher(
      [&, sink = kept.sink()](WatchEvent event) {
        if (event.info == kReaderFailureInfo) {
          std::lock_guard lock(mutex);
          reasons.push_back(event.paths.at(0).string());
          return;
        }
        sink(std::move(event));
      },
      {}, failing_read, kInterval);
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FsWatcher> failing = std::move(*made);
  ASSERT_TRUE(failing->watch(other, RecursiveMode::kRecursive).ok());
  write_file(other / "a.png", "a");

  Lines before = kept.take_until(other / "a.png");
  EXPECT_EQ(std::count(before.begin(), before.end(), "Other [lorvane_queue_overflow]"), 2);
  EXPECT_EQ(std::count(before.begin(), before.end(), "Modify(Any) other"), 2);
  failing.reset();
  ASSERT_EQ(failed_at.size(), 2u);
  // The interval counts from each start of the reader, whose first read comes a moment after its start:
  // a busy machine can make that moment longer the first time than the second, but never by half the
  // interval. A reader that started again at once would make its reads about nothing apart.
  EXPECT_GE(failed_at[1] - failed_at[0], kInterval / 2);
  EXPECT_EQ(reasons, (std::vector<std::string>(2, "reading change events failed: Input/output error")));
}

TEST_F(FsWatchTest, SinkThatThrowsLosesOnlyThatEvent) {
  EventLog kept(scratch.path());
  auto made = create_fs_watcher([sink = kept.sink()](WatchEvent event) {
    if (event.paths.front().filename() == "boom") throw std::runtime_error("boom");
    sink(std::move(event));
  });
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FsWatcher> throwing = std::move(*made);
  ASSERT_TRUE(throwing->watch(other, RecursiveMode::kRecursive).ok());
  fs::create_directory(other / "boom");
  fs::create_directory(other / "after");
  EXPECT_EQ(kept.take_until(other / "after"), Lines{});
  throwing.reset();
}

}  // namespace
}  // namespace lorvane::platform
