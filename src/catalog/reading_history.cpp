// The archive_reading_history statements.
#include "catalog/reading_history.h"

#include "catalog/archive_records.h"
#include "catalog/archive_tables.h"
#include "catalog/database.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/path_keys.h"

namespace lorvane::catalog {
namespace {

// Both selects share this column list because read_history_row reads by position. Moving or
// inserting a column here means changing the indexes there and kSpreadOffsetColumn as well.
#define LORVANE_SELECT_HISTORY                                                                        \
  "SELECT archive_path, last_page, total_pages, progress_percent, reading_direction, spread_offset, " \
  "last_read_at, last_subfolder, sort_by, filter_extensions, max_dimension, has_ai_metadata "         \
  "FROM archive_reading_history"
constexpr std::string_view kSelectOne = LORVANE_SELECT_HISTORY " WHERE archive_path = ?1";
constexpr std::string_view kSelectAll = LORVANE_SELECT_HISTORY " ORDER BY last_read_at DESC";
#undef LORVANE_SELECT_HISTORY

// Position of spread_offset in the shared select list, counted from 0. It serves both the read and
// the index quoted in the conversion error, so the two cannot drift apart.
constexpr int kSpreadOffsetColumn = 5;

// ?6 NULL keeps the stored offsets (a new row takes the column default); the other optional values keep
// theirs when NULL.
constexpr std::string_view kUpsertHistory = R"sql(
INSERT INTO archive_reading_history (archive_path, last_page, total_pages, progress_percent, reading_direction,
    spread_offset, last_read_at, last_subfolder, sort_by, filter_extensions, max_dimension, has_ai_metadata)
VALUES (?1, ?2, ?3, ?4, ?5, COALESCE(?6, ?12), CURRENT_TIMESTAMP, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT(archive_path) DO UPDATE SET
    last_page = excluded.last_page,
    total_pages = excluded.total_pages,
    progress_percent = excluded.progress_percent,
    reading_direction = excluded.reading_direction,
    spread_offset = COALESCE(?6, spread_offset),
    last_read_at = CURRENT_TIMESTAMP,
    last_subfolder = COALESCE(excluded.last_subfolder, last_subfolder),
    sort_by = COALESCE(excluded.sort_by, sort_by),
    filter_extensions = COALESCE(excluded.filter_extensions, filter_extensions),
    max_dimension = COALESCE(excluded.max_dimension, max_dimension),
    has_ai_metadata = COALESCE(excluded.has_ai_metadata, has_ai_metadata))sql";

// Unlike kUpsertHistory, the update takes the excluded values without COALESCE, so a NULL argument
// overwrites the stored value. ?6 appears only in the insert: it fills spread_offset for a new
// row, and a conflict leaves the stored offsets alone.
constexpr std::string_view kUpsertViewState = R"sql(
INSERT INTO archive_reading_history (archive_path, last_subfolder, sort_by, filter_extensions, max_dimension,
    last_read_at, spread_offset)
VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP, ?6)
ON CONFLICT(archive_path) DO UPDATE SET
    last_subfolder = excluded.last_subfolder,
    sort_by = excluded.sort_by,
    filter_extensions = excluded.filter_extensions,
    max_dimension = excluded.max_dimension,
    last_read_at = CURRENT_TIMESTAMP)sql";

// The conflict branch sets one column only, so adjusting offsets does not move an existing book up
// in the list ordered by last_read_at.
constexpr std::string_view kSaveSpreadOffset =
    "INSERT INTO archive_reading_history (archive_path, spread_offset) VALUES (?1, ?2) "
    "ON CONFLICT(archive_path) DO UPDATE SET spread_offset = excluded.spread_offset";

// The prefix is compared through substr rather than LIKE, so a '%' or '_' in a path is matched
// literally. With ?2 = "a/b.zip|" the first 8 characters are compared: "a/b.zip|ch1" matches,
// "a/b.zip2" does not.
constexpr std::string_view kDeleteRows =
    "DELETE FROM archive_reading_history WHERE archive_path = ?1 OR substr(archive_path, 1, length(?2)) = ?2";

constexpr std::string_view kRecordOfKey = "SELECT id FROM archive_records WHERE path_key=?1";
constexpr std::string_view kLinkRecord =
    "UPDATE archive_reading_history SET archive_record_id=?1 WHERE archive_path=?2";
// Only once the archive's analysis is complete does it say whether any entry has generation metadata.
constexpr std::string_view kRefreshHasAi = R"sql(
UPDATE archive_reading_history SET has_ai_metadata = EXISTS(
    SELECT 1 FROM archive_entry_analysis e JOIN archive_records r ON e.fingerprint = r.fingerprint
    WHERE r.id = ?1 AND e.has_ai = 1)
