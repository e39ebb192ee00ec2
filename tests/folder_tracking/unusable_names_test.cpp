// Names that are not UTF-8 (Latin-1 or raw bytes, as files from old archives and other systems carry them)
// on every road that meets them: each told once per path and run, and nothing catalogued, previewed or
// listed under a path that is not on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/file_change_job.h"
#include "catalog/folder_listing.h"
#include "common/json.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "folder_tracking/temp_scan.h"
#include "shell/unreadable_log.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::folder_args;
using test::RunningBackEnd;
using test::TempDir;
using Paths = std::vector<std::string>;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct UnusableName {
  std::string bytes;  // on disk
  std::string text;   // as the log writes it
  bool folder = false;
};

const std::vector<UnusableName>& unusable_names() {
  static const std::vector<UnusableName> names = {
      {"caf\xE9.png", "caf" + kReplacement + ".png", false},
      {"\xFF\xFE.png", kReplacement + kReplacement + ".png", false},
      {"sub\xFF", "sub" + kReplacement, true},
  };
  return names;
}

// A small picture whose size can be read, so that the watcher takes it at its first attempt.
void put_picture(const fs::path& file) {
  static const std::string picture = images::fixtures::png_bytes(images::fixtures::quadrants(4, 4));
  fs::create_directories(file.parent_path());
  test::write_file(file, picture);
}

// The unusable names in `folder` (the folder with a picture inside), and beside them the usable picture
// ok.png and the usable folder fine with fine/ok.png.
void put_names(const fs::path& folder) {
  for (const UnusableName& name : unusable_names())
    put_picture(name.folder ? folder / name.bytes / "in.png" : folder / name.bytes);
  put_picture(folder / "fine" / "ok.png");
  put_picture(folder / "ok.png");
}

