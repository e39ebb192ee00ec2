// Tests of the analysis writers: levels 1, 2 and 3, sizes, the metadata, raw and full-text rows of parse
// results, repeated ids, uncatalogued ids and the all-or-nothing batch.
#include "catalog/analysis_writer.h"

#include <gtest/gtest.h>

#include "catalog/raw_blobs.h"
#include "catalog/scan_writer.h"
#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

// Runs the analysis writers on catalogued items and reads the tables back to check what they left.
// An item has to be added through the scan writer first, because the analysis writers update items
// rows but never create them. The level in has_metadata becomes 1 after a dimensions pass, 2 after
// a parse without metadata and 3 after a parse with it. Parsed metadata is spread over metadata,
// metadata_raw, items_fts and items_fts_map, and the tests check that these are replaced, removed
// or rolled back together.
constexpr const char* kUnknownId = "ffffffffffffffffffffffffffffffff";

class AnalysisWriter : public CatalogTest {
 protected:
  std::string add(const std::string& name) {
    MediaItem record = scan_record("/pics", name);
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns a string.
    Status written = bulk_upsert_items(db(), {record});
    EXPECT_TRUE(written) << written.error();
    return record.id;
  }
  void parse(const std::vector<ParsedItem>& items) {
    Status stored = store_parse_results(db(), items);
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(stored) << stored.error();
  }
  std::string size_and_level(const std::string& id) {
    auto row = this->row(id);
    return row ? row->width + "x" + row->height + " " + row->has_metadata : "no row";
  }
  // Joins the columns of each matching row into one string, so one comparison covers them all.
  // Nullable columns are shown as 'NULL', since in SQL a single NULL operand would make the whole
  // concatenation NULL.
  std::vector<std::string> metadata_columns(const std::string& id) {
    return column_texts(
        *conn(),
        "SELECT tool_type || '|' || coalesce(positive_prompt, 'NULL') || '|' || "
        "coalesce(negative_prompt, 'NULL') || '|' || coalesce(model_name, 'NULL') || '|' || "
        "loras_json || '|' || coalesce(seed, 'NULL') || '|' || coalesce(steps, 'NULL') || '|' || "
        "coalesce(sampler, 'NULL') || '|' || coalesce(cfg_scale, 'NULL') || '|' || tags_json "
        "FROM metadata WHERE item_id = '" +
            id + "'");
  }
  // Reaches the full-text row through items_fts_map, which ties an item id to a rowid. A full-text
  // row without a map entry is invisible here, which is why some tests also count items_fts
  // directly.
  std::vector<std::string> fts_texts(const std::string& id) {
    return column_texts(*conn(),
                        "SELECT coalesce(f.file_name, 'NULL') || '|' || f.positive_prompt || '|' || "
                        "f.negative_prompt || '|' || f.model_name || '|' || f.tags FROM items_fts_map m "
                        "JOIN items_fts f ON f.rowid = m.rowid WHERE m.item_id = '" +
                            id + "'");
  }
  std::pair<std::optional<std::string>, std::optional<std::string>> raw_texts(const std::string& id) {
    auto c = conn();
    Result<Statement> stmt =
        c->prepare("SELECT raw_workflow_json, raw_parameters_text FROM metadata_raw WHERE item_id = ?1");
    EXPECT_TRUE(stmt);
    if (!stmt || !stmt->bind_all(id)) return {};
    Result<bool> row = stmt->step();
    // A missing row gives the same empty pair as a row without either text, so this result alone
    // does not show whether a row exists.
    if (!row || !*row) return {};
    return {decode_raw_blob(stmt->column_bytes(0)), decode_raw_blob(stmt->column_bytes(1))};
  }
};

TEST_F(AnalysisWriter, EmptyListsTakeNoLock) {
  // Both writers must succeed on the poisoned connection, so an empty list has to return before
  // any work on it.
  test::poison(db().conn());
  EXPECT_TRUE(store_dimensions(db(), {}));
  EXPECT_TRUE(store_parse_results(db(), {}));
  db().conn().clear_poison();
}

