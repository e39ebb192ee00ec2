// The analysis of archive entries on a real catalog: parsed once and then served from the store (parses
// counted at the gate), either separator, completion and the reading history, forced re-parses, and
// archives or identities that went stale before the result was stored.
#include "archive/entry_analysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/record_upkeep.h"
#include "archive/sessions.h"
#include "archive/snapshots.h"
#include "archive/support/zip_writer.h"
#include "catalog/database.h"
#include "catalog/raw_blobs.h"
#include "catalog/support/catalog_fixture.h"
#include "support/failure_records.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::write_zip;

std::string generated_png(std::string_view prompt, int seed) {
  fixtures::PngBuilder png;
  png.ihdr(640, 480)
      .text("parameters", std::string(prompt) + "\nSteps: 20, Sampler: Euler, Seed: " + std::to_string(seed) +
                              ", Model: dream")
      .idat(16)
      .iend();
  return png.bytes();
}

std::uint64_t parses() {
  return zip_job_counts().admitted;
}

class EntryAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<catalog::Database>> db = catalog::open_catalog_db(dir_ / "lorvane.db");
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = *db;
    zip_ = (dir_ / "gen.zip").string();
    write_zip(zip_, {{"dir/a.png", generated_png("a cat", 7)},
                     {"b.png", generated_png("a dog", 8)},
                     {"notes.txt", "plain words"}});
  }
  void TearDown() override { invalidate_archive_cache(std::nullopt); }

  EntrySnapshot analysed(const std::string& name,
                         const std::optional<ArchiveIdentity>& identity = std::nullopt) {
    Result<EntrySnapshot> snapshot = analyze_archive_entry(*db_, zip_, name, identity);
    EXPECT_TRUE(snapshot.ok()) << name << ": " << (snapshot.ok() ? "" : snapshot.error());
    return snapshot.ok() ? *snapshot : EntrySnapshot{};
  }

  std::vector<std::string> texts(const std::string& sql) {
    return test::column_texts(*db_->conn().lock_or_exit(), sql);
  }

  void exec(const std::string& sql) {
    ASSERT_TRUE(db_->conn().lock_or_exit()->execute_batch(sql).ok()) << sql;
  }

  test::TempDir dir_;
  std::shared_ptr<catalog::Database> db_;
  std::string zip_;
};

TEST_F(EntryAnalysisTest, TheFirstRequestParsesAndStoresAndLaterOnesAreServedFromTheStore) {
  const std::uint64_t before = parses();
  const EntrySnapshot first = analysed("dir/a.png");
  EXPECT_EQ(parses(), before + 1);
  ASSERT_TRUE(first.metadata.has_value());
  EXPECT_EQ(first.metadata->positive_prompt, "a cat");
  EXPECT_EQ(first.metadata->seed, 7);
  EXPECT_EQ(first.dimensions, MediaDimensions::of(640, 480));
  EXPECT_EQ(texts("SELECT entry_name||' '||has_ai FROM archive_entry_analysis WHERE result_blob IS NOT NULL"),
            std::vector<std::string>{"dir/a.png 1"});

  // No session left to remember the parse: the answer comes from the catalog, under either separator.
  invalidate_archive_cache(std::nullopt);
  EXPECT_EQ(analysed("dir/a.png"), first);
  EXPECT_EQ(analysed("dir\\a.png"), first);
  EXPECT_EQ(parses(), before + 1);

  // A forced re-parse makes it pending again, so the next request parses.
  ASSERT_TRUE(invalidate_archive_analyses(*db_).ok());
  EXPECT_EQ(texts("SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NOT NULL"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(analysed("dir/a.png"), first);
  EXPECT_EQ(parses(), before + 2);
}

// A stored result that no longer reads is a miss: the entry is parsed again, answered as it is, and the
// new result stored over the damaged one.
TEST_F(EntryAnalysisTest, AStoredResultThatDoesNotDecodeIsParsedAgainAndStoredOverIt) {
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"a broken zstd frame", "X'28B52FFD0000FFFF'"},
      {"text that is not the pair", "CAST('{\"seed\":1}' AS BLOB)"},
  };
  const EntrySnapshot first = analysed("dir/a.png");
  ASSERT_TRUE(first.metadata.has_value());
  for (const auto& [name, blob] : damages) {
    SCOPED_TRACE(name);
    exec("UPDATE archive_entry_analysis SET result_blob=" + blob + " WHERE entry_name='dir/a.png';");
    invalidate_archive_cache(std::nullopt);
    test::FailureRecords told;
    const std::uint64_t before = parses();
    EXPECT_EQ(analysed("dir/a.png"), first);
    EXPECT_EQ(parses(), before + 1);
    EXPECT_EQ(told.of("archive_analysis").size(), 1u);
    // Stored again: the next request is served from the store.
    invalidate_archive_cache(std::nullopt);
    EXPECT_EQ(analysed("dir/a.png"), first);
    EXPECT_EQ(parses(), before + 1);
  }
}

