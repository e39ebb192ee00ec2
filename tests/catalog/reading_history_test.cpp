// The reading history store on real catalog files: the upserts and what each keeps, the folder rows a
// deletion takes along, the offsets, a damaged row left out of the list, the link to archive records and
// the legacy offsets column after migration.
#include "catalog/reading_history.h"

#include <gtest/gtest.h>

#include "catalog/migrations.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

using Rows = std::vector<std::string>;

// Each test works on its own catalog in its own temporary directory. The directory is declared
// before the database because members are destroyed in reverse order: the fixture gives up its
// database handle first and the directory goes afterwards.
class ReadingHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<Database>> opened = init_database(dir_.path());
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }

  // Sets only the position, the percentage and the direction, and leaves the optional fields
  // absent. The percentage 25.5 has an exact float form, so a stored record can be compared with
  // ==. The direction differs from the column default right_to_left, which shows whether a row was
  // written or defaulted.
  static ReadingHistory record(std::string key, std::uint64_t page = 4) {
    ReadingHistory history;
    history.archive_path = std::move(key);
    history.last_page = page;
    history.total_pages = 20;
    history.progress_percent = 25.5f;
    history.reading_direction = "left_to_right";
    return history;
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failed load is
  // recorded here and an empty record is returned. The caller's expectations then fail normally
  // and no empty optional is dereferenced.
  ReadingHistory load(std::string_view key) {
    Result<std::optional<ReadingHistory>> loaded = load_reading_history(*db_, key);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded.ok() && loaded->has_value()) << key;
    return loaded.ok() && loaded->has_value() ? **loaded : ReadingHistory{};
  }

  // The lock lasts only until the function returns, so tests can call the store again right after
  // it.
  Rows keys() {
    auto conn = db_->conn().lock();
    return test::column_texts(*conn,
                              "SELECT archive_path FROM archive_reading_history ORDER BY archive_path");
  }

  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(ReadingHistoryTest, AHistorySaveKeepsWhatItDoesNotCarry) {
  ReadingHistory full = record("/c/a.zip", 2);
  full.spread_offset = ComicSpreadOffset{1, {"zip:3.jpg"}, true, {}};
  full.last_subfolder = "/";
  full.sort_by = "name_asc";
  full.filter_extensions = std::vector<std::string>{"png"};
  full.max_dimension = 256;
  full.has_ai_metadata = true;
  ASSERT_TRUE(upsert_reading_history(*db_, full));
  ReadingHistory stored = load("/c/a.zip");
  ASSERT_TRUE(stored.last_read_at.has_value());
  // The store sets the reading time itself. Copying it into the expected record allows one
  // comparison to cover all the fields.
  full.last_read_at = stored.last_read_at;
  EXPECT_EQ(stored, full);

  // The second record carries none of the optional fields. The page moves from 2 to 9, while each
  // absent field leaves the stored value as it was.
  ASSERT_TRUE(upsert_reading_history(*db_, record("/c/a.zip", 9)));
  ReadingHistory kept = load("/c/a.zip");
  EXPECT_EQ(kept.last_page, 9u);
  EXPECT_EQ(kept.spread_offset, full.spread_offset);
  EXPECT_EQ(kept.sort_by, "name_asc");
  EXPECT_EQ(kept.filter_extensions, full.filter_extensions);
  EXPECT_EQ(kept.max_dimension, 256u);
  EXPECT_EQ(kept.has_ai_metadata, true);
}

