// Tests of the watcher writer: records trusted as they are, metadata rows following the record, rows kept
// for the user, letter-case variants sharing an id, both connection modes and the all-or-nothing batch.
#include "catalog/watcher_writer.h"

#include <gtest/gtest.h>

#include "catalog/analysis_writer.h"
#include "catalog/raw_blobs.h"
#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

// Checks the rows that upsert_items_with_metadata leaves behind for batches of watcher records.
// Tests build records with parsed, send them through write and compare the items row with row()
// and the dependent rows with rows_of. Writing the same name again gives the same id, which is how
// the update cases reach an existing row. Each test starts from the fresh catalog that CatalogTest
// opens.
class WatcherWriter : public CatalogTest {
 protected:
  void write(const std::vector<MediaItem>& records) {
    Status written = upsert_items_with_metadata(db(), records);
    ASSERT_TRUE(written) << written.error();
  }
  // A record as the watcher builds it for a parsed file.
  static MediaItem parsed(const std::string& name, std::optional<AiMetadata> metadata) {
    MediaItem record = scan_record("/watched", name);
    record.width = 100;
    record.height = 200;
    // The level follows from the metadata passed in: with a record it is the stored level, without
    // one it says that parsing found nothing.
    record.has_metadata = metadata ? kMetadataStored : kParsedWithoutMetadata;
    record.metadata = std::move(metadata);
    return record;
  }
  // Gives three counts side by side, for metadata, metadata_raw and full-text rows: "111" is one
  // of each, "000" none, and a duplicated row would show as a 2.
  std::string rows_of(const std::string& id) {
    // One guard serves the three counts. Calling conn() again while it is held would ask for a
    // lock this thread already has.
    auto c = conn();
    auto n = [&](const std::string& table) {
      return std::to_string(count_of(*c, "SELECT count(*) FROM " + table + " WHERE item_id = '" + id + "'"));
    };
    return n("metadata") + n("metadata_raw") + std::to_string(fts_row_count(*c, id));
  }
};

TEST_F(WatcherWriter, AnEmptyBatchTakesNoLock) {
  // The empty batch has to succeed even with the connection's mutex poisoned. The poison is
  // cleared afterwards so that it does not outlive the check.
  test::poison(db().conn());
  EXPECT_TRUE(upsert_items_with_metadata(db(), {}));
  db().conn().clear_poison();
}

TEST_F(WatcherWriter, ANewFileWithMetadataGetsEveryRowOnce) {
  AiMetadata metadata = sample_metadata("new");
  // Without either raw text a metadata_raw row is still expected, holding two nulls, so the counts
  // stay at "111".
  metadata.raw_workflow_json.reset();
  metadata.raw_parameters_text.reset();
  MediaItem record = parsed("new.png", metadata);
  write({record});
  auto row = this->row(record.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->width + "x" + row->height + " " + row->has_metadata, "100x200 3");
  EXPECT_EQ(rows_of(record.id), "111");
  EXPECT_EQ(column_texts(*conn(),
                         "SELECT coalesce(raw_workflow_json, 'NULL') || coalesce(raw_parameters_text, "
                         "'NULL') FROM metadata_raw"),
            std::vector<std::string>{"NULLNULL"});
  // The tags are indexed as one text joined by spaces: "tag one" and "two" become "tag one two".
  EXPECT_EQ(column_texts(*conn(), "SELECT file_name || '|' || tags FROM items_fts"),
            std::vector<std::string>{"new.png|tag one two"});
}

TEST_F(WatcherWriter, TheRecordsAnalysisReplacesTheRowsButTheUsersValuesStay) {
  MediaItem record = parsed("kept.png", sample_metadata("old"));
  write({record});
  set_columns(record.id, "is_favorite = 1, rating = 5");

  // The same folder and name give the same id, so this write meets the stored row instead of
  // adding one.
  MediaItem modified = parsed("kept.png", sample_metadata("new"));
  modified.created_at = 42;
  modified.file_size = 1234;
  modified.width = 300;
  modified.duration_seconds = 1.5;
  modified.extension = "PNG";
  write({modified});
  auto row = this->row(record.id);
  ASSERT_TRUE(row);
  // "15" is the favourite flag 1 followed by the rating 5. The creation time keeps the 1600000000
  // of the first write although the second record says 42.
  EXPECT_EQ(row->is_favorite + row->rating + " " + row->created_at, "15 1600000000");
  EXPECT_EQ(row->file_size + " " + row->width + " " + row->duration_seconds + " " + row->extension,
            "1234 300 1.5 PNG");
  EXPECT_EQ(rows_of(record.id), "111");
  EXPECT_EQ(column_texts(*conn(), "SELECT positive_prompt FROM items_fts"),
            std::vector<std::string>{"new positive"});
}