TEST_F(AnalysisWriter, LevelsAndSizesFollowTheWriters) {
  const struct {
    const char* what;
    const char* start;  // columns set before
    bool parse;         // store_parse_results, else store_dimensions
    MediaDimensions dimensions;
    bool with_metadata;
    const char* expected;  // width x height and level afterwards
  } cases[] = {
      {"basic pass finds a size", "has_metadata = 0", false, MediaDimensions::of(64, 32), false, "64x32 1"},
      {"basic pass without a size keeps the stored one", "width = 9, height = 8", false, {}, false, "9x8 1"},
      {"basic pass puts a level-3 item back to 1",
       "width = 9, height = 8, has_metadata = 3",
       false,
       {},
       false,
       "9x8 1"},
      {"parse without metadata", "has_metadata = 1", true, MediaDimensions::of(10, 20), false, "10x20 2"},
      {"parse with metadata, no size found",
       "width = 3, height = 4, has_metadata = 1",
       true,
       {},
       true,
       "3x4 3"},
      {"parse with metadata and a size", "has_metadata = 0", true, MediaDimensions::of(1, 2), true, "1x2 3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The running number gives each case its own item, so no case starts from columns that an
    // earlier one wrote.
    std::string id = add("level" + std::to_string(n++) + ".png");
    set_columns(id, c.start);
    if (c.parse) {
      std::optional<AiMetadata> metadata;
      if (c.with_metadata) metadata = sample_metadata("m");
      parse({ParsedItem{id, c.dimensions, metadata}});
    } else {
      // The uncatalogued id travels in the same batch and must neither fail it nor keep the real
      // item from being updated.
      ASSERT_TRUE(store_dimensions(db(), {{id, c.dimensions}, {kUnknownId, c.dimensions}}));
    }
    EXPECT_EQ(size_and_level(id), c.expected) << c.what;
  }
  EXPECT_FALSE(row(kUnknownId)) << "no writer creates items rows";
}

TEST_F(AnalysisWriter, MetadataIsStoredInItsRowsItsBlobsAndOneFullTextRow) {
  std::string id = add("meta.png");
  parse({ParsedItem{id, MediaDimensions::of(512, 768), sample_metadata("cat")}});
  EXPECT_EQ(metadata_columns(id),
            std::vector<std::string>{
                "comfyui|cat positive|cat negative|cat-model|"
                "[{\"name\":\"cat-lora\",\"weight\":0.75}]|-1|30|euler|5.5|[\"tag one\",\"two\"]"});
  EXPECT_EQ(raw_texts(id), std::pair(std::optional<std::string>("{\"workflow\":\"cat\"}"),
                                     std::optional<std::string>("cat parameters")));
  // The full-text row holds the tags as plain words joined by spaces, "tag one two", while the
  // metadata table keeps the JSON list.
  EXPECT_EQ(fts_texts(id),
            std::vector<std::string>{"meta.png|cat positive|cat negative|cat-model|tag one two"});

  // Parsed again: the rows are replaced, and there is still one full-text row.
  AiMetadata again = sample_metadata("dog", {});
  // Without a workflow in the second parse, the stored "cat" workflow must go as well; merging old
  // and new raw texts would leave it behind.
  again.raw_workflow_json.reset();
  parse({ParsedItem{id, {}, again}});
  EXPECT_EQ(fts_texts(id), std::vector<std::string>{"meta.png|dog positive|dog negative|dog-model|"});
  EXPECT_EQ(raw_texts(id),
            std::pair(std::optional<std::string>(), std::optional<std::string>("dog parameters")));
  EXPECT_EQ(metadata_columns(id).at(0).substr(0, 20), "comfyui|dog positive");
  // Counts the whole table, so a leftover first row would show even if its map entry had been
  // replaced.
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts"), 1);
}

TEST_F(AnalysisWriter, AnEmptyRecordIsStillLevelThreeWithEmptyListsAndAnEmptyFullTextRow) {
  std::string id = add("bare.png");
  AiMetadata bare;
  bare.tool_type = "novelai";
  parse({ParsedItem{id, {}, bare}});
  // Absent texts are stored as NULL, but the lora and tag lists as "[]", so their readers get
  // valid JSON.
  EXPECT_EQ(metadata_columns(id),
            std::vector<std::string>{"novelai|NULL|NULL|NULL|[]|NULL|NULL|NULL|NULL|[]"});
  // Here absent texts are empty strings: a NULL in any column but the file name would have made
  // the joined string NULL.
  EXPECT_EQ(fts_texts(id), std::vector<std::string>{"bare.png||||"});
  EXPECT_EQ(raw_texts(id), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  EXPECT_EQ(row(id)->has_metadata, "3");
}

// A file parsed without metadata no longer carries what an earlier parse found: its rows go, so that search
// and the viewer no longer find it by them.
TEST_F(AnalysisWriter, NoMetadataRemovesEarlierRowsAndUncataloguedIdsArePassedOver) {
  std::string id = add("kept.png");
  std::string other = add("other.png");
  parse({ParsedItem{id, {}, sample_metadata("old")}});
  // The uncatalogued record comes first, so the two after it show that passing it over does not
  // end the batch.
  parse({ParsedItem{kUnknownId, {}, sample_metadata("nobody")},
         ParsedItem{id, MediaDimensions::of(7, 7), std::nullopt},
         ParsedItem{other, {}, sample_metadata("other")}});
  EXPECT_EQ(size_and_level(id), "7x7 2");
  EXPECT_EQ(fts_texts(id), std::vector<std::string>{});
  EXPECT_EQ(metadata_columns(id), std::vector<std::string>{});
  EXPECT_EQ(raw_texts(id), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  // No size was ever found for this item, so width and height remain NULL while the level still
  // reaches 3.
  EXPECT_EQ(size_and_level(other), "NULLxNULL 3");
  EXPECT_EQ(fts_texts(other).size(), 1u);
  EXPECT_EQ(
      count_of(*conn(), std::string("SELECT count(*) FROM metadata WHERE item_id = '") + kUnknownId + "'"),
      0);

  // Rows written by a record earlier in the same batch go as well.
  parse({ParsedItem{id, {}, sample_metadata("again")}, ParsedItem{id, {}, std::nullopt}});
  EXPECT_EQ(size_and_level(id), "7x7 2");
  EXPECT_EQ(fts_texts(id), std::vector<std::string>{});
  EXPECT_EQ(metadata_columns(id), std::vector<std::string>{});
  EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{});
}

TEST_F(AnalysisWriter, TheLaterOfTwoRecordsForOneIdWins) {
  std::string id = add("twice.png");
  // An earlier batch gives the id a full-text row, so the next batch has to replace both that row
  // and the one written by its own first record.
  parse({ParsedItem{id, {}, sample_metadata("before")}});
  parse({ParsedItem{id, {}, sample_metadata("first")}, ParsedItem{id, {}, sample_metadata("second")}});
  EXPECT_EQ(fts_texts(id),
            std::vector<std::string>{"twice.png|second positive|second negative|second-model|tag one two"});
  EXPECT_EQ(raw_texts(id).second, "second parameters");
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts"), 1);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts_map"), 1);
}