TEST_F(ReadingHistoryTest, AViewStateSaveReplacesTheViewAndKeepsThePosition) {
  ReadingHistory full = record("/c/a.zip", 7);
  full.spread_offset = ComicSpreadOffset{1, {"zip:1.jpg"}, false, {}};
  full.sort_by = "date_asc";
  full.max_dimension = 128;
  ASSERT_TRUE(upsert_reading_history(*db_, full));
  // Here nullopt clears the stored value, the opposite of an absent field in a history save. The
  // arguments after the key are the subfolder, the sort order, the extension filter and the size
  // limit.
  ASSERT_TRUE(
      upsert_archive_view_state(*db_, "/c/a.zip", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  ReadingHistory cleared = load("/c/a.zip");
  EXPECT_EQ(cleared.sort_by, std::nullopt);
  EXPECT_EQ(cleared.max_dimension, std::nullopt);
  EXPECT_EQ(cleared.last_page, 7u);
  EXPECT_EQ(cleared.reading_direction, "left_to_right");
  EXPECT_EQ(cleared.spread_offset, full.spread_offset);

  // A new key gets the defaults for what the view state does not carry.
  ASSERT_TRUE(upsert_archive_view_state(*db_, "/c/new.zip|sub", std::string("sub"), std::string("name_asc"),
                                        std::vector<std::string>{"jpg", "png"}, 512u));
  ReadingHistory fresh = load("/c/new.zip|sub");
  EXPECT_EQ(fresh.last_page, 0u);
  EXPECT_EQ(fresh.total_pages, 0u);
  EXPECT_EQ(fresh.progress_percent, 0.0f);
  EXPECT_EQ(fresh.reading_direction, "right_to_left");
  EXPECT_EQ(fresh.spread_offset, ComicSpreadOffset{});
  EXPECT_EQ(fresh.filter_extensions, (std::vector<std::string>{"jpg", "png"}));
  EXPECT_EQ(fresh.max_dimension, 512u);
}

TEST_F(ReadingHistoryTest, OffsetsAloneCreateADefaultRowAndChangeNothingElse) {
  ComicSpreadOffset offset;
  offset.blank_before = {"zip:a/2.jpg"};
  // This key has no field of its own and must survive the way through the column, as the raw text
  // at the end of the test confirms.
  offset.other.insert_or_assign("outer_cover", json::Value(true));
  ASSERT_TRUE(save_spread_offset(*db_, "gallery", offset));
  ReadingHistory list = load("gallery");
  EXPECT_EQ(list.spread_offset, offset);
  EXPECT_EQ(list.reading_direction, "right_to_left");

  // An existing row changes only its offsets, its reading time included.
  ASSERT_TRUE(upsert_reading_history(*db_, record("/c/a.zip", 5)));
  // A fixed old time makes an unwanted refresh visible. With the time of the save just made, a
  // refresh within the same second would go unnoticed.
  test::exec_sql(*db_, "UPDATE archive_reading_history SET last_read_at = '2001-02-03 04:05:06'");
  ASSERT_TRUE(save_spread_offset(*db_, "/c/a.zip", offset));
  ReadingHistory book = load("/c/a.zip");
  EXPECT_EQ(book.spread_offset, offset);
  EXPECT_EQ(book.last_page, 5u);
  EXPECT_EQ(book.last_read_at, "2001-02-03 04:05:06");
  // The connection is locked only after the last store call, since the guard holds it to the end
  // of the test.
  auto conn = db_->conn().lock();
  EXPECT_EQ(
      test::column_texts(*conn,
                         "SELECT spread_offset FROM archive_reading_history WHERE archive_path = 'gallery'"),
      Rows{R"({"version":1,"blank_before":["zip:a/2.jpg"],"blank_before_first":false,"outer_cover":true})"});
}

TEST_F(ReadingHistoryTest, DeletingAnArchiveTakesItsFolderRowsAndNoOtherArchive) {
  // Folder rows have the archive's path, a '|' and the folder as their key. "/c/a.zip2" and its
  // folder row begin with the deleted path too, but not with the path and its separator, so a
  // plain prefix match would wrongly take them.
  for (const char* key :
       {"/c/a.zip", "/c/a.zip|vol1", "/c/a.zip|/", "/c/a.zip2", "/c/ab.zip", "/c/a.zip2|vol1"})
    ASSERT_TRUE(upsert_reading_history(*db_, record(key)));
  ASSERT_TRUE(delete_reading_history_rows(*db_, "/c/a.zip"));
  EXPECT_EQ(keys(), (Rows{"/c/a.zip2", "/c/a.zip2|vol1", "/c/ab.zip"}));
  ASSERT_TRUE(delete_all_reading_history(*db_));
  EXPECT_EQ(keys(), Rows{});
}

TEST_F(ReadingHistoryTest, ARowWithDamagedOffsetsIsLeftOutOfTheListOnly) {
  for (const char* key : {"/c/a.zip", "/c/b.zip", "/c/c.zip"})
    ASSERT_TRUE(upsert_reading_history(*db_, record(key)));
  // Distinct times fix the expected order, because rows saved within one second could tie. The
  // damaged offsets are valid JSON that lacks the required blank_before, so the failure comes from
  // the reading rules and not from the JSON syntax.
  test::exec_sql(
      *db_,
      "UPDATE archive_reading_history SET last_read_at = CASE archive_path WHEN '/c/a.zip' THEN "
      "'2020-01-01 00:00:00' WHEN '/c/b.zip' THEN '2021-01-01 00:00:00' ELSE '2022-01-01 00:00:00' END;"
      "UPDATE archive_reading_history SET spread_offset = '{\"version\":1}' WHERE archive_path = '/c/b.zip'");
  Result<std::vector<ReadingHistory>> rows = list_reading_history(*db_);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].archive_path, "/c/c.zip");  // newest first
  EXPECT_EQ((*rows)[1].archive_path, "/c/a.zip");

  // Asking for the damaged row by its key reports the error, whereas the list skips the row and
  // still succeeds.
  Result<std::optional<ReadingHistory>> damaged = load_reading_history(*db_, "/c/b.zip");
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().find("Conversion error"), std::string::npos) << damaged.error();
  EXPECT_NE(damaged.error().find("missing field `blank_before`"), std::string::npos) << damaged.error();

  // Offsets of another storage class fail with the column-type error (a number would be made text by the
  // column's affinity; a blob is not).
  test::exec_sql(
      *db_, "UPDATE archive_reading_history SET spread_offset = x'7b7d' WHERE archive_path = '/c/a.zip'");
  EXPECT_NE(load_reading_history(*db_, "/c/a.zip").error().find("invalid column type"), std::string::npos);
  // The rows for a.zip and b.zip are both damaged by now, which leaves c.zip.
  EXPECT_EQ(list_reading_history(*db_)->size(), 1u);
}