TEST_F(EntryAnalysisTest, AnEntryWithNothingFoundIsStoredAsTheCompressedEmptyPair) {
  const EntrySnapshot nothing = analysed("notes.txt");
  EXPECT_FALSE(nothing.metadata.has_value());
  EXPECT_FALSE(nothing.dimensions.is_found());
  auto conn = db_->conn().lock_or_exit();
  Result<catalog::Statement> row =
      conn->prepare("SELECT result_blob,has_ai FROM archive_entry_analysis WHERE entry_name='notes.txt'");
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(row->step().value_or(false));
  const std::string blob(row->column_bytes(0));
  EXPECT_TRUE(catalog::has_zstd_magic(blob));
  EXPECT_EQ(catalog::decode_raw_blob(blob), std::optional<std::string>("[null,null]"));
  EXPECT_EQ(row->get<std::int64_t>(1).value_or(-1), 0);
}

TEST_F(EntryAnalysisTest, TheLastPendingEntryCompletesTheContentAndTellsEveryLinkedHistoryRow) {
  const std::string copy = (dir_ / "copy.zip").string();
  fs::copy_file(zip_, copy);
  exec("INSERT INTO archive_reading_history(archive_path) VALUES('" + zip_ + "'),('" + copy + "|vol1');");
  ASSERT_TRUE(register_archive(*db_, copy).ok());
  analysed("dir/a.png");
  analysed("b.png");
  EXPECT_EQ(texts("SELECT complete FROM archive_analysis"), std::vector<std::string>{"0"});
  EXPECT_EQ(texts("SELECT ifnull(has_ai_metadata,'NULL') FROM archive_reading_history ORDER BY archive_path"),
            (std::vector<std::string>{"NULL", "NULL"}));
  analysed("notes.txt");
  EXPECT_EQ(texts("SELECT complete FROM archive_analysis"), std::vector<std::string>{"1"});
  EXPECT_EQ(texts("SELECT ifnull(has_ai_metadata,'NULL') FROM archive_reading_history ORDER BY archive_path"),
            (std::vector<std::string>{"1", "1"}));
}

TEST_F(EntryAnalysisTest, CompletenessIsWrittenOnlyWhenItChanges) {
  ASSERT_TRUE(register_archive(*db_, zip_).ok());
  // Rewriting the row copies its list of expected entries, so every write of it is counted.
  exec(
      "CREATE TABLE complete_writes(change TEXT);"
      "CREATE TRIGGER count_complete_writes AFTER UPDATE OF complete ON archive_analysis BEGIN "
      "INSERT INTO complete_writes VALUES(old.complete||'>'||new.complete); END;");
  for (const char* name : {"dir/a.png", "b.png", "notes.txt"}) analysed(name);
  EXPECT_EQ(texts("SELECT change FROM complete_writes"), std::vector<std::string>{"0>1"});
  EXPECT_EQ(texts("SELECT complete FROM archive_analysis"), std::vector<std::string>{"1"});
}

TEST_F(EntryAnalysisTest, AStaleIdentityStoresNothing) {
  Result<ArchiveIdentity> identity = register_archive(*db_, zip_);
  ASSERT_TRUE(identity.ok()) << identity.error();

  // The stored analyses were invalidated after the identity was handed out.
  ASSERT_TRUE(invalidate_archive_analyses(*db_).ok());
  EXPECT_EQ(analyze_archive_entry(*db_, zip_, "b.png", *identity).error(),
            "ZIP analysis invalidated during detail restore");

  // The archive was rewritten after its registration.
  Result<ArchiveIdentity> fresh = register_archive(*db_, zip_);
  ASSERT_TRUE(fresh.ok());
  zip_writer::touch(zip_);
  EXPECT_EQ(analyze_archive_entry(*db_, zip_, "b.png", *fresh).error(), "ZIP changed before parsing");

  // An entry that is not in the archive.
  Result<ArchiveIdentity> current = register_archive(*db_, zip_);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(analyze_archive_entry(*db_, zip_, "none.png", *current).error(),
            "Entry 'none.png' not found in zip archive");
  EXPECT_EQ(texts("SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NOT NULL"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace lorvane::archive
