// Temporary previews through their commands on real folders: the first chunk in the answer, the rest in
// events, cancel and close, and the promotion to a watched folder; the catalog is never touched before it.
#include "folder_tracking/temp_scan.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/job_execution.h"
#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "folder_tracking/temp_promotion.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::folder_args;
using test::put_file;
using test::query_count;
using test::RunningBackEnd;
using test::TempDir;

// n one-byte PNG-named files, 100 to a folder.
std::vector<fs::path> make_files(const fs::path& root, int n) {
  std::vector<fs::path> files;
  for (int i = 0; i < n; ++i) {
    // Integer division picks the folder: file 250 becomes d2/f250.png.
    files.push_back(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".png"));
    put_file(files.back());
  }
  // Needed for n = 0, where no put_file has made the root.
  fs::create_directories(root);
  return files;
}

json::Value parsed(const std::string& text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text;
  // EXPECT lets the test go on, so unreadable text becomes a default value, and the lookups below
  // then return their fallbacks.
  return value ? std::move(value).value() : json::Value();
}

std::uint64_t number(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  // 999999 stands for a missing or non-numeric field. It is far from the counts used here, so it
  // stands out in a summary instead of passing for a real 0.
  return found && found->as_u64() ? *found->as_u64() : 999999;
}

std::size_t item_count(const json::Value& v) {
  const json::Value* items = v.find("items");
  return items && items->as_array() ? items->as_array()->size() : 999999;
}

bool complete(const json::Value& v) {
  const json::Value* found = v.find("is_complete");
  // A missing or non-boolean flag reads as not complete.
  return found && found->as_bool().value_or(false);
}

// "records of files[, complete]" for an answer; "records at current/total[, complete]" for a chunk.
std::string answer_summary(const json::Value& v) {
  // The two numbers can differ even in a complete answer: one normal and one empty PNG give "1 of
  // 2, complete".
  return std::to_string(item_count(v)) + " of " + std::to_string(number(v, "total_files")) +
         (complete(v) ? ", complete" : "");
}
std::vector<std::string> chunk_summaries(const std::vector<std::pair<std::string, std::string>>& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events) {
    if (name != "temp-scan-chunk") continue;
    const json::Value v = parsed(payload);
    // `current` is a running total that includes the answer's records: after an answer of 500, a
    // first chunk of 500 out of 1200 files reads "500 at 1000/1200".
    out.push_back(std::to_string(item_count(v)) + " at " + std::to_string(number(v, "current")) + "/" +
                  std::to_string(number(v, "total")) + (complete(v) ? ", complete" : ""));
  }
  return out;
}

