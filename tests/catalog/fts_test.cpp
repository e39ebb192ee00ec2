// Tests of the full-text rows, the metadata_raw writer and the raw blob form.
#include "catalog/fts.h"

#include <gtest/gtest.h>

#include "catalog/raw_blobs.h"
#include "catalog/scan_writer.h"
#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

class FtsRows : public CatalogTest {
 protected:
  // The item gets no full-text row here, which leaves each test free to insert the one row an item
  // may have.
  std::string add_item(const std::string& name) {
    MediaItem record = test::scan_record("/pics", name);
    Status written = bulk_upsert_items(db(), {record});
    EXPECT_TRUE(written) << written.error();
    return record.id;
  }
  // In SQL a NULL operand makes a whole || chain NULL, so the file name, which is NULL for an
  // unknown item, is replaced by the word 'NULL' to keep the other columns visible.
  std::vector<std::string> fts_columns(std::int64_t rowid) {
    return column_texts(*conn(),
                        "SELECT coalesce(file_name, 'NULL') || '|' || positive_prompt || '|' || "
                        "negative_prompt || '|' || model_name || '|' || tags FROM items_fts WHERE rowid = " +
                            std::to_string(rowid));
  }
};

TEST_F(FtsRows, RowHoldsTheItemsFileNameAndTheFourTexts) {
  std::string id = add_item("Cat.png");
  std::string tags;
  // A space inside a tag cannot be told from the joins: the row is searched as words.
  join_fts_tags({"blue sky", "cat", "night"}, tags);
  EXPECT_EQ(tags, "blue sky cat night");

  // The file name isn't an argument: insert_fts_row takes "Cat.png" from the item with this id.
  // The rowid it returns is valid in both items_fts and items_fts_map, and that shared number is
  // what links the two rows.
  Result<std::int64_t> rowid = insert_fts_row(*conn(), id, "a cat", "blurry", "model-x", tags);
  ASSERT_TRUE(rowid) << rowid.error();
  EXPECT_EQ(fts_columns(*rowid), std::vector<std::string>{"Cat.png|a cat|blurry|model-x|blue sky cat night"});
  EXPECT_EQ(
      column_texts(*conn(), "SELECT item_id FROM items_fts_map WHERE rowid = " + std::to_string(*rowid)),
      std::vector<std::string>{id});
  // The two words lie in different columns: "sky" inside the tag "blue sky" and "model" as the
  // first part of "model-x". AND needs both somewhere in the row, not in one column.
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts WHERE items_fts MATCH 'sky AND model'"), 1);
}

TEST_F(FtsRows, EmptyTextsStillMakeARowAndAMissingItemGivesNoFileName) {
  std::string id = add_item("empty.png");
  // The old content shows that join_fts_tags replaces the output string instead of appending to
  // it; an empty list must leave it empty.
  std::string tags = "stale";
  join_fts_tags({}, tags);
  EXPECT_EQ(tags, "");
  Result<std::int64_t> rowid = insert_fts_row(*conn(), id, "", "", "", "");
  ASSERT_TRUE(rowid) << rowid.error();
  EXPECT_EQ(fts_columns(*rowid), std::vector<std::string>{"empty.png||||"});

  // No item has this id. The insert still succeeds and only the file name is missing, so a caller
  // can't rely on it to notice an unknown item.
  Result<std::int64_t> orphan = insert_fts_row(*conn(), "0123456789abcdef0123456789abcdef", "p", "", "", "");
  ASSERT_TRUE(orphan) << orphan.error();
  EXPECT_EQ(fts_columns(*orphan), std::vector<std::string>{"NULL|p|||"});
}

TEST_F(FtsRows, ASecondRowForOneItemFailsOnTheMap) {
  std::string id = add_item("twice.png");
  ASSERT_TRUE(insert_fts_row(*conn(), id, "first", "", "", ""));
  // The map holds one row per item, and that constraint is what refuses a second full-text row. A
  // caller that wants to replace the texts has to delete the old rows first.
  Result<std::int64_t> second = insert_fts_row(*conn(), id, "second", "", "", "");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("UNIQUE constraint failed: items_fts_map.item_id"), std::string::npos)
      << second.error();
}

