// The reading history commands through the dispatcher on a real catalog: the round trip of all seven,
// the refused offset version, registration before a read, and keys of a moved archive.
#include "archive/history_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/program.h"
#include "archive/support/zip_writer.h"
#include "catalog/database.h"
#include "commands/dispatcher.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;

// Runs the reading history commands by name through a dispatcher on a catalog opened in a
// temporary folder, so each test starts with no records. The helpers send JSON text and hand back
// the reply body, and the tests compare that text, including the order of its fields. Reading a
// history is not free of effects: it can register the archive the key names, which the later tests
// count in the catalog and rely on when a file moves.
class HistoryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir_ / "data");
    ASSERT_TRUE(db) << db.error();
    state_.db = *db;
  }

  // Sends a command that is expected to succeed. An error reply is recorded as a failure but its
  // body is still returned, so the test runs on.
  std::string ok(std::string name, const std::string& args) {
    commands::Reply reply = test::call_command(dispatcher_, name, args);
    EXPECT_FALSE(reply.is_error()) << name << ": " << reply.body();
    return reply.body();
  }

  // The body is "null" when the key has no history; otherwise it is the whole record as JSON.
  std::string history_of(std::string_view key) {
    return ok("get_reading_history", R"({"archivePath":)" + json::to_text(std::string(key)) + "}");
  }

  // The JSON of a history record with the five required fields.
  static std::string history(const std::string& key, int page) {
    // The key goes through to_text so that its quotes and backslashes are escaped. The percentage
    // is sent as 50 and comes back as 50.0.
    return R"({"history":{"archive_path":)" + json::to_text(key) + R"(,"last_page":)" + std::to_string(page) +
           R"(,"total_pages":12,"progress_percent":50,"reading_direction":"right_to_left"}})";
  }

  std::int64_t record_count() {
    auto conn = state_.db->conn().lock();
    return *conn->query_value<std::int64_t>("SELECT count(*) FROM archive_records");
  }

  test::TempDir dir_;
  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(HistoryCommandsTest, TheCommandsRoundTrip) {
  EXPECT_EQ(history_of("/c/a.zip"), "null");
  EXPECT_EQ(ok("save_reading_history", history("/c/a.zip", 3)), "null");
  // Progress, view state and page offsets are saved by three separate commands under one key, and
  // each must leave what the others stored in place.
  EXPECT_EQ(
      ok("save_archive_view_state", R"({"archivePath":"/c/a.zip","lastSubfolder":"/","sortBy":"name_asc",)"
                                    R"("filterExtensions":["png"],"maxDimension":256})"),
      "null");
  EXPECT_EQ(ok("save_comic_page_offsets",
               R"({"historyKey":"/c/a.zip","spreadOffset":{"version":1,)"
               R"("blank_before":["zip:2.jpg"],"outer_cover_swapped":false,"outer_cover":true}})"),
            "null");
  const std::string stored = history_of("/c/a.zip");
  // The time of last_read_at differs on each run, so the text before it and the text after it are
  // checked separately. blank_before_first was not sent and comes back as false.
  EXPECT_TRUE(stored.starts_with(
      R"({"archive_path":"/c/a.zip","last_page":3,"total_pages":12,"progress_percent":50.0,)"
      R"("reading_direction":"right_to_left","spread_offset":{"version":1,"blank_before":["zip:2.jpg"],)"
      R"("blank_before_first":false,"outer_cover":true,"outer_cover_swapped":false},"last_read_at":")"))
      << stored;
  EXPECT_TRUE(stored.ends_with(R"(","last_subfolder":"/","sort_by":"name_asc","filter_extensions":["png"],)"
                               R"("max_dimension":256})"))
      << stored;

  // The first key names a part inside the archive, after the bar. The second only begins with the
  // same characters and belongs to another file.
  ok("save_reading_history", history("/c/a.zip|vol1", 1));
  ok("save_reading_history", history("/c/a.zip2", 1));
  const std::string all = ok("get_all_reading_history", "{}");
  EXPECT_NE(all.find(R"("archive_path":"/c/a.zip|vol1")"), std::string::npos) << all;

  EXPECT_EQ(ok("delete_reading_history", R"({"archivePath":"/c/a.zip"})"), "null");
  EXPECT_EQ(history_of("/c/a.zip"), "null");
  // Deleting an archive's history takes its "|" keys along, but it is no plain prefix match, as
  // "/c/a.zip2" keeps its record.
  EXPECT_EQ(history_of("/c/a.zip|vol1"), "null");
  EXPECT_NE(history_of("/c/a.zip2"), "null");
  EXPECT_EQ(ok("clear_all_reading_history", "{}"), "null");
  EXPECT_EQ(ok("get_all_reading_history", "{}"), "[]");
}

