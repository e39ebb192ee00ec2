// Tests of the analysis commands through the dispatcher, with the worker thread running as in the
// program: the pause switch and its file, resuming, the folder backlog, sort and priorities, the metadata
// fetch, and the re-queue and reset commands with their restart of the worker.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/metadata_fetch.h"
#include "analysis/support/analysis_fixture.h"
#include "app/program.h"
#include "commands/dispatcher.h"
#include "metadata/parse_cache.h"
#include "shell/data_dir.h"
#include "shell/settings_file.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"

namespace lorvane::analysis {
namespace {

using lorvane::test::call_command;
using lorvane::test::field_u64;
using lorvane::test::RecordedEvent;

// Sends the analysis commands by name and JSON text through a real command table and dispatcher,
// then checks the replies against the worker's state, the settings file, the catalog and the
// recorded events. Tests that need analysis start the worker themselves, commit their files,
// request the work and wait for a phase 0 progress event before reading the results. Where rows
// must be seen between a command and the analysis that follows, the test sets the pause flag
// first.
class AnalysisCommands : public lorvane::test::AnalysisCatalogTest {
 protected:
  void TearDown() override {
    // A command's blocking task lets go of its worker reference just after answering.
    for (int i = 0; i < 5000 && worker_.use_count() > 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The two references the loop above allows for are dropped here, so the worker ends on the
    // test's thread and not inside a command's task. The wait is bounded at 5000 sleeps of 1 ms,
    // after which teardown goes on regardless.
    state_.worker.reset();
    worker_.reset();
  }
  commands::Reply call(const std::string& name, const std::string& args = "{}") {
    return call_command(dispatcher_, name, args);
  }
  // Reads the file afresh, so it shows what was saved and not the flag in memory. An empty result
  // means the setting is absent; a failed read gives the same result but also fails the test.
  std::optional<bool> stored_pause() {
    Result<shell::AppSettings> settings = shell::load_app_settings(state_.data_dir);
    EXPECT_TRUE(settings) << settings.error();
    return settings ? settings->analysis_paused : std::nullopt;
  }
  // Counts the matching events recorded so far, not new ones since the call: a test that has
  // already waited for one cycle must ask for 2 to see the next.
  bool wait_for_phase_zero(std::size_t n) {
    return recorder_.wait_until([n](const std::vector<RecordedEvent>& events) {
      return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
               return e.name == kScanProgressEvent && field_u64(e.payload, "phase") == 0;
             })) >= n;
    });
  }

  // One SD WebUI picture, analysed to level 3 by the running worker.
  std::string analysed_webui_file() {
    worker_->start(commands::AppHandle(&state_), db_);
    const std::string id = add_file("webui.png", lorvane::test::sd_webui_png(512, 768));
    commit();
    worker_->request_analysis();
    // ASSERT cannot be used in a function that returns a value, so a timeout here does not stop
    // the caller. Callers check HasFailure() before they rely on the level.
    EXPECT_TRUE(wait_for_phase_zero(1));
    return id;
  }

