// Tests of the item lookups: whole items, single paths, paths of many ids, and text rows.
#include "catalog/lookups.h"

#include <gtest/gtest.h>

#include <functional>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

// Seeds a fresh catalog file with one item per test, then compares what the lookup functions
// return with exact records, paths and error texts. Tests write through the connection behind
// conn(), while lookup_item_path reads through reader(), so a write in progress and a poisoned
// reader can be staged apart. Row data goes in as raw SQL, so that values the normal writers might
// not produce can reach the column conversions too. The later tests cover lists of ids, which are
// queried in chunks, and the helper that collects a text column from a prepared statement.
constexpr const char* kId = "ba3a488a85a2267045f13d0ebc041be5";

// gtest builds a new fixture object for each test, so changes made by one test do not reach the
// next. dir_ is declared before db_ and therefore outlives it: members are destroyed in reverse
// order.
class LookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_catalog(dir_ / "lorvane.db");
    ASSERT_TRUE(db_);
    // Directory 2 is the root and starts without items; tests move the item there to check how
    // paths are joined. The negative created_at shows that times are signed. The archive columns
    // are left out and must read back as absent.
    exec(std::string(
             "INSERT INTO directories (id, path) VALUES (1, '/photos'), (2, '/');"
             "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
             "modified_at, width, height, duration_seconds, has_metadata, is_favorite, rating) VALUES ('") +
         kId + "', 1, 'Cat.PNG', 'PNG', 'image', 1234, -5, 99, 640, 480, 2.5, 3, 1, 4);");
  }
  // The guard is released on return, so a test can lock the connection again afterwards. A failed
  // ASSERT_TRUE in here leaves just this helper; the calling test goes on with the failure
  // recorded.
  void exec(const std::string& sql) {
    auto conn = db_->conn().lock();
    Status done = conn->execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }
  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(LookupsTest, GetItemByIdBuildsTheWholeRecord) {
  Result<std::optional<MediaItem>> found = get_item_by_id(*db_, kId);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  MediaItem expected;
  expected.id = kId;
  // The items row holds no full path: it is put together from the directory's path and the file
  // name.
  expected.path = "/photos/Cat.PNG";
  expected.file_name = "Cat.PNG";
  expected.directory = "/photos";
  expected.directory_id = 1;
  expected.extension = "PNG";
  expected.media_type = MediaType::Image;
  expected.file_size = 1234;
  expected.created_at = -5;
  expected.modified_at = 99;
  expected.width = 640;
  expected.height = 480;
  expected.duration_seconds = 2.5;
  expected.has_metadata = 3;
  expected.is_favorite = true;
  expected.rating = 4;
  // The comparison takes the whole record, so the fields not set above (metadata and the archive
  // fields) must come back with their default values.
  EXPECT_EQ(**found, expected);

  // Ids are stored in lower case: the same digits in capitals find nothing.
  Result<std::optional<MediaItem>> upper = get_item_by_id(*db_, "BA3A488A85A2267045F13D0EBC041BE5");
  ASSERT_TRUE(upper);
  EXPECT_FALSE(upper->has_value());
}