TEST_F(FtsRows, DeletingRemovesBothRowsAndNothingIsNoError) {
  std::string kept = add_item("kept.png");
  std::string gone = add_item("gone.png");
  std::string cached = add_item("cached.png");
  for (const std::string& id : {kept, gone, cached}) ASSERT_TRUE(insert_fts_row(*conn(), id, id, "", "", ""));

  // An empty rowid list and ids without rows all succeed, so callers needn't check for a row
  // beforehand; the count of 3 confirms that nothing else was touched.
  EXPECT_TRUE(delete_fts_rows(*conn(), {}));
  EXPECT_TRUE(delete_item_fts_rows(*conn(), "ffffffffffffffffffffffffffffffff"));
  EXPECT_TRUE(delete_item_fts_rows_cached(*conn(), "ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts"), 3);

  // The plain and the cached variant each delete a different item, so the counts of 1 below hold
  // only if both work on both tables.
  EXPECT_TRUE(delete_item_fts_rows(*conn(), gone));
  EXPECT_TRUE(delete_item_fts_rows_cached(*conn(), cached));
  EXPECT_EQ(fts_row_count(*conn(), kept), 1);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts"), 1);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items_fts_map"), 1);

  std::vector<std::string> rowid = column_texts(*conn(), "SELECT rowid FROM items_fts_map");
  // The rowid read from the map also addresses the full-text row, so delete_fts_rows can clear
  // both tables without knowing the item id.
  const std::int64_t rowids[] = {std::stoll(rowid.at(0))};
  EXPECT_TRUE(delete_fts_rows(*conn(), rowids));
  EXPECT_EQ(
      count_of(*conn(), "SELECT (SELECT count(*) FROM items_fts) + (SELECT count(*) FROM items_fts_map)"), 0);
}

TEST_F(FtsRows, MetadataRawKeepsTheWorkflowBlobCompressesTheParametersAndReplacesBoth) {
  std::string id = add_item("raw.png");
  ASSERT_TRUE(conn()->execute("INSERT INTO metadata (item_id, tool_type) VALUES (?1, 'sdwebui')", id));
  // Reads both blobs back, with NULL as an empty optional so that it can't be confused with a
  // zero-length blob. The bytes are copied into strings while the statement still exists. The
  // statement is declared after the lock and so is destroyed before the connection is released.
  auto blobs = [&] {
    auto c = conn();
    Result<Statement> stmt =
        c->prepare("SELECT raw_workflow_json, raw_parameters_text FROM metadata_raw WHERE item_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind_all(id) && *stmt->step());
    return std::pair(stmt->column_type(0) == ColumnType::Null ? std::optional<std::string>()
                                                              : std::string(stmt->column_bytes(0)),
                     stmt->column_type(1) == ColumnType::Null ? std::optional<std::string>()
                                                              : std::string(stmt->column_bytes(1)));
  };

  std::string workflow = compress_text("{\"nodes\":[]}");
  // The two arguments are treated differently: the workflow arrives already compressed and is
  // stored byte for byte, while the parameters arrive as plain text and are compressed by the
  // writer. Passing a compressed text as parameters would compress it twice.
  ASSERT_TRUE(upsert_metadata_raw(*conn(), id, workflow, "Steps: 20, Sampler: Euler"));
  auto [stored_workflow, stored_parameters] = blobs();
  EXPECT_EQ(stored_workflow, workflow);
  ASSERT_TRUE(stored_parameters);
  EXPECT_TRUE(has_zstd_magic(*stored_parameters));
  EXPECT_EQ(decode_raw_blob(*stored_parameters), "Steps: 20, Sampler: Euler");

  // An absent value overwrites the stored one with NULL; it doesn't mean "keep what is there". The
  // row itself stays, hence the count of 1.
  ASSERT_TRUE(upsert_metadata_raw(*conn(), id, std::nullopt, std::nullopt));
  EXPECT_EQ(blobs(), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM metadata_raw"), 1);
}

TEST(RawBlob, DecodesFramesAndPlainTextAndNothingElse) {
  const std::string not_utf8 = "\xff\xfe\x80";
  // Half a frame still begins with the zstd magic 28 B5 2F FD but can't be decompressed. B5 can't
  // start a UTF-8 character, so reading the same bytes as plain text fails too and no text comes
  // back.
  std::string truncated = compress_text(std::string(4000, 'a') + "tail");
  truncated.resize(truncated.size() / 2);
  const struct {
    const char* what;
    std::string blob;
    std::optional<std::string> text;
  } cases[] = {
      {"empty value", "", std::nullopt},
      {"plain UTF-8, as a failed compression leaves it", "plain words ünïcode", "plain words ünïcode"},
      {"bytes that are no UTF-8 and no frame", not_utf8, std::nullopt},
      {"a frame of bytes that are no UTF-8", compress_text(not_utf8), std::nullopt},
      {"a truncated frame (its bytes are no UTF-8 either)", truncated, std::nullopt},
      {"a frame of the empty text", compress_text(""), ""},
      {"a frame of a long text", compress_text(std::string(100000, 'x')), std::string(100000, 'x')},
  };
  // No value means the blob can't be read, whereas an empty string is a text that was stored and
  // happens to be empty.
  for (const auto& c : cases) EXPECT_EQ(decode_raw_blob(c.blob), c.text) << c.what;

  // Even the empty text compresses to a frame with a header, so a stored empty text stays distinct
  // from an empty value, which decodes to nothing.
  std::string empty_frame = compress_text("");
  EXPECT_TRUE(has_zstd_magic(empty_frame));
  EXPECT_FALSE(empty_frame.empty());
}

}  // namespace
}  // namespace lorvane::catalog