// The paths put_names's unusable names are told as, `runs` times each, sorted; folders only when asked.
Paths told_for(const fs::path& folder, bool folders_only, int runs = 1) {
  Paths paths;
  for (const UnusableName& name : unusable_names()) {
    if (folders_only && !name.folder) continue;
    for (int i = 0; i < runs; ++i) paths.push_back((folder / name.text).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The paths the error log tells for the runs named `run`, sorted; each with the unusable name's reason.
Paths told(RunningBackEnd& back_end, const std::string& run) {
  Paths paths;
  for (const std::string& record : test::file_read_records(back_end.state(), run)) {
    Result<json::Value> parsed = json::parse(record);
    if (!parsed) {
      ADD_FAILURE() << record;
      continue;
    }
    const json::Value* path = parsed->find("path");
    const json::Value* reason = parsed->find("reason");
    EXPECT_EQ(reason ? reason->as_string() : std::nullopt, shell::kUnusableNameReason) << record;
    paths.emplace_back(path && path->as_string() ? *path->as_string() : "");
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Paths catalogued(RunningBackEnd& back_end) {
  Paths paths;
  if (auto stamps = catalog::load_item_stamps(*back_end.state().db)) {
    for (const auto& [path, stamp] : *stamps) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

json::Value reply_json(const commands::Reply& reply) {
  EXPECT_FALSE(reply.is_error()) << reply.body();
  Result<json::Value> value = json::parse(reply.body());
  EXPECT_TRUE(value) << reply.body();
  return value ? std::move(value).value() : json::Value();
}

struct Road {
  std::string run;    // the run's name in the error log
  bool folders_only;  // the road meets folders alone
  Paths expected;     // what it produces, as names below the media folder
  // Takes the road once over the media folder: the paths it produced (catalogued, previewed or listed).
  std::function<Paths(RunningBackEnd&, const fs::path& media)> take;
  std::function<void(RunningBackEnd&, const fs::path& media)> prepare = {};  // once, before the first
  // Each take is a run of its own, or the road's run is the program's (the sidebar lists a folder again
  // after every catalog change).
  bool once_for_the_program = false;
};

// Every road that walks or lists a folder, taken twice: each unusable name is told once per run (for the
// listing, once for the program), and what the road produced is what is on disk.
TEST(UnusableNames, EveryRoadTellsThemOncePerRunAndProducesOnlyPathsOnDisk) {
  const std::vector<Road> roads = {
      {"scan",
       false,
       {"fine/ok.png", "ok.png"},
       [](RunningBackEnd& back_end, const fs::path& media) {
         EXPECT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "2");
         return catalogued(back_end);
       }},
      {"quick_rescan",
       false,
       {"fine/ok.png", "ok.png"},
       [](RunningBackEnd& back_end, const fs::path&) {
         reply_json(back_end.call("quick_rescan", "{}"));
         return catalogued(back_end);
       },
       [](RunningBackEnd& back_end, const fs::path& media) {
         EXPECT_EQ(back_end.call("register_watched_folder", folder_args(media)).body(), "null");
       }},
      {"temp_scan",
       false,
       {"fine/ok.png", "ok.png"},
       [](RunningBackEnd& back_end, const fs::path& media) {
         const json::Value answer = reply_json(back_end.call("scan_temp_folder", folder_args(media)));
         EXPECT_EQ(back_end.call("unwatch_temp_folder", folder_args(media)).body(), "null");
         Paths paths;
         const json::Value* items = answer.find("items");
         for (const json::Value& item : items && items->as_array() ? *items->as_array() : json::Array{}) {
           paths.emplace_back(item.find("path") ? item.find("path")->as_string().value_or("") : "");
         }
         std::sort(paths.begin(), paths.end());
         return paths;
       }},
      {"subfolders",
       true,
       {"fine"},
       [](RunningBackEnd& back_end, const fs::path& media) {
         const json::Value answer = reply_json(test::list_subfolders(back_end, media));
         Paths paths;
         for (const json::Value& pair : answer.as_array() ? *answer.as_array() : json::Array{}) {
           paths.emplace_back(pair.as_array() ? pair.as_array()->front().as_string().value_or("") : "");
         }
         return paths;
       },
       {},
       true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.run);
    TempDir scratch;
    const fs::path media = scratch / "media";
    put_names(media);
    RunningBackEnd back_end(scratch / "data",
                            test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    if (road.prepare) road.prepare(back_end, media);
    Paths expected;
    for (const std::string& name : road.expected) expected.push_back((media / name).string());
    for (int run = 1; run <= 2; ++run) {
      EXPECT_EQ(road.take(back_end, media), expected) << "run " << run;
      EXPECT_EQ(told(back_end, road.run),
                told_for(media, road.folders_only, road.once_for_the_program ? 1 : run))
          << "run " << run;
    }
  }
}

// Names written in place and names inside a folder moved in share one log for the watcher's run: a name
// written again is not told again, and nothing of those names is catalogued.
TEST(UnusableNames, TheWatcherTellsEachPathOnceForItsRun) {
  TempDir scratch;
  const fs::path media = scratch / "media";
  fs::create_directories(media);
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "0");
  auto catalogues = [&](const Paths& expected) {
    // Bounded only against a fault: the watcher's jobs take a few seconds.
    for (int i = 0; i < 3000 && catalogued(back_end) != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return catalogued(back_end);
  };

  put_names(media);
  Paths expected = {(media / "fine" / "ok.png").string(), (media / "ok.png").string()};
  EXPECT_EQ(catalogues(expected), expected);
  put_names(scratch / "new");
  fs::rename(scratch / "new", media / "new");
  expected = {(media / "fine" / "ok.png").string(), (media / "new" / "fine" / "ok.png").string(),
              (media / "new" / "ok.png").string(), (media / "ok.png").string()};
  EXPECT_EQ(catalogues(expected), expected);
  // Written again, then a file after them: once that one is catalogued, their events were handled.
  for (const fs::path& folder : {media, media / "new"}) {
    for (const UnusableName& name : unusable_names())
      put_picture(name.folder ? folder / name.bytes / "in.png" : folder / name.bytes);
  }
  put_picture(media / "later.png");
  expected.push_back((media / "later.png").string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(catalogues(expected), expected);

  Paths expected_told = told_for(media, false);
  for (std::string& path : told_for(media / "new", false)) expected_told.push_back(std::move(path));
  std::sort(expected_told.begin(), expected_told.end());
  EXPECT_EQ(told(back_end, "watcher"), expected_told);
}

// Whoever builds a catalog or preview record of a path that is not usable gets none, not one under its
// lossy text.
TEST(UnusableNames, NoRecordIsBuiltForThem) {
  TempDir scratch;
  const fs::path usable = scratch / "ok.png";
  const fs::path unusable = scratch / "caf\xE9.png";
  put_picture(usable);
  put_picture(unusable);
  const std::vector<std::pair<std::string, std::function<std::optional<MediaItem>(const fs::path&)>>>
      builders = {
          {"scan record",
           [](const fs::path& path) {
             std::optional<ScanEntry> entry = scan_entry_of(path.string());
             return entry ? build_scan_record(*entry) : std::nullopt;
           }},
          {"preview record", [](const fs::path& path) { return build_path_record(path.string()); }},
          {"watcher record",
           [](const fs::path& path) { return analysis::build_item_with_metadata(path.string()); }},
      };
  for (const auto& [name, build] : builders) {
    std::optional<MediaItem> built = build(usable);
    EXPECT_EQ(built ? built->path : "", usable.string()) << name;
    const std::optional<MediaItem> refused = build(unusable);
    EXPECT_EQ(refused ? refused->path : "none", "none") << name;
  }
}

}  // namespace
}  // namespace lorvane::folder_tracking