  // Must stay declared before the dispatcher, whose initializer uses it: members are built in
  // declaration order.
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(AnalysisCommands, TheToggleFlipsThePauseAndItsFile) {
  worker_->start(commands::AppHandle(&state_), db_);
  EXPECT_EQ(call("get_metadata_scan_status").body(), "false");
  EXPECT_EQ(call("toggle_metadata_scan_pause").body(), "true");
  EXPECT_TRUE(worker_->paused());
  EXPECT_EQ(stored_pause(), true);
  // Read after the pause, so that the growth checked below comes from resuming.
  const std::uint64_t wakes = worker_->wake_requests();
  // Resuming wakes the worker and requests the analysis; pausing did not wake it.
  EXPECT_EQ(call("toggle_metadata_scan_pause").body(), "false");
  EXPECT_GT(worker_->wake_requests(), wakes);
  EXPECT_EQ(stored_pause(), false);

  // Two callers at once: each toggle is whole, so the state ends where it began.
  std::thread other([&] { EXPECT_FALSE(call("toggle_metadata_scan_pause").is_error()); });
  // Two whole flips go false, true, false in whichever order they run. If both callers read false
  // before either wrote, both would write true and the checks below would fail.
  EXPECT_FALSE(call("toggle_metadata_scan_pause").is_error());
  other.join();
  EXPECT_EQ(call("get_metadata_scan_status").body(), "false");
  EXPECT_EQ(stored_pause(), false);
}

TEST_F(AnalysisCommands, AToggleThatCannotReadTheSettingsChangesNothing) {
  // A directory at the settings path exists but cannot be read as a file, which makes the load
  // fail without depending on permissions.
  std::filesystem::create_directories(shell::settings_path(state_.data_dir));  // a folder in its place
  commands::Reply toggled = call("toggle_metadata_scan_pause");
  EXPECT_TRUE(toggled.is_error());
  EXPECT_FALSE(toggled.body().empty());
  // A flag flipped in memory before the settings were read would show as true here.
  EXPECT_EQ(call("get_metadata_scan_status").body(), "false");
}

TEST_F(AnalysisCommands, ResumeAndFolderStatusAskTheCatalog) {
  worker_->start(commands::AppHandle(&state_), db_);
  exec("INSERT INTO watched_folders (path, is_recursive, added_at) VALUES ('" + media_.string() +
       "', 1, 1), ('/elsewhere', 1, 2)");
  add_file("a.zip", "PK");
  commit();
  EXPECT_EQ(call("resume_pending_analysis").body(), "false");  // only an archive is below level 2
  // The whole text is compared, which fixes the folder order too. The archive does not count as
  // pending, and a folder without items is still listed with 0.
  EXPECT_EQ(call("get_folder_analysis_status").body(),
            "[{\"folder_path\":\"" + media_.string() +
                "\",\"pending\":0},{\"folder_path\":\"/elsewhere\",\"pending\":0}]");
  add_file("b.png", fixtures::PngBuilder().ihdr(2, 2).iend().bytes());
  commit();
  // Nothing has requested an analysis since the commit, so the new picture is still counted.
  EXPECT_EQ(call("get_folder_analysis_status").body(),
            "[{\"folder_path\":\"" + media_.string() +
                "\",\"pending\":1},{\"folder_path\":\"/elsewhere\",\"pending\":0}]");
  EXPECT_EQ(call("resume_pending_analysis").body(), "true");
  ASSERT_TRUE(wait_for_phase_zero(1));
  // The wait above is needed: until the cycle ends, the picture may still be below level 2 and the
  // answer would be true again.
  EXPECT_EQ(call("resume_pending_analysis").body(), "false");
}

// The worker is not started here, so nothing takes requests off the list before it is inspected.
TEST_F(AnalysisCommands, SortAndPriorityReachTheWorker) {
  EXPECT_EQ(call("set_metadata_scan_sort", R"({"sortBy":""})").body(), "null");
  EXPECT_EQ(worker_->scan_sort(), "");
  EXPECT_TRUE(call("set_metadata_scan_sort", "{}").is_error());
  EXPECT_EQ(call("prioritize_metadata_items", R"({"ids":["a","b"]})").body(), "null");
  EXPECT_EQ(call("prioritize_metadata_items", R"({"ids":["c"],"force":null})").body(), "null");
  EXPECT_EQ(call("prioritize_metadata_items", R"({"ids":["b"],"force":true})").body(), "null");
  EXPECT_TRUE(call("prioritize_metadata_items", R"({"ids":"a"})").is_error());
  // Taken after the last command, because the guard holds the list until the test ends.
  auto priority = worker_->priority().lock();
  // Four ids were sent but b twice, so three remain. The later c stands ahead of the first call's
  // ids, b stays last and is now forced, and a null force counts as false.
  ASSERT_EQ(priority->size(), 3u);
  EXPECT_EQ((*priority)[0], (PriorityRequest{"c", false}));
  EXPECT_EQ((*priority)[2], (PriorityRequest{"b", true}));
}

// The files are written to disk without being catalogued, since the command reads by path. Id 1 is
// used twice to show that answers follow the position of the request and are not merged by id.
TEST_F(AnalysisCommands, FetchReadsFilesInRequestOrder) {
  const std::string webui = dir_.write("webui.png", lorvane::test::sd_webui_png(512, 768)).string();
  const std::string plain = dir_.write("plain.webp", lorvane::test::plain_webp(30, 20)).string();
  EXPECT_EQ(call("fetch_items_metadata", R"({"requests":[]})").body(), "[]");
  commands::Reply fetched =
      call("fetch_items_metadata",
           R"({"requests":[{"id":"1","path":")" + webui +
               R"("},{"id":"2","path":"/nope.png"},)"
               R"({"id":"1","path":")" +
               plain +
               R"(","archive_path":null},)"
               R"({"id":"3","path":"x","archive_path":"/a.cbz","archive_entry":"e.png"}]})");
  ASSERT_FALSE(fetched.is_error()) << fetched.body();
  Result<json::Value> list = json::parse(fetched.body());
  ASSERT_TRUE(list);
  const json::Array& items = *list->as_array();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(field_u64(items[0], "has_metadata"), 3u);
  EXPECT_EQ(field_u64(items[0], "width"), 512u);
  EXPECT_TRUE(items[0].find("metadata")->find("model_name") != nullptr);
  // A missing file gets an answer of its own, level 2 with nulls, and does not fail the other
  // requests.
  EXPECT_EQ(
      fetched.body().find(R"({"id":"2","has_metadata":2,"metadata":null,"width":null,"height":null})") !=
          std::string::npos,
      true);
  // The second request with id 1 has the WebP's width of 30, not the 512 of the first.
  EXPECT_EQ(field_u64(items[2], "width"), 30u);
  EXPECT_EQ(*items[2].find("id")->as_string(), "1");
  EXPECT_EQ(field_u64(items[3], "has_metadata"), 2u);
  // A request without a path fails the whole call, even when it names an archive and an entry.
  EXPECT_TRUE(
      call("fetch_items_metadata", R"({"requests":[{"id":"1","archive_path":"/a.zip","archive_entry":"e"}]})")
          .is_error());
}

