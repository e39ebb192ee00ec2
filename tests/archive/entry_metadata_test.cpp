// The entry metadata and text commands through the dispatcher: a first request parses and stores, later
// ones read the store; either separator finds an entry; missing and unsupported archives; decoded text.
#include "archive/entry_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/program.h"
#include "archive/sessions.h"
#include "archive/support/zip_writer.h"
#include "catalog/database.h"
#include "commands/dispatcher.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;

// Sends the archive metadata and text commands by name through a dispatcher built on the
// application's own command table, against a new catalog and a small zip in a temporary folder.
// SetUp fills the state that the dispatcher works on, with the catalog, the entry reader and the
// id lookup, so it has to run before a command is sent. The tests compare reply bodies, and they
// also query the catalog directly to tell a parsed answer from a stored one.
class EntryMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir_ / "data");
    ASSERT_TRUE(db) << db.error();
    state_.db = *db;
    state_.read_archive_entry_by_name = read_archive_entry_within;
    zip_ = (dir_ / "gen.zip").string();
    fixtures::PngBuilder png;
    // The first line of the text is the prompt and the next holds the settings, so the first test
    // expects "a cat" as positive_prompt and 7 as seed.
    png.ihdr(640, 480).text("parameters", "a cat\nSteps: 20, Sampler: Euler, Seed: 7").idat(16).iend();
    // "日本語" in Shift_JIS.
    zip_writer::write_zip(zip_, {{"dir/gen.png", png.bytes()},
                                 {"plain.png", zip_writer::png_header(300, 300)},
                                 {"notes.txt", "\x93\xfa\x96\x7b\x8c\xea"}});
    // The lambda reads zip_ when it is called. The id "cbz" resolves to a path where no file
    // exists until a test writes one.
    state_.resolve_temp_item_path = [this](const std::string& id) -> std::optional<std::string> {
      if (id == "gen") return zip_;
      if (id == "cbz") return (dir_ / "gen.cbz").string();
      return std::nullopt;
    };
  }

  commands::Reply call(const std::string& name, const std::string& id, const std::string& entry) {
    return test::call_command(
        dispatcher_, name,
        R"({"archiveId":)" + json::to_text(id) + R"(,"entryName":)" + json::to_text(entry) + "}");
  }

  std::int64_t stored_entries() {
    auto conn = state_.db->conn().lock();
    // Rows without a result are left out, so an archive entry that is merely known does not raise
    // the count.
    return *conn->query_value<std::int64_t>(
        "SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NOT NULL");
  }

  test::TempDir dir_;
  std::string zip_;
  commands::AppState state_;
  // Members are constructed in declaration order, so the state and the table must stay above the
  // dispatcher that is built from them.
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(EntryMetadataTest, AFirstRequestParsesAndStoresAndLaterOnesReadTheStore) {
  commands::Reply first = call("get_archive_metadata_by_id", "gen", "dir/gen.png");
  ASSERT_FALSE(first.is_error()) << first.body();
  EXPECT_NE(first.body().find(R"("positive_prompt":"a cat")"), std::string::npos) << first.body();
  EXPECT_NE(first.body().find(R"("seed":7)"), std::string::npos) << first.body();
  EXPECT_EQ(stored_entries(), 1);

  // With the session gone, the answer can only come from the store.
  invalidate_archive_cache(std::nullopt);
  // The backslash form must reach the row stored under the slash form: the body is the same and
  // the count stays at 1.
  commands::Reply again = call("get_archive_metadata_by_id", "gen", "dir\\gen.png");
  EXPECT_EQ(again.body(), first.body());
  EXPECT_EQ(stored_entries(), 1);

  commands::Reply by_path =
      test::call_command(dispatcher_, "get_archive_item_metadata",
                         R"({"archivePath":)" + json::to_text(zip_) + R"(,"entryName":"plain.png"})");
  EXPECT_EQ(by_path.body(), "null");  // no generation metadata is no failure
}

TEST_F(EntryMetadataTest, RefusalsOfTheMetadataCommands) {
  EXPECT_EQ(call("get_archive_metadata_by_id", "nope", "a.png").body(), "Item is no longer registered: nope");
  // The content is a real zip, so the refusal rests on the file's name and not on its bytes.
  zip_writer::write_zip(dir_ / "gen.cbz", {{"a.png", "x"}});
  EXPECT_EQ(call("get_archive_metadata_by_id", "cbz", "a.png").body(), "Unsupported archive format");
  // The id still resolves after this, which separates a missing file from an unregistered id.
  fs::remove(zip_);
  EXPECT_EQ(call("get_archive_metadata_by_id", "gen", "dir/gen.png").body(), "Archive file does not exist");
}

TEST_F(EntryMetadataTest, TextEntriesAreDecoded) {
  commands::Reply text = call("read_archive_text_by_id", "gen", "notes.txt");
  ASSERT_FALSE(text.is_error()) << text.body();
  // The reply is a JSON string, hence the quotes. The entry's six Shift_JIS bytes come back as
  // three characters in UTF-8.
  EXPECT_EQ(text.body(), "\"日本語\"");
  EXPECT_EQ(call("read_archive_text_by_id", "gen", "gone.txt").body(),
            "Entry 'gone.txt' not found in zip archive");
  EXPECT_EQ(call("read_archive_text_by_id", "nope", "notes.txt").body(),
            "Item is no longer registered: nope");
}

}  // namespace
}  // namespace lorvane::archive
