// Full-text rows of items (items_fts and its rowid map items_fts_map) and the writer of metadata_raw.
//
// Every function takes the catalog connection whose lock the caller holds and runs inside the caller's
// transaction when there is one; none locks, begins or ends a transaction. Their per-row statements come
// from the connection's statement cache, so a batch writer calling them once per item prepares each only
// once. The blob form of the raw texts is catalog/raw_blobs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Connection;

// Inserts the item's full-text row (its file name read from `items` by the statement itself, NULL when the
// item has no row) and the map row; answers the new rowid. A second row for an item whose old row was not
// removed fails on the map's UNIQUE constraint, leaving the new items_fts row to the caller's rollback.
Result<std::int64_t> insert_fts_row(Connection& conn, std::string_view item_id,
                                    std::string_view positive_prompt, std::string_view negative_prompt,
                                    std::string_view model_name, std::string_view tags);

// Deletes each rowid from items_fts and items_fts_map, in order; the first failure ends it, the rowids
// before it stay deleted.
Status delete_fts_rows(Connection& conn, std::span<const std::int64_t> rowids);

// Deletes every full-text row of the item; an item without rows is no error. The first form prepares its
// select afresh (one-off deletions), the second keeps it in the statement cache (batch writers).
Status delete_item_fts_rows(Connection& conn, std::string_view item_id);
Status delete_item_fts_rows_cached(Connection& conn, std::string_view item_id);

// Writes the item's metadata_raw row, replacing both blobs of an existing one (an absent value replaces an
// earlier blob with NULL; a row is written even when both are absent). `workflow_blob` is already in blob
// form (compress_text); `parameters_text` is compressed here. The item's metadata row must exist first.
Status upsert_metadata_raw(Connection& conn, std::string_view item_id,
                           std::optional<std::string_view> workflow_blob,
                           std::optional<std::string_view> parameters_text);

// Appends the tags joined by single spaces (the full-text `tags` column) to `out`, which is cleared first.
void join_fts_tags(const std::vector<std::string>& tags, std::string& out);

}  // namespace lorvane::catalog
