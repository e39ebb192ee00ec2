// Folders added through links to or into another watched folder, on the system's watcher: whichever was added
// first, each directory's files are catalogued once, under one folder's names, and stay in step with the disk
// through changes, quick rescans and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::catalogued_paths;
using test::folder_args;
using test::paths_become;
using test::RunningBackEnd;
using test::TempDir;
using test::write_file;

// Guards against a hang only: the watcher's jobs and batches come within seconds.
constexpr std::chrono::seconds kWatcherBound{60};

struct Library {
  Library() {
    fs::create_directories(r / "sub");
    fs::create_directories(x);
    for (const fs::path& file :
         {r / "a.png", r / "sub" / "b.png", r / "sub" / "c.png", x / "b.png", x / "c.png"})
      write_file(file, picture);
  }

  TempDir scratch;
  fs::path data = scratch / "data";
  fs::path lib = fs::canonical(scratch.path()) / "lib";
  fs::path r = lib / "r";
  fs::path x = lib / "x";  // outside every watched folder
  fs::path r2 = lib / "r2";
  std::string picture = images::fixtures::png_bytes(images::fixtures::quadrants(4, 4));
};

// Paths relative to the library: the links made (link, target) in order, the folders added in order, the
// folder whose names the catalog keeps and the directory that changes on the disk.
struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> links;
  std::vector<const char*> added;
  const char* names;
  const char* changed;
};

std::vector<std::string> watched_folders(RunningBackEnd& back_end) {
  Result<json::Value> list = json::parse(back_end.call("get_watched_folders", "{}").body());
  std::vector<std::string> folders;
  if (!list || !list->is_array()) return {"<no list>"};
  for (const json::Value& folder : *list->as_array()) folders.emplace_back(folder.as_string().value_or("?"));
  std::sort(folders.begin(), folders.end());
  return folders;
}

TEST(FolderAddedThroughALink, IsCataloguedOnceAndStaysInStepWithTheDisk) {
  const std::vector<Case> cases = {
      {"r watched, then r2 -> r/sub", {{"r2", "r/sub"}}, {"r", "r2"}, "r/sub", "r/sub"},
      {"r2 -> r/sub first, then r", {{"r2", "r/sub"}}, {"r2", "r"}, "r/sub", "r/sub"},
      {"r1 -> x and r2 -> x", {{"r1", "x"}, {"r2", "x"}}, {"r1", "r2"}, "r1", "x"},
      {"r1 -> x and r2 -> x, r2 added first", {{"r1", "x"}, {"r2", "x"}}, {"r2", "r1"}, "r1", "x"},
      {"r2 -> r1 -> x", {{"r1", "x"}, {"r2", "r1"}}, {"r1", "r2"}, "r1", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library l;
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(l.lib / target, l.lib / link);
    const fs::path names = l.lib / c.names;
    const fs::path changed = l.lib / c.changed;
    std::vector<fs::path> added;
    for (const char* folder : c.added) added.push_back(l.lib / folder);
    // What the catalog should hold: r's own picture where r is watched, and the changing directory's files
    // under the kept names.
    std::vector<fs::path> expected;
    if (std::find(added.begin(), added.end(), l.r) != added.end()) expected.push_back(l.r / "a.png");
    auto with = [&](const std::vector<const char*>& files) {
      std::vector<fs::path> all = expected;
      for (const char* file : files) all.push_back(names / file);
      return all;
    };
    std::vector<std::string> added_texts;
    for (const fs::path& folder : added) added_texts.push_back(folder.string());
    std::sort(added_texts.begin(), added_texts.end());
    // A deletion and an addition in the directory, then the catalog as the watcher leaves it.
    auto change = [&](RunningBackEnd& back_end, const char* gone, const char* made,
                      const std::vector<const char*>& now) {
      fs::remove(changed / gone);
      write_file(changed / made, l.picture);
      EXPECT_TRUE(paths_become(back_end, with(now), kWatcherBound))
          << testing::PrintToString(catalogued_paths(back_end));
    };
    auto quick_rescan_keeps = [&](RunningBackEnd& back_end, const std::vector<const char*>& now) {
      commands::Reply rescan = back_end.call("quick_rescan", "{\"deferAnalysis\":true}");
      ASSERT_FALSE(rescan.is_error()) << rescan.body();
      EXPECT_TRUE(paths_become(back_end, with(now), std::chrono::seconds(0)))
          << testing::PrintToString(catalogued_paths(back_end));
    };
    {
      RunningBackEnd back_end(l.data);
      ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
      for (const fs::path& folder : added) {
        commands::Reply scanned = back_end.call("scan_folder", folder_args(folder));
        ASSERT_FALSE(scanned.is_error()) << folder << ": " << scanned.body();
      }
      // Both stay registered; the one passed over shows no files of its own.
      EXPECT_EQ(watched_folders(back_end), added_texts);
      EXPECT_TRUE(paths_become(back_end, with({"b.png", "c.png"}), std::chrono::seconds(0)))
          << testing::PrintToString(catalogued_paths(back_end));
      change(back_end, "b.png", "new.png", {"c.png", "new.png"});
      quick_rescan_keeps(back_end, {"c.png", "new.png"});
    }
    // A restart with the page's boot: the watcher's start, then a quick rescan.
    RunningBackEnd back_end(l.data);
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    quick_rescan_keeps(back_end, {"c.png", "new.png"});
    change(back_end, "c.png", "later.png", {"later.png", "new.png"});
  }
}

// A watched folder with files of its own, replaced while the program was not running by a link into another
// watched folder: its copies go at the start, before any rescan.
TEST(FolderAddedThroughALink, ReplacedByALinkWhileStoppedLosesItsCopiesAtTheStart) {
  Library l;
  fs::create_directories(l.r2);
  write_file(l.r2 / "own.png", l.picture);
  {
    RunningBackEnd back_end(l.data);
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(l.r)).body(), "3");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(l.r2)).body(), "1");
  }
  fs::remove_all(l.r2);
  fs::create_directory_symlink(l.r / "sub", l.r2);
  RunningBackEnd back_end(l.data);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  EXPECT_TRUE(paths_become(back_end, {l.r / "a.png", l.r / "sub" / "b.png", l.r / "sub" / "c.png"},
                           std::chrono::seconds(0)))
      << testing::PrintToString(catalogued_paths(back_end));
}

// The same replacement while the program runs, on a watcher that reports none of it (as after changes it
// lost): the quick rescan deletes the copies.
TEST(FolderAddedThroughALink, ReplacedByALinkUnreportedLosesItsCopiesByTheQuickRescan) {
  Library l;
  fs::create_directories(l.r2);
  write_file(l.r2 / "own.png", l.picture);
  RunningBackEnd back_end(l.data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(l.r)).body(), "3");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(l.r2)).body(), "1");
  fs::remove_all(l.r2);
  fs::create_directory_symlink(l.r / "sub", l.r2);
  commands::Reply rescan = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(rescan.is_error()) << rescan.body();
  EXPECT_NE(rescan.body().find("\"deleted\":1,"), std::string::npos) << rescan.body();
  EXPECT_TRUE(paths_become(back_end, {l.r / "a.png", l.r / "sub" / "b.png", l.r / "sub" / "c.png"},
                           std::chrono::seconds(0)))
      << testing::PrintToString(catalogued_paths(back_end));
}

}  // namespace
}  // namespace lorvane::folder_tracking