// One row is changed by one UPDATE per case and then read back. The cases fix which odd values are
// converted, which become absent and which make the whole lookup fail.
TEST_F(LookupsTest, ColumnConversions) {
  struct Case {
    std::string set;    // assignments of an UPDATE of the item
    std::string error;  // empty: the lookup succeeds and `check` holds
    // Left null in the error cases, where it is not called.
    std::function<bool(const MediaItem&)> check;
  };
  // Indexes in the messages count the selected columns from 0, so width is 8 and item_count 15.
  // Width takes 32 unsigned bits: 4294967295 fits and 4294967296 does not. has_metadata 258 is 256
  // + 2 and reads as 2, yet a value beyond 32 bits is refused. A file_size of -1 keeps its 64 bits
  // and reads as 18446744073709551615. For is_favorite, 1 means true and 2 does not.
  const std::vector<Case> cases = {
      {"width = NULL, height = NULL, duration_seconds = NULL", "",
       [](const MediaItem& m) { return !m.width && !m.height && !m.duration_seconds; }},
      {"width = 4294967295", "", [](const MediaItem& m) { return m.width == 4294967295u; }},
      {"width = 4294967296", "integer 4294967296 out of range at index 8", nullptr},
      {"height = -1", "integer -1 out of range at index 9", nullptr},
      {"width = '640'", "", [](const MediaItem& m) { return m.width == 640u; }},  // INTEGER affinity
      {"width = 'wide'", "invalid column type Text at index 8 (width), expected Integer", nullptr},
      {"duration_seconds = 7", "", [](const MediaItem& m) { return m.duration_seconds == 7.0; }},
      {"duration_seconds = x'00'", "invalid column type Blob at index 10 (duration_seconds), expected Real",
       nullptr},
      {"rating = 300", "integer 300 out of range at index 13", nullptr},
      {"has_metadata = 258", "", [](const MediaItem& m) { return m.has_metadata == 2; }},  // low 8 bits
      {"has_metadata = 4294967296", "integer 4294967296 out of range at index 11", nullptr},
      {"is_favorite = 2", "", [](const MediaItem& m) { return !m.is_favorite; }},
      {"file_size = -1", "", [](const MediaItem& m) { return m.file_size == 18446744073709551615u; }},
      {"media_type = 'ZIP', archive_cover_type = 'Video', item_count = 12", "",
       [](const MediaItem& m) {
         // Both type columns ignore case, and 'ZIP' counts as an archive. The paths inside an
         // archive stay absent, because a row in items describes the archive file itself.
         return m.media_type == MediaType::Archive && m.archive_cover_type == MediaType::Video &&
                m.item_count == 12u && !m.archive_path && !m.archive_entry && !m.metadata;
       }},
      {"media_type = 'Image'", "", [](const MediaItem& m) { return m.media_type == MediaType::Image; }},
      {"media_type = ''", "", [](const MediaItem& m) { return m.media_type == MediaType::Other; }},
      {"media_type = 'movie'", "", [](const MediaItem& m) { return m.media_type == MediaType::Other; }},
      {"archive_cover_type = x'00'",
       "invalid column type Blob at index 14 (archive_cover_type), expected Text", nullptr},
      {"item_count = 1.5", "invalid column type Real at index 15 (item_count), expected Integer", nullptr},
  };
  for (const Case& c : cases) {
    // A catalog of its own per case, since a value left by an earlier case could fail the next
    // lookup first and hide the result under test.
    test::TempDir dir;
    std::shared_ptr<Database> db = test::open_catalog(dir / "lorvane.db");
    ASSERT_TRUE(db);
    {
      auto conn = db->conn().lock();
      // The UPDATE needs no WHERE, as the table holds the single row 'x'. The case text ends the
      // batch, so it can be a list of several assignments.
      ASSERT_TRUE(conn->execute_batch(
          "INSERT INTO directories (id, path) VALUES (1, '/p');"
          "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
          "modified_at, width, height) VALUES ('x', 1, 'a.png', 'png', 'image', 1, 1, 1, 2, 2);"
          "UPDATE items SET " +
          c.set));
    }
    Result<std::optional<MediaItem>> item = get_item_by_id(*db, "x");
    if (c.error.empty()) {
      ASSERT_TRUE(item) << c.set << ": " << item.error();
      ASSERT_TRUE(item->has_value()) << c.set;
      EXPECT_TRUE(c.check(**item)) << c.set;
    } else {
      ASSERT_FALSE(item) << c.set;
      EXPECT_EQ(item.error(), c.error) << c.set;
      // The path lookup reads only the path columns and still answers.
      EXPECT_EQ(lookup_item_path(*db, "x"), "/p/a.png") << c.set;
    }
  }
}

// This lookup returns an optional without an error text, so a missing id and a failed read look
// the same to the caller.
TEST_F(LookupsTest, LookupItemPathReadsEveryFailureAsNotFound) {
  EXPECT_EQ(lookup_item_path(*db_, kId), "/photos/Cat.PNG");
  EXPECT_EQ(lookup_item_path(*db_, "missing"), std::nullopt);
  exec("UPDATE items SET directory_id = 2");
  EXPECT_EQ(lookup_item_path(*db_, kId), "/Cat.PNG");  // the root joins without a second separator

  // Poisoning the reader makes its lock fail, although the row is still there. It comes last
  // because the lookups above need the reader working.
  test::poison(db_->reader());
  EXPECT_EQ(lookup_item_path(*db_, kId), std::nullopt);
}

