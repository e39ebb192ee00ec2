// Full-text rows of items and the metadata_raw writer.
#include "catalog/fts.h"

#include "catalog/database.h"
#include "catalog/raw_blobs.h"

namespace lorvane::catalog {

namespace {

// Keeps the full-text rows of items in step with items_fts_map, and writes the raw metadata blobs.
// A text row and its map row share one rowid: insert_fts_row creates the pair, and deletion by
// item reads the rowids from the map, then removes both rows through delete_fts_rows. Nothing here
// opens a transaction, so a caller that needs several of these writes to succeed or fail together
// must hold one.
constexpr std::string_view kInsertFtsSql =
    "INSERT INTO items_fts (file_name, positive_prompt, negative_prompt, model_name, tags) "
    "VALUES ((SELECT file_name FROM items WHERE id = ?1), ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertFtsMapSql = "INSERT INTO items_fts_map(rowid,item_id) VALUES(?1,?2)";
constexpr std::string_view kDeleteFtsSql = "DELETE FROM items_fts WHERE rowid = ?1";
constexpr std::string_view kDeleteFtsMapSql = "DELETE FROM items_fts_map WHERE rowid = ?1";
constexpr std::string_view kItemFtsRowidsSql = "SELECT rowid FROM items_fts_map WHERE item_id = ?1";
// On conflict both columns take the new values without merging, so a caller who wants to keep one
// of them has to pass it again.
constexpr std::string_view kUpsertMetadataRawSql =
    "INSERT INTO metadata_raw (item_id, raw_workflow_json, raw_parameters_text) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(item_id) DO UPDATE SET raw_workflow_json = excluded.raw_workflow_json, "
    "raw_parameters_text = excluded.raw_parameters_text";

// The rowids are collected before any is deleted: the map must not change under its own running select.
Status delete_rows_of_item(Connection& conn, Statement& select, std::string_view item_id) {
  if (Status bound = select.bind_all(item_id); !bound) return bound;
  std::vector<std::int64_t> rowids;
  for (;;) {
    Result<bool> row = select.step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    Result<std::int64_t> rowid = select.get<std::int64_t>(0);
    if (!rowid) return std::move(rowid).take_error();
    rowids.push_back(*rowid);
  }
  // Ends the select before delete_fts_rows changes the table it reads, and leaves a cached
  // statement ready for its next use.
  select.reset();
  return delete_fts_rows(conn, rowids);
}

}  // namespace

Result<std::int64_t> insert_fts_row(Connection& conn, std::string_view item_id,
                                    std::string_view positive_prompt, std::string_view negative_prompt,
                                    std::string_view model_name, std::string_view tags) {
  // The file name is read from the items row inside the statement, so that row must exist first;
  // without it the subquery yields NULL.
  Result<int> inserted =
      conn.execute_cached(kInsertFtsSql, item_id, positive_prompt, negative_prompt, model_name, tags);
  if (!inserted) return std::move(inserted).take_error();
  // Read straight after the items_fts insert, because the value belongs to the connection and
  // follows its latest insert.
  std::int64_t rowid = conn.last_insert_rowid();
  Result<int> mapped = conn.execute_cached(kInsertFtsMapSql, rowid, item_id);
  if (!mapped) return std::move(mapped).take_error();
  return rowid;
}

Status delete_fts_rows(Connection& conn, std::span<const std::int64_t> rowids) {
  if (rowids.empty()) return {};
  Result<Statement> fts = conn.prepare_cached(kDeleteFtsSql);
  if (!fts) return std::move(fts).take_error();
  Result<Statement> map = conn.prepare_cached(kDeleteFtsMapSql);
  if (!map) return std::move(map).take_error();
  for (std::int64_t rowid : rowids) {
    // The text row goes before its map row. If the second delete fails, the map still names the
    // rowid and a repeated deletion can find it; the other order would lose the link to the item.
    if (Result<int> done = fts->execute(rowid); !done) return std::move(done).take_error();
    if (Result<int> done = map->execute(rowid); !done) return std::move(done).take_error();
  }
  return {};
}

Status delete_item_fts_rows(Connection& conn, std::string_view item_id) {
  Result<Statement> select = conn.prepare(kItemFtsRowidsSql);
  if (!select) return std::move(select).take_error();
  return delete_rows_of_item(conn, *select, item_id);
}

// Works as delete_item_fts_rows does, but takes the select from the statement cache, which spares
// compiling it again for each item of a batch.
Status delete_item_fts_rows_cached(Connection& conn, std::string_view item_id) {
  Result<Statement> select = conn.prepare_cached(kItemFtsRowidsSql);
  if (!select) return std::move(select).take_error();
  return delete_rows_of_item(conn, *select, item_id);
}

// The two inputs are treated differently: workflow_blob is written as given, so it must already be
// in its stored form, while parameters_text arrives as plain text and is compressed here.
Status upsert_metadata_raw(Connection& conn, std::string_view item_id,
                           std::optional<std::string_view> workflow_blob,
                           std::optional<std::string_view> parameters_text) {
  std::optional<std::string> parameters_blob;
  // Absent text stays absent, whereas text that is present but empty is still compressed and
  // stored as a blob.
  if (parameters_text) parameters_blob = compress_text(*parameters_text);
  std::optional<Blob> workflow;
  if (workflow_blob) workflow = Blob{*workflow_blob};
  std::optional<Blob> parameters;
  if (parameters_blob) parameters = Blob{*parameters_blob};
  Result<int> written = conn.execute_cached(kUpsertMetadataRawSql, item_id, workflow, parameters);
  if (!written) return std::move(written).take_error();
  return {};
}

// Replaces the contents of `out`, so one buffer can serve many items. The tags "cat" and "red hat"
// become "cat red hat": the boundaries between tags are not kept, and an empty list gives an empty
// string.
void join_fts_tags(const std::vector<std::string>& tags, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out += tags[i];
  }
}

}  // namespace lorvane::catalog