// Holds every "temp-scan-chunk" in its emission until released, recording all events.
class HeldChunks final : public platform::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so wait_for_chunk() and events() see a chunk whose emission is
    // still blocked.
    events_.emplace_back(std::string(name), std::string(payload));
    changed_.notify_all();
    // Blocks the emitting thread, which keeps a scan in mid-run for as long as a test needs. The
    // wait gives up the mutex, so release() and other emissions can get in.
    if (name == "temp-scan-chunk") changed_.wait(lock, [&] { return released_; });
  }
  void wait_for_chunk() {
    std::unique_lock lock(mutex_);
    // The result is not checked: after 60 seconds without a chunk the test simply goes on, and its
    // later expectations have to show it.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !chunk_summaries(events_).empty(); });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set for good, so chunks emitted after the release pass without waiting.
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  bool released_ = false;
};

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(back_end_.call("start_background_workers", "{}").body(), "null"); }
  void TearDown() override {
    // Released first, even when an assertion ended the test early: a job still blocked in emit()
    // would keep its hold on the worker and the wait below would run to its limit.
    held_.release();
    wait_for_background_job();
  }

  // From here on every chunk waits in its emission until held_ is released.
  void hold_chunks() { back_end_.state().events = &held_; }

  // The background job holds the worker while it runs; its end lets go of it.
  void wait_for_background_job() {
    // Two owners remain at rest, the state and the watcher handle; a third is a running job. The
    // wait gives up silently after 60000 sleeps, at least a minute.
    for (int i = 0; i < 60000 && back_end_.state().worker.use_count() > 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  json::Value scan(const fs::path& folder) {
    commands::Reply reply = back_end_.call("scan_temp_folder", folder_args(folder));
    EXPECT_FALSE(reply.is_error()) << reply.body();
    return parsed(reply.body());
  }

  commands::Reply promote(const fs::path& folder, std::uint64_t generation) {
    std::string args = folder_args(folder);
    // Cuts the closing brace so that the generation can follow, as in
    // {"folderPath":"/a","generation":7}.
    args.pop_back();
    return back_end_.call("promote_temp_folder",
                          args + ",\"generation\":" + std::to_string(generation) + "}");
  }

  std::optional<std::string> target_folder() {
    auto target = back_end_.state().worker->scan_target().lock();
    // No target is reported as nullopt, so a test can tell it from a target with some other path.
    if (!*target) return std::nullopt;
    return (*target)->folder_path;
  }

  std::int64_t items() { return query_count(back_end_.state(), "SELECT COUNT(*) FROM items"); }
  std::int64_t rows() { return query_count(back_end_.state(), "SELECT COUNT(*) FROM watched_folders"); }

  // Declared first, so the folder exists before the members that use it and is destroyed after
  // them.
  TempDir scratch_;
  fs::path folder_ = scratch_ / "preview";
  std::shared_ptr<test::FakeWatcherLog> watches_ = std::make_shared<test::FakeWatcherLog>();
  HeldChunks held_;
  // Declared last and so destroyed first, while held_, to which its state may point, still exists.
  // The catalog lies beside the preview folder, not in it.
  RunningBackEnd back_end_{scratch_ / "data", test::fake_watcher_factory(watches_)};
};

TEST_F(TempFolderTest, TwelveHundredFilesComeAsAnAnswerAndTwoChunks) {
  // 1200 files split into 500 in the answer, 500 in the first chunk and the remaining 200 in the
  // last, which carries the complete flag.
  const std::vector<fs::path> files = make_files(folder_, 1200);
  const json::Value answer = scan(folder_);
  EXPECT_EQ(answer_summary(answer), "500 of 1200");
  EXPECT_EQ(chunk_summaries(back_end_.events().take_after("temp-scan-chunk", 2)),
            (std::vector<std::string>{"500 at 1000/1200", "200 at 1200/1200, complete"}));
  wait_for_background_job();
  EXPECT_EQ(target_folder(), folder_.string());
  // The id is computed from the path alone, so the test can ask the registry for a file without
  // reading the id from a payload.
  EXPECT_EQ(folders::temp_folder_registry().resolve_temp_item_path(item_id_for_path(files.back().string())),
            files.back().string());
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(rows(), 0);
}

TEST_F(TempFolderTest, ChunkBoundaries) {
  struct Case {
    int files;
    std::string answer;
    std::vector<std::string> chunks;
  };
  // Either side of the answer's limit: 500 files fit exactly and no empty chunk follows, while the
  // 501st file needs a chunk of its own.
  const std::vector<Case> cases = {
      {0, "0 of 0, complete", {}},
      {500, "500 of 500, complete", {}},
      {501, "500 of 501", {"1 at 501/501, complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const fs::path folder = scratch_ / ("n" + std::to_string(c.files));
    make_files(folder, c.files);
    EXPECT_EQ(answer_summary(scan(folder)), c.answer);
    // With the job over, no chunk can still arrive, so an empty list really means that none was
    // sent.
    wait_for_background_job();
    EXPECT_EQ(chunk_summaries(back_end_.events().take()), c.chunks);
    // An empty preview sets no scan target.
    EXPECT_EQ(target_folder().has_value(), c.files > 0);
    // Closing the preview clears the scan target, so the next case cannot pass on one left over
    // from this case.
    ASSERT_EQ(back_end_.call("unwatch_temp_folder", folder_args(folder)).body(), "null");
  }
}

TEST_F(TempFolderTest, EmptyFilesHaveNoRecordButCount) {
  put_file(folder_ / "a.png");
  fs::create_directories(folder_ / ".hidden");
  put_file(folder_ / ".hidden" / "skipped.png");
  put_file(folder_ / "notes.tif");
  test::write_file(folder_ / "empty.png", "");
  const json::Value answer = scan(folder_);
  // The total of 2 is a.png and empty.png, of which a.png alone has a record. The file in the
  // hidden folder and the .tif are not even counted.
  EXPECT_EQ(answer_summary(answer), "1 of 2, complete");
}

TEST_F(TempFolderTest, RefusedFolders) {
  const fs::path watched = scratch_ / "watched";
  put_file(watched / "inner" / "a.png");
  // The answer is the number of files found, and the folder is a watched one from here on.
  ASSERT_EQ(back_end_.call("scan_folder", folder_args(watched)).body(), "1");
  put_file(folder_ / "inner" / "b.png");
  (void)scan(folder_);
  struct Case {
    fs::path folder;
    std::string_view text;
  };
  // Links to either folder, or into one: the same directories under other names.
  const fs::path links = scratch_ / "links";
  fs::create_directories(links);
  fs::create_directory_symlink(watched / "inner", links / "to-watched");
  fs::create_directory_symlink(folder_, links / "to-preview");
  fs::create_directory_symlink(folder_ / "inner", links / "into-preview");
  // Covers the folder itself, one inside it and one around it, for the watched folder and the open
  // preview alike. An overlap with the preview is refused with the same text as one with a watched
  // folder.
  const std::vector<Case> cases = {
      {watched, kAlreadyWatchedFolder},
      {watched / "inner", kAlreadyWatchedFolder},
      {scratch_.path(), kAlreadyWatchedFolder},
      {folder_ / "inner", kAlreadyWatchedFolder},
      {links / "to-watched", kAlreadyWatchedFolder},
      {links / "to-preview", kAlreadyWatchedFolder},
      {scratch_ / "nowhere", kDirectoryDoesNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    commands::Reply reply = back_end_.call("scan_temp_folder", folder_args(c.folder));
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.body(), c.text);
  }
  // Nor is the preview's directory added as a watched folder under another name.
  for (const fs::path& link : {links / "to-preview", links / "into-preview"}) {
    for (const char* command : {"scan_folder", "register_watched_folder"}) {
      SCOPED_TRACE(std::string(command) + " " + link.string());
      commands::Reply reply = back_end_.call(command, folder_args(link));
      ASSERT_TRUE(reply.is_error());
      EXPECT_EQ(reply.body(), analysis::kFolderIsTemporary);
    }
  }
  // The one row is `watched` from the start of the test; no refused command left another.
  EXPECT_EQ(rows(), 1);
}

TEST_F(TempFolderTest, CancelStopsTheChunksAndLeavesThePreviewOpen) {
  make_files(folder_, 1600);
  hold_chunks();
  EXPECT_EQ(answer_summary(scan(folder_)), "500 of 1600");
  // The job is now blocked inside its first emission, so the cancel below is certain to arrive
  // while the scan is running.
  held_.wait_for_chunk();
  ASSERT_EQ(back_end_.call("cancel_temp_scan", folder_args(folder_)).body(), "null");
  held_.release();
  wait_for_background_job();
  // Without the cancel, chunks of 500 and 100 would follow. The chunk already in emission when the
  // cancel came is still recorded.
  EXPECT_EQ(chunk_summaries(held_.events()), std::vector<std::string>{"500 at 1000/1600"});
  EXPECT_EQ(target_folder(), std::nullopt);
  // Still open: the ids of the first chunks resolve, and the same folder cannot be previewed twice.
  EXPECT_TRUE(folders::temp_folder_registry().find_temp_folder(folder_.string()).has_value());
}

TEST_F(TempFolderTest, UnwatchEndsThePreview) {
  const std::vector<fs::path> files = make_files(folder_, 3);
  (void)scan(folder_);
  (void)watches_->take_calls();
  ASSERT_EQ(back_end_.call("unwatch_temp_folder", folder_args(folder_)).body(), "null");
  // The calls made by the scan were taken out just before, so this list holds what closing the
  // preview did and nothing else.
  EXPECT_EQ(watches_->take_calls(), std::vector<std::string>{"unwatch " + folder_.string()});
  EXPECT_EQ(folders::temp_folder_registry().resolve_temp_item_path(item_id_for_path(files[0].string())),
            std::nullopt);
  EXPECT_EQ(target_folder(), std::nullopt);
  EXPECT_TRUE(folders::snapshot_temporary_folders(*back_end_.state().folders).empty());
  // The folder can be previewed again, as a new session.
  (void)scan(folder_);
}

TEST_F(TempFolderTest, PromotionWritesTheRegisteredFilesUnderTheWatchInPlace) {
  const std::vector<fs::path> files = make_files(folder_, 1200);
  const json::Value answer = scan(folder_);
  (void)back_end_.events().take_after("temp-scan-chunk", 2);
  // A promotion is refused while the scan is running, so the job has to end first.
  wait_for_background_job();
  (void)watches_->take_calls();
  // The generation from the scan's answer ties the promotion to this very preview.
  commands::Reply promoted = promote(folder_, number(answer, "generation"));
  ASSERT_FALSE(promoted.is_error()) << promoted.body();
  EXPECT_EQ(promoted.body(), "1200");
  EXPECT_EQ(items(), 1200);
  EXPECT_EQ(rows(), 1);
  // The log was emptied before the promotion, so no entry means that the preview's watch was kept,
  // with no unwatch and watch again in between.
  EXPECT_TRUE(watches_->take_calls().empty());
  EXPECT_EQ(folders::snapshot_persistent_folders(*back_end_.state().folders),
            std::vector<std::string>{folder_set_key(folder_.string())});
  // A resync names the promoted folder by the path it is watched with, not by its folded key.
  EXPECT_EQ(folders::snapshot_persistent_folder_paths(*back_end_.state().folders),
            std::vector<std::string>{folder_.string()});
  EXPECT_TRUE(folders::snapshot_temporary_folders(*back_end_.state().folders).empty());
  EXPECT_TRUE(folders::snapshot_temporary_folder_paths(*back_end_.state().folders).empty());
  // The temporary id stops resolving once the preview has become a watched folder.
  EXPECT_EQ(folders::temp_folder_registry().resolve_temp_item_path(item_id_for_path(files[0].string())),
            std::nullopt);
  EXPECT_EQ(target_folder(), std::nullopt);
}

TEST_F(TempFolderTest, PromotionOfAnEmptyPreviewOrOneWithVanishedFiles) {
  const fs::path empty = scratch_ / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(promote(empty, number(scan(empty), "generation")).body(), "0");
  // A folder without files still becomes a watched folder, though it adds no items.
  EXPECT_EQ(rows(), 1);

  const std::vector<fs::path> files = make_files(folder_, 3);
  const std::uint64_t generation = number(scan(folder_), "generation");
  // Removed after the scan has registered it: of the three registered files the promotion writes
  // the two that still exist.
  fs::remove(files[1]);
  EXPECT_EQ(promote(folder_, generation).body(), "2");
  EXPECT_EQ(items(), 2);
}

TEST_F(TempFolderTest, PromotionRefusals) {
  make_files(folder_, 1200);
  // Closing this first preview and scanning the folder again starts a new session, so this number
  // no longer matches.
  const std::uint64_t stale = number(scan(folder_), "generation");
  (void)back_end_.events().take_after("temp-scan-chunk", 2);
  wait_for_background_job();
  ASSERT_EQ(back_end_.call("unwatch_temp_folder", folder_args(folder_)).body(), "null");

  // Holding the second scan at its first chunk keeps it running through all the cases below,
  // however fast the machine is.
  hold_chunks();
  const std::uint64_t current = number(scan(folder_), "generation");
  held_.wait_for_chunk();
  struct Case {
    const char* name;
    fs::path folder;
    std::uint64_t generation;
    std::string_view text;
  };
  // The scan is running in all three cases, yet the first two report a changed session: folder and
  // generation are matched before the state of the scan is looked at.
  const std::vector<Case> running = {
      {"an earlier preview's generation", folder_, stale, kTempSessionChanged},
      {"a subfolder of the preview", folder_ / "d0", current, kTempSessionChanged},
      {"the scan still running", folder_, current, kTempScanStillRunning},
  };
  for (const Case& c : running) {
    SCOPED_TRACE(c.name);
    commands::Reply reply = promote(c.folder, c.generation);
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.body(), c.text);
  }
  held_.release();
  wait_for_background_job();

  // Once the scan is done: what the catalog and the other folder operations hold against it.
  folders::RemovingFolders& removing = *back_end_.state().removing_folders;
  const std::string containing = scratch_.path().string();
  // Each function sets up its obstacle when given true and removes it when given false, so the
  // cases share one preview and do not affect each other.
  const std::vector<std::pair<Case, std::function<void(bool)>>> after = {
      {{"a removal of a containing folder running", folder_, current, kFolderMissingOrRemoving},
       [&](bool on) {
         // The lock ends with the function, so the promotion that follows can take it.
         auto keys = removing.keys.lock();
         if (on)
           keys->insert(normalize_removal_path(containing));
         else
           keys->clear();
       }},
      {{"a stored row containing the folder (not watched: it was missing at start)", folder_, current,
        kOverlapsWatchedRow},
       [&](bool on) {
         auto conn = back_end_.state().db->conn().lock();
         // ASSERT_TRUE leaves just this lambda, not the test, and needs it to return void.
         ASSERT_TRUE(
             on ? conn->execute("INSERT INTO watched_folders (path, is_recursive, added_at) VALUES (?, 1, 0)",
                                containing)
                : conn->execute("DELETE FROM watched_folders"));
       }},
      {{"a stored row that is a link to the folder", folder_, current, kOverlapsWatchedRow},
       [&](bool on) {
         // As text neither path contains the other, so the overlap shows only when the link is
         // resolved.
         const fs::path alias = scratch_ / "alias";
         auto conn = back_end_.state().db->conn().lock();
         if (on) {
           fs::create_directory_symlink(folder_, alias);
           ASSERT_TRUE(
               conn->execute("INSERT INTO watched_folders (path, is_recursive, added_at) VALUES (?, 1, 0)",
                             alias.string()));
         } else {
           fs::remove(alias);
           ASSERT_TRUE(conn->execute("DELETE FROM watched_folders"));
         }
       }},
      {{"the folder deleted", folder_, current, kFolderMissingOrRemoving},
       [&](bool on) {
         // Renamed rather than deleted, so that the same files can be put back for the final
         // promotion.
         if (on)
           fs::rename(folder_, scratch_ / "moved");
         else
           fs::rename(scratch_ / "moved", folder_);
       }},
  };
  for (const auto& [c, condition] : after) {
    SCOPED_TRACE(c.name);
    condition(true);
    commands::Reply reply = promote(c.folder, c.generation);
    // Undone before the checks: the row count below must not include a row the condition inserted,
    // and a failing assertion would otherwise leave the obstacle in place.
    condition(false);
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.body(), c.text);
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(rows(), 0);
  }
  // Each refusal left the preview as it was: it can still be promoted.
  EXPECT_EQ(promote(folder_, current).body(), "1200");
}

}  // namespace
}  // namespace lorvane::folder_tracking