TEST_F(HistoryCommandsTest, OnlyOffsetsOfVersionOneAreSaved) {
  // An empty list is valid for version 1. It is saved first so that the refused request below has
  // something it could wrongly overwrite.
  ok("save_comic_page_offsets", R"({"historyKey":"gallery","spreadOffset":{"version":1,"blank_before":[]}})");
  commands::Reply refused = test::call_command(
      dispatcher_, "save_comic_page_offsets",
      R"({"historyKey":"gallery","spreadOffset":{"version":2,"blank_before":["zip:1.jpg"]}})");
  EXPECT_TRUE(refused.is_error());
  EXPECT_EQ(refused.body(), "Unsupported comic spread offset version");
  EXPECT_NE(history_of("gallery").find(R"("spread_offset":{"version":1,"blank_before":[],)"),
            std::string::npos);

  // blank_before is required even though the other offset fields may be left out, and this is
  // reported as a parsing error, not as a wrong version.
  commands::Reply unreadable = test::call_command(dispatcher_, "save_comic_page_offsets",
                                                  R"({"historyKey":"gallery","spreadOffset":{"version":1}})");
  EXPECT_TRUE(unreadable.is_error());
  EXPECT_NE(unreadable.body().find("missing field `blank_before`"), std::string::npos) << unreadable.body();
}

TEST_F(HistoryCommandsTest, ReadingAKeyRegistersItsZipFileOnly) {
  fs::create_directories(dir_ / "c");
  // The upper-case extension must still be recognised as a zip.
  zip_writer::write_zip(dir_ / "c" / "x.ZIP", {{"1.png", zip_writer::png_header(200, 200)}});
  // A folder, a key that is no path and a zip that does not exist all answer "null" and add no
  // record.
  EXPECT_EQ(history_of((dir_ / "c").string()), "null");
  EXPECT_EQ(history_of("gallery"), "null");
  EXPECT_EQ(history_of((dir_ / "c" / "gone.zip").string()), "null");
  EXPECT_EQ(record_count(), 0);
  // The part before the bar is the file that gets registered. The answer is still "null", because
  // registering an archive creates no reading history.
  EXPECT_EQ(history_of((dir_ / "c" / "x.ZIP").string() + "|sub"), "null");
  EXPECT_EQ(record_count(), 1);
}

TEST_F(HistoryCommandsTest, KeysOfAMovedArchiveLandUnderItsCurrentPath) {
  const fs::path old_path = dir_ / "old.zip";
  const fs::path new_path = dir_ / "new.zip";
  zip_writer::write_zip(old_path, {{"1.png", zip_writer::png_header(200, 200)}, {"2.png", "x"}});
  // This has to run before the rename, since a path without a file registers nothing.
  history_of(old_path.string());  // registers the archive at its first path
  ok("save_reading_history", history(old_path.string(), 5));
  fs::rename(old_path, new_path);
  // The page was saved under the old path and must be found by asking for the new one.
  EXPECT_NE(history_of(new_path.string()).find(R"("last_page":5)"), std::string::npos);

  // The caller still uses the old path after the move. The save must land under the current path,
  // with the part after the bar kept.
  ok("save_reading_history", history(old_path.string() + "|sub", 2));
  EXPECT_NE(history_of(new_path.string() + "|sub").find(R"("last_page":2)"), std::string::npos);
  ok("save_comic_page_offsets", R"({"historyKey":)" + json::to_text(old_path.string()) +
                                    R"(,"spreadOffset":{"version":1,"blank_before":["zip:2.png"]}})");
  EXPECT_NE(history_of(new_path.string()).find(R"("blank_before":["zip:2.png"])"), std::string::npos);
}

}  // namespace
}  // namespace lorvane::archive