TEST_F(AnalysisWriter, ExistingFullTextRowsAreFoundAcrossLookupGroups) {
  // More ids than three lookup statements of 500 hold, each with a full-text row from an earlier batch.
  std::vector<MediaItem> records;
  // In groups of 500, 1201 ids fill two groups and leave 201 for a third, so full and partly
  // filled groups are both covered.
  for (int i = 0; i < 1201; ++i) records.push_back(scan_record("/many", "f" + std::to_string(i) + ".png"));
  ASSERT_TRUE(bulk_upsert_items(db(), records));
  std::vector<ParsedItem> batch;
  for (const MediaItem& r : records) batch.push_back(ParsedItem{r.id, {}, sample_metadata("x")});
  parse(batch);
  // Changes the records in place, so the second parse carries the same ids in the same order with
  // new texts.
  for (ParsedItem& item : batch) item.metadata = sample_metadata("y");
  parse(batch);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts"), 1201);
  // Together with the total above, this shows that every row was rewritten: 1201 rows exist and
  // 1201 hold the new text.
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts WHERE positive_prompt = 'y positive'"), 1201);
  EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{});
  // Parsed again without metadata: the earlier rows of every one of them are found and go.
  for (ParsedItem& item : batch) item.metadata.reset();
  parse(batch);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts"), 0);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM metadata"), 0);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM metadata_raw"), 0);
}

TEST_F(AnalysisWriter, OneFailingMetadataWriteRollsBackTheWholeBatch) {
  std::string first = add("first.png");
  std::string second = add("second.png");
  // The trigger refuses only records whose tool type is 'refused'. In SQLite, ABORT undoes the
  // failing statement but leaves the transaction open, so removing the first record's rows takes a
  // rollback by the writer.
  ASSERT_TRUE(
      conn()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.tool_type = 'refused' "
                            "BEGIN SELECT RAISE(ABORT, 'metadata refused'); END"));
  AiMetadata refused = sample_metadata("r");
  refused.tool_type = "refused";
  Status stored = store_parse_results(
      db(),
      {ParsedItem{first, MediaDimensions::of(5, 5), sample_metadata("ok")}, ParsedItem{second, {}, refused}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "metadata refused");
  // Neither the 5x5 size nor level 3 of the first record may remain.
  EXPECT_EQ(size_and_level(first), "NULLxNULL 0");
  // Counts cannot be negative, so a sum of 0 means that all four tables are empty.
  EXPECT_EQ(count_of(*conn(),
                     "SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM metadata_raw) + "
                     "(SELECT count(*) FROM items_fts) + (SELECT count(*) FROM items_fts_map)"),
            0);
  // A transaction left open would make the next BEGIN on the same connection fail.
  EXPECT_FALSE(conn()->in_transaction());
}

}  // namespace
}  // namespace lorvane::catalog