// A damaged filter costs only the filter, while damaged offsets make the load of the row fail. The
// first value is no JSON at all and the second is an array with a number in it.
TEST_F(ReadingHistoryTest, AStoredFilterThatIsNoListOfTextsReadsAsAbsent) {
  ASSERT_TRUE(upsert_reading_history(*db_, record("/c/a.zip")));
  for (const char* stored : {"'png'", "'[\"png\",1]'"}) {
    test::exec_sql(*db_, std::string("UPDATE archive_reading_history SET filter_extensions = ") + stored);
    EXPECT_EQ(load("/c/a.zip").filter_extensions, std::nullopt) << stored;
  }
}

TEST_F(ReadingHistoryTest, ARowIsLinkedToItsArchiveRecordAndLearnsWhetherItHasMetadataOnceComplete) {
  // The record's path has a capital letter and its path_key has none. The analysis starts
  // incomplete although one of its entries already has has_ai set.
  test::exec_sql(
      *db_,
      "INSERT INTO archive_analysis (fingerprint, parser_version, epoch, expected_entries, complete) "
      "VALUES ('f1', 1, 0, '[]', 0);"
      "INSERT INTO archive_records (id, path, path_key, fingerprint, file_size, source_version) "
      "VALUES (7, '/c/A.zip', '/c/a.zip', 'f1', 10, -1);"
      "INSERT INTO archive_entry_analysis (fingerprint, entry_name, result_blob, has_ai) "
      "VALUES ('f1', 'p.png', x'00', 1);");
  ASSERT_TRUE(upsert_reading_history(*db_, record("/c/A.zip")));
  ASSERT_TRUE(upsert_archive_view_state(*db_, "/c/a.zip|sub", std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt));
  ASSERT_TRUE(save_spread_offset(*db_, "/c/other.zip", ComicSpreadOffset{}));
  auto conn = db_->conn().lock();
  const std::string links =
      "SELECT archive_path || ' ' || coalesce(archive_record_id, '-') || ' ' || coalesce(has_ai_metadata, "
      "'-') "
      "FROM archive_reading_history ORDER BY archive_path";
  // A '-' stands for NULL. Both spellings reach record 7, so neither letter case nor the folder
  // part of the key prevents the link. The metadata flag stays NULL while the analysis is
  // incomplete, even with an entry that would answer yes.
  EXPECT_EQ(test::column_texts(*conn, links), (Rows{"/c/A.zip 7 -", "/c/a.zip|sub 7 -", "/c/other.zip - -"}));
  // The calls below reach the same connection through the database, so the lock must be given up
  // first.
  conn.unlock();

  test::exec_sql(*db_, "UPDATE archive_analysis SET complete = 1");
  // The flag is looked up when a row is saved, hence the second save after the analysis is marked
  // complete.
  ASSERT_TRUE(upsert_reading_history(*db_, record("/c/A.zip")));
  EXPECT_EQ(load("/c/A.zip").has_ai_metadata, true);
}

// The fixture database holds the column in its old form, so the migration has to run before the
// first load. One row becomes blank_before_first = true with no pages listed, the other the
// default offsets.
TEST(ReadingHistoryMigration, LegacyIntegerOffsetsReadAsTheirJsonForm) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "lorvane.db";
  test::build_database(file, test::fixture_sql("version0.sql"));
  std::shared_ptr<Database> db = test::open_catalog(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(migrate_catalog(*db));
  Result<std::optional<ReadingHistory>> book = load_reading_history(*db, "/comics/book.zip");
  ASSERT_TRUE(book.ok()) << book.error();
  ASSERT_TRUE(book->has_value());
  EXPECT_EQ((*book)->spread_offset, (ComicSpreadOffset{1, {}, true, {}}));
  EXPECT_EQ((*load_reading_history(*db, "/comics/other.zip"))->spread_offset, ComicSpreadOffset{});
}

}  // namespace
}  // namespace lorvane::catalog