// The record's level decides about old metadata rows when it brings no metadata. Levels that say
// the file was parsed remove them, the two lower ones leave them for a later analysis. Width,
// height and duration are overwritten with null at each of the four levels.
TEST_F(WatcherWriter, MetadataRowsFollowTheRecordsLevelInEitherMode) {
  const struct {
    const char* what;
    std::uint8_t level;
    const char* rows_after;  // metadata, metadata_raw and full-text rows
  } cases[] = {
      {"parsed, nothing found: the old rows go", kParsedWithoutMetadata, "000"},
      {"level 3 without a record: the old rows go", kMetadataStored, "000"},
      {"not parsed yet: the old rows wait for the analysis", kNotAnalysed, "111"},
      {"size known, not parsed: the old rows wait", kSizeKnown, "111"},
  };
  int n = 0;
  for (bool bulk : {false, true}) {
    for (const auto& c : cases) {
      std::string what = std::string(c.what) + (bulk ? ", bulk mode" : "");
      // The counter runs from 0 to 7 over two modes and four cases, so each case has a file name
      // of its own and meets no rows of an earlier one.
      MediaItem record = parsed("level" + std::to_string(n++) + ".png", sample_metadata("m"));
      record.duration_seconds = 3.0;
      write({record});
      MediaItem now = record;
      now.metadata.reset();
      now.has_metadata = c.level;
      now.width.reset();
      now.height.reset();
      now.duration_seconds.reset();
      // The first write ran in normal mode, so the bulk pass also covers rows that were stored
      // before bulk mode began.
      if (bulk) enter_bulk_mode(db());
      write({now});
      if (bulk) end_bulk_mode(db());
      auto row = this->row(record.id);
      ASSERT_TRUE(row) << what;
      EXPECT_EQ(row->has_metadata, std::to_string(c.level)) << what;
      EXPECT_EQ(row->width + row->height + row->duration_seconds, "NULLNULLNULL") << what;
      EXPECT_EQ(rows_of(record.id), c.rows_after) << what;
      // This looks at the whole catalog, so it would also report leftovers of the cases before.
      EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{}) << what;
    }
  }
}

TEST_F(WatcherWriter, NamesDifferingOnlyInLetterCaseShareAnIdAndTheFirstSeenKeepsTheRow) {
  MediaItem first = parsed("Frame.png", sample_metadata("first"));
  MediaItem variant = parsed("FRAME.png", sample_metadata("variant"));
  variant.file_size = 77;
  ASSERT_EQ(first.id, variant.id);
  MediaItem before = parsed("before.png", std::nullopt);
  MediaItem after = parsed("after.png", sample_metadata("after"));
  // The variant stands between other records, so the checks also show that passing over it does
  // not stop the rest of the batch.
  write({before, first, variant, after});

  // The names sort by bytes, which puts the capital F before the small a and b.
  EXPECT_EQ(column_texts(*conn(), "SELECT file_name FROM items ORDER BY file_name"),
            (std::vector<std::string>{"Frame.png", "after.png", "before.png"}));
  // 1000 is the default size of scan_record; the 77 of the variant must not arrive here.
  EXPECT_EQ(row(first.id)->file_size, "1000");
  EXPECT_EQ(rows_of(first.id), "111");
  EXPECT_EQ(column_texts(*conn(), "SELECT positive_prompt FROM metadata WHERE item_id = '" + first.id + "'"),
            std::vector<std::string>{"first positive"});
  EXPECT_EQ(rows_of(after.id), "111");

  // A later batch with only the other spelling, parsed without metadata, takes nothing from the row.
  variant.metadata.reset();
  variant.has_metadata = kParsedWithoutMetadata;
  write({variant});
  EXPECT_EQ(row(first.id)->file_name + " " + row(first.id)->has_metadata, "Frame.png 3");
  EXPECT_EQ(rows_of(first.id), "111");
}

TEST_F(WatcherWriter, OneFailingRecordRollsBackTheWholeBatch) {
  MediaItem kept = parsed("kept.png", sample_metadata("kept"));
  write({kept});
  // RAISE(ABORT) undoes just the failing statement. Changes made earlier in the batch stay unless
  // the writer rolls back its transaction, and that is what this trigger brings out.
  ASSERT_TRUE(
      conn()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.tool_type = 'refused' "
                            "BEGIN SELECT RAISE(ABORT, 'metadata refused'); END"));
  MediaItem changed = kept;
  changed.metadata.reset();
  changed.has_metadata = kParsedWithoutMetadata;
  AiMetadata refused = sample_metadata("r");
  refused.tool_type = "refused";
  // The changed record comes first on purpose of the order: it would drop the stored metadata
  // before the second record fails, so level 3 and "111" afterwards prove the undo.
  Status failed = upsert_items_with_metadata(db(), {changed, parsed("new.png", refused)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "metadata refused");
  EXPECT_EQ(row(kept.id)->has_metadata, "3");
  EXPECT_EQ(rows_of(kept.id), "111");
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items"), 1);
}

}  // namespace
}  // namespace lorvane::catalog