WHERE archive_path = ?2 AND EXISTS(
    SELECT 1 FROM archive_analysis a JOIN archive_records r ON a.fingerprint = r.fingerprint
    WHERE r.id = ?1 AND a.complete = 1))sql";

// "a/b.zip|ch1" gives "a/b.zip". Without a '|' find returns npos and substr then yields the whole
// key. The result is a view into the argument, which must outlive it.
std::string_view archive_part(std::string_view key) {
  return key.substr(0, key.find('|'));
}

// Expects a row of one of the two history selects, already stepped to. Either the complete record
// comes back or an error; a partly filled one is never returned.
Result<ReadingHistory> read_history_row(const Statement& row) {
  ReadingHistory history;
  Error error;
  std::string offset_text;
  std::optional<std::string> filter_text;
  std::optional<bool> has_ai;
  double progress = 0;
  // The && chain stops at the first column that fails, so `error` describes that column and the
  // later ones are not read.
  const bool read = read_column(row, 0, history.archive_path, error) &&
                    read_column(row, 1, history.last_page, error) &&
                    read_column(row, 2, history.total_pages, error) && read_column(row, 3, progress, error) &&
                    read_column(row, 4, history.reading_direction, error) &&
                    read_column(row, kSpreadOffsetColumn, offset_text, error) &&
                    read_column(row, 6, history.last_read_at, error) &&
                    read_column(row, 7, history.last_subfolder, error) &&
                    read_column(row, 8, history.sort_by, error) && read_column(row, 9, filter_text, error) &&
                    read_column(row, 10, history.max_dimension, error) && read_column(row, 11, has_ai, error);
  if (!read) return error;
  Result<ComicSpreadOffset> offset = parse_spread_offset(offset_text);
  if (!offset) {
    return make_error("Conversion error from type Text at index: " + std::to_string(kSpreadOffsetColumn) +
                      ", " + offset.error());
  }
  history.spread_offset = std::move(offset).value();
  history.progress_percent = static_cast<float>(progress);
  // A NULL column leaves filter_extensions absent, which is different from a stored list that
  // happens to be empty.
  if (filter_text) history.filter_extensions = parse_filter_extensions(*filter_text);
  history.has_ai_metadata = has_ai;
  return history;
}

// An absent list becomes SQL NULL, while a present but empty list still becomes JSON text. The
// upserts depend on the difference: in kUpsertHistory NULL keeps the stored filter and an empty
// list replaces it.
std::optional<std::string> list_text(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  return json::to_text(*list);
}

// Links the row of exactly this (resolved) key to the record of its archive, and refreshes its
// has_ai_metadata when that archive's analysis is complete. No record: nothing to link.
Status link_reading_history_record(Connection& conn, const std::string& key) {
  // The record is looked up by the archive part alone, in normalized form, so the rows "a/b.zip"
  // and "a/b.zip|ch1" link to the same record. The updates below use the full key and touch just
  // the one row.
  Result<Statement> find = conn.prepare_cached(kRecordOfKey);
  if (!find) return std::move(find).take_error();
  if (Status bound = find->bind_all(normalize_path_key(archive_part(key))); !bound) return bound;
  Result<bool> found = find->step();
  if (!found) return std::move(found).take_error();
  if (!*found) return {};
  Result<std::int64_t> record = find->get<std::int64_t>(0);
  if (!record) return std::move(record).take_error();
  // The id is already copied out, so the select can be ended here; otherwise it would still be
  // open on this connection while the two updates run.
  find->reset();
  if (Result<int> linked = conn.execute_cached(kLinkRecord, *record, key); !linked)
    return std::move(linked).take_error();
  // Runs after the main write and therefore wins over a has_ai_metadata value the caller supplied:
  // if the analysis is complete and no entry has has_ai = 1, a just-written 1 becomes 0. With an
  // incomplete analysis the update matches no row, which is not an error.
  if (Result<int> refreshed = conn.execute_cached(kRefreshHasAi, *record, key); !refreshed)
    return std::move(refreshed).take_error();
  return {};
}

}  // namespace

Result<std::optional<ReadingHistory>> load_reading_history(Database& db, std::string_view key) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<std::string> resolved = resolve_archive_alias(conn, key);
  if (!resolved) return std::move(resolved).take_error();
  Result<Statement> stmt = conn.prepare_cached(kSelectOne);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(*resolved); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<ReadingHistory>();
  Result<ReadingHistory> history = read_history_row(*stmt);
  if (!history) return std::move(history).take_error();
  return std::optional<ReadingHistory>(std::move(history).value());
}

