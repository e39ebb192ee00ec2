// Storing pixel sizes and parse results of the background analysis.
#include "catalog/analysis_writer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/database.h"
#include "catalog/fts.h"
#include "catalog/metadata_rows.h"

namespace lorvane::catalog {

namespace {

constexpr std::string_view kStoreDimensionsSql =
    "UPDATE items SET width = coalesce(?2, width), height = coalesce(?3, height), has_metadata = 1 "
    "WHERE id = ?1";
constexpr std::string_view kStoreParseSql =
    "UPDATE items SET width = coalesce(?2, width), height = coalesce(?3, height), has_metadata = ?4 "
    "WHERE id = ?1";

// Existing full-text rows are looked up for this many ids per statement.
constexpr std::size_t kFtsLookupGroup = 500;

std::optional<std::uint32_t> width_of(const MediaDimensions& d) {
  return d.is_found() ? std::optional<std::uint32_t>(d.width) : std::nullopt;
}
std::optional<std::uint32_t> height_of(const MediaDimensions& d) {
  return d.is_found() ? std::optional<std::uint32_t>(d.height) : std::nullopt;
}

// The full-text rowids that items of the batch had before it, keyed by views of the batch's own ids.
using FtsRows = std::unordered_map<std::string_view, std::vector<std::int64_t>>;

std::string fts_lookup_sql(std::size_t count) {
  std::string sql =
      "SELECT m.item_id, f.rowid FROM items_fts_map m JOIN items_fts f ON f.rowid=m.rowid WHERE m.item_id IN "
      "(";
  for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  return sql;
}

// Runs the select that `sql_for(count)` gives for the ids in groups of kFtsLookupGroup, the group's ids
// bound in order, and hands each row to `take(row, id)`, with `id` the view in `ids` of the row's first
// column: `ids` is sorted and unique, so a returned id is found in it by binary search.
template <typename SqlFor, typename Take>
Status for_each_row_of_ids(Connection& conn, const std::vector<std::string_view>& ids, SqlFor&& sql_for,
                           Take&& take) {
  for (std::size_t start = 0; start < ids.size(); start += kFtsLookupGroup) {
    std::size_t count = std::min(kFtsLookupGroup, ids.size() - start);
    Result<Statement> select = conn.prepare_cached(sql_for(count));
    if (!select) return std::move(select).take_error();
    for (std::size_t i = 0; i < count; ++i) {
      if (Status bound = select->bind(static_cast<int>(i + 1), ids[start + i]); !bound) return bound;
    }
    for (;;) {
      Result<bool> row = select->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      Result<std::string_view> id = select->get<std::string_view>(0);
      if (!id) return std::move(id).take_error();
      auto key = std::lower_bound(ids.begin(), ids.end(), *id);
      if (key == ids.end() || *key != *id) continue;
      if (Status taken = take(*select, *key); !taken) return taken;
    }
  }
  return {};
}

Result<FtsRows> existing_fts_rows(Connection& conn, const std::vector<std::string_view>& ids) {
  FtsRows rows;
  Status read = for_each_row_of_ids(conn, ids, fts_lookup_sql, [&](Statement& row, std::string_view id) {
    Result<std::int64_t> rowid = row.get<std::int64_t>(1);
    if (!rowid) return Status(std::move(rowid).take_error());
    rows[id].push_back(*rowid);
    return Status();
  });
  if (!read) return std::move(read).take_error();
  return rows;
}

std::string rows_lookup_sql(std::size_t count) {
  std::string ids;
  for (std::size_t i = 1; i <= count; ++i) ids += (i == 1 ? "?" : ",?") + std::to_string(i);
  return "SELECT item_id FROM metadata WHERE item_id IN (" + ids +
         ") UNION SELECT item_id FROM items_fts_map WHERE item_id IN (" + ids + ")";
}

// The ids among `ids` (sorted and unique) that have a metadata or a full-text row, sorted, as views of
// `ids`.
Result<std::vector<std::string_view>> ids_with_metadata_rows(Connection& conn,
                                                             const std::vector<std::string_view>& ids) {
  std::vector<std::string_view> found;
  Status read = for_each_row_of_ids(conn, ids, rows_lookup_sql, [&](Statement&, std::string_view id) {
    found.push_back(id);
    return Status();
  });
  if (!read) return std::move(read).take_error();
  std::sort(found.begin(), found.end());
  return found;
}

// The sorted, unique ids of the records without metadata.
std::vector<std::string_view> ids_without_metadata(const std::vector<ParsedItem>& items) {
  std::vector<std::string_view> ids;
  for (const ParsedItem& item : items) {
    if (!item.metadata) ids.push_back(item.id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool holds(const std::vector<std::string_view>& sorted, std::string_view id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

Status write_parse_results(Connection& conn, const std::vector<ParsedItem>& items,
                           const std::vector<const MetadataTexts*>& texts,
                           const std::vector<std::string_view>& ids_with_metadata) {
  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  Result<FtsRows> fts_rows = existing_fts_rows(conn, ids_with_metadata);
  if (!fts_rows) return std::move(fts_rows).take_error();
  // A file parsed without metadata whose item still has rows of an earlier parse (a forced re-parse, a
  // file rewritten without its metadata): those rows no longer describe the file, and would let search
  // and the viewer find it by what it no longer holds.
  Result<std::vector<std::string_view>> stale = ids_with_metadata_rows(conn, ids_without_metadata(items));
  if (!stale) return std::move(stale).take_error();
  Result<Statement> update = conn.prepare_cached(kStoreParseSql);
  if (!update) return std::move(update).take_error();
  Result<Statement> upsert = conn.prepare_cached(kUpsertMetadataSql);
  if (!upsert) return std::move(upsert).take_error();
  // The full-text row written in this call for each id of ids_with_metadata, by its position there.
  std::vector<std::optional<std::int64_t>> written_rowids(ids_with_metadata.size());

  for (std::size_t i = 0; i < items.size(); ++i) {
    const ParsedItem& item = items[i];
    int level = item.metadata ? 3 : 2;
    Result<int> updated =
        update->execute(item.id, width_of(item.dimensions), height_of(item.dimensions), level);
    if (!updated) return std::move(updated).take_error();
    if (*updated == 0) continue;
    if (!item.metadata) {
      // Also the rows a record earlier in this batch wrote for the id.
      std::optional<std::int64_t>* written_here = nullptr;
      if (auto at = std::lower_bound(ids_with_metadata.begin(), ids_with_metadata.end(), item.id);
          at != ids_with_metadata.end() && *at == item.id)
        written_here = &written_rowids[static_cast<std::size_t>(at - ids_with_metadata.begin())];
      if ((written_here && *written_here) || holds(*stale, item.id)) {
        if (Status dropped = delete_metadata_rows(conn, item.id); !dropped) return dropped;
        if (written_here) written_here->reset();
      }
      continue;
    }

    if (Status written = write_metadata_rows(conn, *upsert, item.id, *item.metadata, *texts[i]); !written)
      return written;
    std::size_t slot = static_cast<std::size_t>(
        std::lower_bound(ids_with_metadata.begin(), ids_with_metadata.end(), std::string_view(item.id)) -
        ids_with_metadata.begin());
    if (written_rowids[slot]) {
      // A record earlier in this batch wrote the row; it is replaced in turn.
      if (Status deleted = delete_fts_rows(conn, std::span(&*written_rowids[slot], 1)); !deleted)
        return deleted;
    } else if (auto old = fts_rows->find(ids_with_metadata[slot]); old != fts_rows->end()) {
      if (Status deleted = delete_fts_rows(conn, old->second); !deleted) return deleted;
    }
    Result<std::int64_t> rowid = insert_metadata_fts_row(conn, item.id, *item.metadata, *texts[i]);
    if (!rowid) return std::move(rowid).take_error();
    written_rowids[slot] = *rowid;
  }
  update->reset();
  upsert->reset();
  return tx->commit();
}

}  // namespace

void prepare_metadata_texts(ParsedItem& item) {
  if (item.metadata && !item.texts) item.texts = metadata_texts(*item.metadata);
}

Status store_dimensions(Database& db, const std::vector<std::pair<std::string, MediaDimensions>>& items) {
  if (items.empty()) return {};
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Transaction> tx = Transaction::begin(*conn);
  if (!tx) return std::move(tx).take_error();
  Result<Statement> update = conn->prepare_cached(kStoreDimensionsSql);
  if (!update) return std::move(update).take_error();
  for (const auto& [id, dimensions] : items) {
    // Lenient: one item that cannot be stored does not cost the batch.
    (void)update->execute(id, width_of(dimensions), height_of(dimensions));
  }
  update->reset();
  return tx->commit();
}

Status store_parse_results(Database& db, const std::vector<ParsedItem>& items) {
  if (items.empty()) return {};

  // Before the lock, so that threads waiting on the connection are held up only by the statements.
  std::vector<MetadataTexts> made;
  std::vector<std::size_t> made_for;
  std::vector<const MetadataTexts*> texts(items.size(), nullptr);
  std::vector<std::string_view> ids_with_metadata;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].metadata) continue;
    if (items[i].texts) {
      texts[i] = &*items[i].texts;
    } else {
      made.push_back(metadata_texts(*items[i].metadata));
      made_for.push_back(i);
    }
    ids_with_metadata.push_back(items[i].id);
  }
  // Pointed to once `made` no longer grows.
  for (std::size_t k = 0; k < made.size(); ++k) texts[made_for[k]] = &made[k];
  std::sort(ids_with_metadata.begin(), ids_with_metadata.end());
  ids_with_metadata.erase(std::unique(ids_with_metadata.begin(), ids_with_metadata.end()),
                          ids_with_metadata.end());

  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  return write_parse_results(*conn, items, texts, ids_with_metadata);
}

}  // namespace lorvane::catalog
