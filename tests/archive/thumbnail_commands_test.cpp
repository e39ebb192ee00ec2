// clear_archive_thumbnail_cache through the dispatcher on a catalog opened as start-up opens it.
#include "archive/thumbnail_commands.h"

#include <gtest/gtest.h>

#include "app/program.h"
#include "catalog/archive_thumbnails.h"
#include "catalog/database.h"
#include "commands/dispatcher.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

// Runs the command through a real dispatcher over the application's command table, and checks the
// reply body and what is left in the catalog. The dispatcher is built from the table and the
// state, so both stand before it: C++ initialises members in the order of their declaration. The
// state starts without a database, which one test uses as it is; the other opens a catalog in the
// temporary folder and assigns it before its first call.
class ThumbnailCommandsTest : public ::testing::Test {
 protected:
  commands::Reply clear() { return test::call_command(dispatcher_, "clear_archive_thumbnail_cache", "{}"); }

  test::TempDir dir_;
  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(ThumbnailCommandsTest, EmptiesTheStoredCoversAndAnswersNull) {
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir_.path());
  ASSERT_TRUE(db) << db.error();
  state_.db = *db;
  EXPECT_EQ(clear().body(), "null");  // an empty table

  ASSERT_TRUE(catalog::save_archive_thumbnail(**db, "/a.zip", 0, -5, "image/jpeg", "jpeg"));
  commands::Reply cleared = clear();
  ASSERT_FALSE(cleared.is_error()) << cleared.body();
  EXPECT_EQ(cleared.body(), "null");
  // The dereference unwraps the lookup itself, which must succeed; the nullopt inside means that
  // nothing is stored under that key.
  EXPECT_EQ(*catalog::archive_thumbnail_stamp(**db, "/a.zip", 0), std::nullopt);
}

TEST_F(ThumbnailCommandsTest, WithoutACatalogAnswersTheError) {
  commands::Reply reply = clear();
  EXPECT_TRUE(reply.is_error());
  EXPECT_EQ(reply.body(), "Database not initialized");
}

}  // namespace
}  // namespace lorvane::archive