TEST_F(LookupsTest, ReadsAnswerTheLastCommitWhileAWriteIsUnderWay) {
  // This guard is held to the end of the test, so both lookups below run while the writer is
  // locked.
  auto writer = db_->conn().lock();
  Result<Transaction> tx = Transaction::begin(*writer);
  ASSERT_TRUE(tx) << tx.error();
  ASSERT_TRUE(writer->execute_batch("UPDATE items SET directory_id = 2"));
  // The writer's lock is held and its change not committed: the read neither waits nor sees it.
  EXPECT_EQ(lookup_item_path(*db_, kId), "/photos/Cat.PNG");
  // The commit alone makes the change visible; the writer's lock is still held at the next lookup.
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(lookup_item_path(*db_, kId), "/Cat.PNG");
}

// The list has 1001 different ids and one repeat, 1002 in all, which makes chunks of 500, 500 and
// 2.
TEST_F(LookupsTest, ItemPathsForIdsQueriesAtMostFiveHundredIdsAtATime) {
  std::string insert =
      "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, "
      "created_at, modified_at) VALUES ";
  std::vector<std::string> ids;
  for (int n = 0; n < 1001; ++n) {
    std::string id = "id" + std::to_string(n);
    ids.push_back(id);
    // Rows exist for n = 0, 250, 500, 750 and 1000, so all three chunks find something. The other
    // 996 ids are unknown and must be missing from the result without causing an error.
    if (n % 250 == 0)
      insert += "('" + id + "', 1, 'f" + std::to_string(n) + ".png', 'png', 'image', 1, 1, 1),";
  }
  // Turns the comma after the last row into the end of the statement.
  insert.back() = ';';
  exec(insert);
  ids.push_back("id0");  // a duplicate gives one entry
  {
    // A statement with more than 500 placeholders now fails, so only chunks of 500 can pass.
    auto conn = db_->conn().lock();
    sqlite3_limit(conn->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 500);
  }
  Result<std::unordered_map<std::string, std::string>> paths = item_paths_for_ids(*db_, ids);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths, (std::unordered_map<std::string, std::string>{{"id0", "/photos/f0.png"},
                                                                  {"id250", "/photos/f250.png"},
                                                                  {"id500", "/photos/f500.png"},
                                                                  {"id750", "/photos/f750.png"},
                                                                  {"id1000", "/photos/f1000.png"}}));
}

TEST_F(LookupsTest, ItemPathsForNoIdsRunsNoStatement) {
  // With foreign keys on, SQLite deletes the rows before it drops a table, and references to them
  // could stop the drop.
  exec("PRAGMA foreign_keys = OFF; DROP TABLE items;");
  // The table is gone, so success here means that no statement touching it was prepared. The call
  // with one id below shows that such a statement would fail.
  Result<std::unordered_map<std::string, std::string>> none = item_paths_for_ids(*db_, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  Result<std::unordered_map<std::string, std::string>> one = item_paths_for_ids(*db_, {kId});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "no such table: items");
}

TEST_F(LookupsTest, StringColumnRowsStopsAtTheFirstValueThatIsNoText) {
  // Declared before the statements, so they are destroyed while the connection is still locked.
  auto conn = db_->conn().lock();
  Result<Statement> texts = conn->prepare("SELECT column1 FROM (VALUES ('b'), ('a'), ('c'))");
  ASSERT_TRUE(texts);
  // The order b, a, c shows that rows are kept as the statement yields them, without sorting.
  EXPECT_EQ(*string_column_rows(*texts), (std::vector<std::string>{"b", "a", "c"}));
  Result<Statement> with_null = conn->prepare("SELECT column1 FROM (VALUES ('b'), (NULL), ('c'))");
  ASSERT_TRUE(with_null);
  // The 'b' read before the NULL is not handed back: the result is either all rows or an error.
  Result<std::vector<std::string>> rows = string_column_rows(*with_null);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "invalid column type Null at index 0 (column1), expected Text");
}

}  // namespace
}  // namespace lorvane::catalog