// Takes no key, so no alias is resolved and each row carries its archive_path as stored.
Result<std::vector<ReadingHistory>> list_reading_history(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(kSelectAll);
  if (!stmt) return std::move(stmt).take_error();
  std::vector<ReadingHistory> rows;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return rows;
    Result<ReadingHistory> history = read_history_row(*stmt);
    // Only a row that fails to convert is skipped. A failing step above ends the whole call with
    // its error, and the rows gathered so far are dropped.
    if (history) {
      rows.push_back(std::move(history).value());
      continue;
    }
    // The key is fetched again as raw bytes because the failed read returned no record, and its
    // text is copied into the message before the next step moves the statement on.
    const std::string_view key = stmt->column_bytes(0);
    report_failure("reading_history", "row left out: " + std::string(key) + ": " + history.error());
  }
}

Status upsert_reading_history(Database& db, const ReadingHistory& history) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<std::string> resolved = resolve_archive_alias(conn, history.archive_path);
  if (!resolved) return std::move(resolved).take_error();
  // An absent offset is bound as NULL to ?6, which makes the insert fall back to ?12 and the
  // update keep the stored text.
  const std::optional<std::string> offset =
      history.spread_offset ? std::optional(json::to_text(*history.spread_offset)) : std::nullopt;
  const std::optional<std::int64_t> has_ai =
      history.has_ai_metadata ? std::optional<std::int64_t>(*history.has_ai_metadata ? 1 : 0) : std::nullopt;
  // Arguments bind by position to ?1 through ?12, so their order must follow the numbering in
  // kUpsertHistory. history.last_read_at is not passed: the statement stamps the current time
  // itself.
  Result<int> written =
      conn.execute_cached(kUpsertHistory, *resolved, history.last_page, history.total_pages,
                          static_cast<double>(history.progress_percent), history.reading_direction, offset,
                          history.last_subfolder, history.sort_by, list_text(history.filter_extensions),
                          history.max_dimension, has_ai, std::string_view(kDefaultSpreadOffset));
  if (!written) return std::move(written).take_error();
  // Must follow the write, since the link steps are plain updates and would find no row for a new
  // key. An error from here is returned although the position is already stored.
  return link_reading_history_record(conn, *resolved);
}

Status upsert_archive_view_state(Database& db, std::string_view key,
                                 const std::optional<std::string>& last_subfolder,
                                 const std::optional<std::string>& sort_by,
                                 const std::optional<std::vector<std::string>>& filter_extensions,
                                 const std::optional<std::uint32_t>& max_dimension) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<std::string> resolved = resolve_archive_alias(conn, key);
  if (!resolved) return std::move(resolved).take_error();
  // The default offsets go in as ?6 and matter only when this call creates the row.
  Result<int> written =
      conn.execute_cached(kUpsertViewState, *resolved, last_subfolder, sort_by, list_text(filter_extensions),
                          max_dimension, std::string_view(kDefaultSpreadOffset));
  if (!written) return std::move(written).take_error();
  return link_reading_history_record(conn, *resolved);
}

Status save_spread_offset(Database& db, std::string_view key, const ComicSpreadOffset& offset) {
  // The JSON text needs no database access, so it is built before the lock is taken.
  const std::string text = json::to_text(offset);
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<std::string> resolved = resolve_archive_alias(conn, key);
  if (!resolved) return std::move(resolved).take_error();
  if (Result<int> written = conn.execute_cached(kSaveSpreadOffset, *resolved, text); !written)
    return std::move(written).take_error();
  return link_reading_history_record(conn, *resolved);
}

Status delete_reading_history_rows(Database& db, std::string_view key) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<std::string> resolved = resolve_archive_alias(conn, key);
  if (!resolved) return std::move(resolved).take_error();
  // The second argument carries the '|' that limits the prefix match to folders. A key that
  // already names a folder, such as "a/b.zip|ch1", removes that row and anything under
  // "a/b.zip|ch1|", but not the row of "a/b.zip".
  if (Result<int> deleted = conn.execute_cached(kDeleteRows, *resolved, *resolved + "|"); !deleted)
    return std::move(deleted).take_error();
  return {};
}

Status delete_all_reading_history(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  if (Result<int> deleted = (*locked)->execute("DELETE FROM archive_reading_history"); !deleted)
    return std::move(deleted).take_error();
  return {};
}

}  // namespace lorvane::catalog