// The extension comes back in lower case without its dot. A dot that opens the name or belongs to
// a folder starts none, so "images/.hidden" and "a.b/c" both give an empty text.
TEST(EntryExtension, TakesTheLastComponentsExtension) {
  struct Case {
    const char* name;
    const char* extension;
  };
  for (const Case& c : {Case{"images/.hidden", ""}, Case{"images/Shot.PNG", "png"}, Case{"a.b/c", ""},
                        Case{"dir\\x.Jpg", "jpg"}, Case{"..", ""}, Case{"plain", ""}}) {
    EXPECT_EQ(entry_extension(c.name), c.extension) << c.name;
  }
}

TEST_F(AnalysisCommands, RescanRequeuesWhatHasNoMetadata) {
  worker_->start(commands::AppHandle(&state_), db_);
  EXPECT_EQ(call("rescan_unparsed_metadata").body(), "0");
  const std::string sized = add_file("sized.png", fixtures::PngBuilder().ihdr(2, 2).iend().bytes());
  const std::string bare = add_file("bare.png", fixtures::PngBuilder().ihdr(2, 2).iend().bytes());
  const std::string done = add_file("done.png", fixtures::PngBuilder().ihdr(2, 2).iend().bytes());
  const std::string zip = add_file("a.zip", "PK");
  commit();
  worker_->paused() = true;  // the worker must not analyse the items again before they are looked at
  exec("UPDATE items SET has_metadata = 2, width = 2, height = 2 WHERE id = '" + sized +
       "';"
       "UPDATE items SET has_metadata = 2, width = 2, height = NULL WHERE id = '" +
       bare +
       "';"
       "UPDATE items SET has_metadata = 3 WHERE id = '" +
       done + "'");
  EXPECT_EQ(call("rescan_unparsed_metadata").body(), "3");  // the archive at 2 counts as well
  // With both sides known the item returns to level 1 and needs no basic pass; one side alone is
  // not a size, so the next item falls to 0.
  EXPECT_EQ(level(sized), 1);
  EXPECT_EQ(level(bare), 0);
  EXPECT_EQ(level(done), 3);
  EXPECT_EQ(level(zip), 0);
  EXPECT_TRUE(worker_->analysis_requested());
}

TEST_F(AnalysisCommands, ForceReparseResetsEverythingAndAnalysesAgain) {
  const std::string webui = analysed_webui_file();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(level(webui), 3);
  // Marks set by the user, which the reset must leave alone.
  exec("UPDATE items SET is_favorite = 1, rating = 4");
  // The put has to succeed, or the later check that the entry is gone would prove nothing.
  ASSERT_TRUE(metadata::parse_cache_put("cached", std::nullopt, {}, metadata::parse_cache_generation()));

  worker_->paused() = true;  // holds the new worker before it analyses, so the reset can be seen
  EXPECT_EQ(call("force_reparse_all_metadata").body(), "1");
  EXPECT_EQ(level(webui), 0);
  // The size is cleared with the level, so the basic pass has to read it again.
  EXPECT_EQ(width(webui), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'lighthouse'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM metadata"), 0);
  // Checks both marks in one number: favourite 1 times 10 plus rating 4 is 14.
  EXPECT_EQ(count("SELECT is_favorite * 10 + rating FROM items"), 14);
  EXPECT_FALSE(metadata::parse_cache_get("cached"));
  EXPECT_TRUE(worker_->analysis_requested());
  // The flag is cleared before the wake, otherwise the worker could wake, still find itself paused
  // and go back to waiting.
  worker_->paused() = false;
  worker_->wake();
  // The first analysis already recorded one phase 0 event, so the second cycle is the one that
  // brings the count to 2.
  ASSERT_TRUE(wait_for_phase_zero(2));
  EXPECT_EQ(level(webui), 3);
}

// A reset that fails part-way changes nothing (one transaction), and the worker runs again all the same:
// a job submitted afterwards is answered.
TEST_F(AnalysisCommands, AFailedReparseKeepsTheCatalogAndRestartsTheWorker) {
  const std::string webui = analysed_webui_file();
  ASSERT_FALSE(HasFailure());
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF has_metadata ON items BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;");
  commands::Reply reset = call("force_reparse_all_metadata");
  ASSERT_TRUE(reset.is_error());
  EXPECT_NE(reset.body().find("refused"), std::string::npos);
  EXPECT_EQ(level(webui), 3);
  // The search row and the metadata row must survive along with the level, whichever of them the
  // reset touches before the trigger aborts it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'lighthouse'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM metadata"), 1);

  auto [reply, answer] = reply_channel<std::uint64_t>();
  ScanFolder job;
  job.reply = std::move(reply);
  job.folder_path = "/x";
  // The routine ignores its arguments, so the folder need not exist. Its 7 can be recognised below
  // as the answer of this very job, run by the restarted worker.
  job.routine = [](const std::string&, const AppHandle&, const FolderJobState&) {
    return Result<std::uint64_t>(7);
  };
  worker_->submit_job(std::move(job));
  Result<std::uint64_t> answered = wait_worker_reply(answer);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, 7u);
}

}  // namespace
}  // namespace lorvane::analysis
