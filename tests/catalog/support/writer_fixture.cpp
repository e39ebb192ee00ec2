// Helpers of the catalog writer tests.
#include "catalog/support/writer_fixture.h"

#include "common/path_keys.h"

namespace lorvane::test {

// Supplies the writer tests with input records and reads back the rows that the writers leave in
// the catalog. scan_record and sample_metadata build predictable records, while item_row,
// fts_row_count and orphan_rows query the tables with SQL of their own, so a check does not lean
// on the writer it tests. CatalogTest opens one database per test, and its helpers work on that.
// The count helpers return -1 when a query fails, which no real count equals.
MediaItem scan_record(const std::string& folder, const std::string& name, std::uint64_t size,
                      std::int64_t modified_at, MediaType type) {
  MediaItem item;
  item.path = join_path(folder, name);
  item.id = item_id_for_path(item.path);
  item.file_name = name;
  item.directory = folder;
  // Takes the text after the last dot in the case given: "a.tar.gz" gives "gz", and a name without
  // a dot gives an empty extension.
  std::size_t dot = name.rfind('.');
  item.extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  item.media_type = type;
  item.file_size = size;
  item.created_at = 1600000000;
  item.modified_at = modified_at;
  item.has_metadata = type == MediaType::Archive ? kParsedWithoutMetadata : kNotAnalysed;
  return item;
}

AiMetadata sample_metadata(const std::string& stem, std::vector<std::string> tags) {
  AiMetadata m;
  m.tool_type = "comfyui";
  m.positive_prompt = stem + " positive";
  m.negative_prompt = stem + " negative";
  m.model_name = stem + "-model";
  m.loras = {LoraInfo{stem + "-lora", 0.75f}};
  m.seed = -1;
  m.steps = 30;
  m.sampler = "euler";
  m.cfg_scale = 5.5f;
  m.raw_workflow_json = "{\"workflow\":\"" + stem + "\"}";
  m.raw_parameters_text = stem + " parameters";
  m.tags = std::move(tags);
  return m;
}

std::optional<ItemRow> item_row(catalog::Connection& conn, const std::string& id) {
  Result<catalog::Statement> stmt = conn.prepare(
      "SELECT i.id, i.file_name, i.extension, i.media_type, i.file_size, i.created_at, i.modified_at, "
      "i.width, "
      "i.height, i.duration_seconds, i.has_metadata, i.is_favorite, i.rating, i.archive_cover_type, "
      "i.item_count, d.path FROM items i JOIN directories d ON d.id = i.directory_id WHERE i.id = ?1");
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt || !stmt->bind_all(id)) return std::nullopt;
  Result<bool> found = stmt->step();
  EXPECT_TRUE(found) << found.error();
  // A missing row is no test failure here. The inner join also drops an item whose directory row
  // is gone, so that reads as missing too.
  if (!found || !*found) return std::nullopt;
  auto text = [&](int col) -> std::string {
    if (stmt->column_type(col) == catalog::ColumnType::Null) return "NULL";
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), col));
  };
  // The texts are matched by position: a new column needs the same place in the SELECT, in ItemRow
  // and here.
  return ItemRow{text(0), text(1), text(2),  text(3),  text(4),  text(5),  text(6),  text(7),
                 text(8), text(9), text(10), text(11), text(12), text(13), text(14), text(15)};
}

std::vector<std::string> orphan_rows(catalog::Connection& conn) {
  const std::pair<const char*, const char*> checks[] = {
      {"metadata without item", "SELECT count(*) FROM metadata WHERE item_id NOT IN (SELECT id FROM items)"},
      {"metadata_raw without metadata",
       "SELECT count(*) FROM metadata_raw WHERE item_id NOT IN (SELECT item_id FROM metadata)"},
      {"metadata_raw without item",
       "SELECT count(*) FROM metadata_raw WHERE item_id NOT IN (SELECT id FROM items)"},
      {"map row without item",
       "SELECT count(*) FROM items_fts_map WHERE item_id NOT IN (SELECT id FROM items)"},
      {"map row without full-text row",
       "SELECT count(*) FROM items_fts_map WHERE rowid NOT IN (SELECT rowid FROM items_fts)"},
      {"full-text row without map row",
       "SELECT count(*) FROM items_fts WHERE rowid NOT IN (SELECT rowid FROM items_fts_map)"},
      {"item without directory",
       "SELECT count(*) FROM items WHERE directory_id NOT IN (SELECT id FROM directories)"},
  };
  std::vector<std::string> found;
  for (const auto& [name, sql] : checks) {
    // A failed query comes back as -1 and is therefore listed as well, not taken for a clean zero.
    if (std::int64_t n = count_of(conn, sql); n != 0)
      found.push_back(std::string(name) + ": " + std::to_string(n));
  }
  return found;
}

std::int64_t count_of(catalog::Connection& conn, const std::string& sql) {
  Result<std::int64_t> n = conn.query_value<std::int64_t>(sql);
  EXPECT_TRUE(n) << n.error() << " in " << sql;
  return n ? *n : -1;
}

// Counts a map row just when a full-text row has the same rowid, so a map row on its own gives 0.
std::int64_t fts_row_count(catalog::Connection& conn, const std::string& item_id) {
  Result<std::int64_t> n = conn.query_value<std::int64_t>(
      "SELECT count(*) FROM items_fts_map m JOIN items_fts f ON f.rowid = m.rowid WHERE m.item_id = ?1",
      item_id);
  EXPECT_TRUE(n) << n.error();
  return n ? *n : -1;
}

void CatalogTest::SetUp() {
  db_ = open_catalog(dir_ / "lorvane.db");
  // A fatal failure in SetUp keeps gtest from running the test body, so tests can use db_ without
  // a check.
  ASSERT_TRUE(db_);
}

void CatalogTest::set_columns(const std::string& id, const std::string& assignments) {
  Result<int> done = conn()->execute("UPDATE items SET " + assignments + " WHERE id = ?1", id);
  ASSERT_TRUE(done) << done.error();
  // An unknown id is no SQL error, it merely updates zero rows; the row count catches it.
  ASSERT_EQ(*done, 1);
}

}  // namespace lorvane::test
