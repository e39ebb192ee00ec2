// The archive identity store's statements.
#include "catalog/archive_records.h"

#include "catalog/database.h"
#include "catalog/lookups.h"
#include "common/json.h"
#include "common/path_keys.h"

namespace lorvane::catalog {

namespace {

// Runs the SQL that ties archive paths to records, records to analyses through a content
// fingerprint, and reading history to records. Records with the same fingerprint share one
// analysis, whose epoch grows with each reset so that work begun earlier can be told apart.
// prepare_archive_analysis lays out one entry row per manifest name and returns the epoch;
// store_archive_entry_result fills those rows, and once none is open it marks the analysis
// complete and sets the history flags. Functions given a Connection leave locking and transactions
// to the caller; reset_archive_analyses and purge_archive_record take a Database and do both
// themselves.
constexpr std::string_view kFastPath =
    "SELECT r.id,r.fingerprint,a.epoch FROM archive_records r JOIN archive_analysis a ON "
    "a.fingerprint=r.fingerprint\n"
    "    WHERE r.path_key=?1 AND r.source_version=?2 AND a.parser_version=?3 AND r.fingerprint=?4";

constexpr std::string_view kFindByPathKey = "SELECT id,fingerprint FROM archive_records WHERE path_key=?1";

// A row that already exists is left untouched, so the change count tells prepare_archive_analysis
// whether the fingerprint is new.
constexpr std::string_view kInsertAnalysis =
    "INSERT OR IGNORE INTO archive_analysis(fingerprint,parser_version,expected_entries)\n"
    "    VALUES(?1,?2,?3)";
constexpr std::string_view kSelectAnalysis =
    "SELECT parser_version,epoch FROM archive_analysis WHERE fingerprint=?1";
constexpr std::string_view kDeleteEntries = "DELETE FROM archive_entry_analysis WHERE fingerprint=?1";
// Raising the epoch makes kRecordCurrent and kEpochCurrent answer false for work that still
// carries the old number.
constexpr std::string_view kResetAnalysis =
    "UPDATE archive_analysis SET parser_version=?1,epoch=epoch+1,complete=0,expected_entries=?2 WHERE "
    "fingerprint=?3";
// A NULL result_blob marks an entry as not analysed yet; kAnalysisComplete looks for exactly these
// rows.
constexpr std::string_view kInsertEntry =
    "INSERT INTO archive_entry_analysis(fingerprint,entry_name,result_blob) VALUES(?1,?2,NULL)";
constexpr std::string_view kCompleteEmpty = "UPDATE archive_analysis SET complete=1 WHERE fingerprint=?1";

// path_key is not written, because the record was found by it; only the spelling of the path may
// differ. Clearing missing_since makes a record that was marked missing present again.
constexpr std::string_view kRefreshRecord =
    "UPDATE archive_records SET path=?1,fingerprint=?2,file_size=?3,source_version=?4,missing_since=NULL "
    "WHERE "
    "id=?5";
// NULL means "not known", as opposed to 0 for "analysed, none found".
constexpr std::string_view kForgetHistoryAi =
    "UPDATE archive_reading_history SET has_ai_metadata=NULL WHERE archive_record_id=?1";
constexpr std::string_view kRecordsOfFingerprint = "SELECT id,path FROM archive_records WHERE fingerprint=?1";
// COALESCE keeps the first time the archive was found missing, so marking it again does not move
// the date.
constexpr std::string_view kMarkMissingById =
    "UPDATE archive_records SET missing_since=COALESCE(missing_since,CURRENT_TIMESTAMP) WHERE id=?1";

// Matches the archive itself and the keys inside it. ?3 is the path with "|" added, so "a.zip"
// takes "a.zip|b.zip" but not "a.zip2". substr compares literally, where LIKE would treat "%" and
// "_" in a path as wildcards.
constexpr std::string_view kMoveLinkHistory =
    "UPDATE archive_reading_history SET archive_record_id=?1 WHERE archive_path=?2\n"
    "    OR substr(archive_path,1,length(?3))=?3";
// Swaps the old path for the new one and keeps the part after the bar. With ?4 = "/a.zip|" (7
// characters), "/a.zip|in.zip" is cut from character 8 and becomes "/b.zip|in.zip". OR IGNORE
// leaves a row under its old key when the new key is already taken.
constexpr std::string_view kMoveRekeyHistory =
    "UPDATE OR IGNORE archive_reading_history SET archive_path=CASE WHEN archive_path=?1 THEN ?2\n"
    "    ELSE ?3 || substr(archive_path,length(?4)+1) END WHERE archive_record_id=?5";
constexpr std::string_view kMoveDropCollided =
    "DELETE FROM archive_reading_history WHERE archive_record_id=?1 AND\n"
    "    (archive_path=?2 OR substr(archive_path,1,length(?3))=?3)";
constexpr std::string_view kDeleteCovers = "DELETE FROM archive_thumbnails WHERE archive_path=?1";
constexpr std::string_view kMoveRecord =
    "UPDATE archive_records SET path=?1,path_key=?2,file_size=?3,source_version=?4,missing_since=NULL WHERE "
    "id=?5";
constexpr std::string_view kInsertRecord =
    "INSERT INTO archive_records(path,path_key,fingerprint,file_size,source_version) VALUES(?1,?2,?3,?4,?5)";

constexpr std::string_view kOrphanHistoryKeys =
    "SELECT archive_path FROM archive_reading_history WHERE archive_record_id IS NULL";
// Changes no row when the new key already exists; relink_orphan_history reads that from the change
// count.
constexpr std::string_view kRelinkOrphan =
    "UPDATE OR IGNORE archive_reading_history SET archive_path=?1,archive_record_id=?2 WHERE archive_path=?3";
// The NULL test keeps a row that has been linked to a record from being deleted under the same
// key.
constexpr std::string_view kDropOrphan =
    "DELETE FROM archive_reading_history WHERE archive_path=?1 AND archive_record_id IS NULL";
constexpr std::string_view kLinkHistory = kMoveLinkHistory;
// While the analysis is incomplete the flag stays NULL, since an entry without a result could
// still turn out to have metadata. Once complete it becomes 1 if some entry has has_ai=1, else 0.
constexpr std::string_view kHistoryAiOfContent =
    "UPDATE archive_reading_history SET has_ai_metadata=CASE\n"
    "    WHEN (SELECT complete FROM archive_analysis WHERE fingerprint=?2)=0 THEN NULL\n"
    "    ELSE (SELECT EXISTS(SELECT 1 FROM archive_entry_analysis WHERE fingerprint=?2 AND has_ai=1)) END\n"
    "    WHERE archive_record_id=?1";
// A path key names one record at a time: when another archive takes over the path, the alias is
// pointed at the new record.
constexpr std::string_view kUpsertAlias =
    "INSERT INTO archive_path_aliases(path_key,record_id) VALUES(?1,?2)\n"
    "    ON CONFLICT(path_key) DO UPDATE SET record_id=excluded.record_id";

constexpr std::string_view kDeleteOrphanEntries =
    "DELETE FROM archive_entry_analysis WHERE NOT EXISTS(SELECT 1 FROM archive_records r WHERE "
    "r.fingerprint=archive_entry_analysis.fingerprint)";
constexpr std::string_view kDeleteOrphanAnalyses =
    "DELETE FROM archive_analysis WHERE NOT EXISTS(SELECT 1 FROM archive_records r WHERE "
    "r.fingerprint=archive_analysis.fingerprint)";

constexpr std::string_view kRecordCurrent =
    "SELECT EXISTS(SELECT 1 FROM archive_records r JOIN archive_analysis a ON a.fingerprint=r.fingerprint\n"
    "    WHERE r.id=?1 AND r.path_key=?2 AND a.fingerprint=?3 AND a.parser_version=?4 AND a.epoch=?5 AND "
    "r.source_version=?6)";
constexpr std::string_view kEpochCurrent =
    "SELECT EXISTS(SELECT 1 FROM archive_analysis WHERE fingerprint=?1 AND parser_version=?2 AND epoch=?3)";
constexpr std::string_view kStoredResults =
    "SELECT entry_name,result_blob FROM archive_entry_analysis WHERE fingerprint=?1 AND result_blob IS NOT "
    "NULL";
// entry_name=?2 yields 1 for the first spelling and 0 for the others, so descending order prefers
// the first when several spellings are stored. Between ?3 and ?4 no order is set.
constexpr std::string_view kFindEntryResult =
    "SELECT entry_name,result_blob FROM archive_entry_analysis WHERE fingerprint=?1\n"
    "    AND entry_name IN (?2,?3,?4) ORDER BY entry_name=?2 DESC LIMIT 1";
constexpr std::string_view kFindEntryName =
    "SELECT entry_name FROM archive_entry_analysis WHERE fingerprint=?1\n"
    "    AND entry_name IN (?2,?3,?4) ORDER BY entry_name=?2 DESC LIMIT 1";
constexpr std::string_view kStoreEntryResult =
    "UPDATE archive_entry_analysis SET result_blob=?1,has_ai=?2 WHERE fingerprint=?3 AND entry_name=?4";
// Only a change is written: the row also holds the expected entries, which SQLite would copy again.
constexpr std::string_view kSetComplete =
    "UPDATE archive_analysis SET complete=?1 WHERE fingerprint=?2 AND complete IS NOT ?1";
// Goes by fingerprint, so the history of each copy of the same content gets the flag, not just
// that of the copy that was analysed.
constexpr std::string_view kHistoryAiOfRecords =
    "UPDATE archive_reading_history SET has_ai_metadata=?1 WHERE archive_record_id IN\n"
    "    (SELECT id FROM archive_records WHERE fingerprint=?2)";
// Also true when the fingerprint has no entry rows at all, as with an empty archive.
constexpr std::string_view kAnalysisComplete =
    "SELECT NOT EXISTS(SELECT 1 FROM archive_entry_analysis WHERE fingerprint=?1 AND result_blob IS NULL)";
constexpr std::string_view kHasAiEntries =
    "SELECT EXISTS(SELECT 1 FROM archive_entry_analysis WHERE fingerprint=?1 AND has_ai=1)";

// An archive whose expected list is "[]" goes straight back to complete, because no entry result
// will ever arrive to complete it. The others wait for their entries again, and the new epoch
// shuts out results still under way.
constexpr std::string_view kResetAll =
    "UPDATE archive_entry_analysis SET result_blob=NULL,has_ai=0;\n"
    "UPDATE archive_analysis SET complete=CASE WHEN json_array_length(expected_entries)=0 THEN 1 ELSE 0 "
    "END,epoch=epoch+1;\n"
    "UPDATE archive_reading_history SET has_ai_metadata=NULL WHERE archive_record_id IS NOT NULL;";

constexpr std::string_view kRecordSizes = "SELECT path,file_size FROM archive_records";
constexpr std::string_view kCatalogArchives =
    "SELECT d.path,i.file_name FROM items i JOIN directories d ON d.id=i.directory_id WHERE "
    "i.media_type='archive'";
constexpr std::string_view kMarkMissingByKey =
    "UPDATE archive_records SET missing_since=COALESCE(missing_since,CURRENT_TIMESTAMP) WHERE path_key=?1";
constexpr std::string_view kClearMissingByKey =
    "UPDATE archive_records SET missing_since=NULL WHERE path_key=?1";
constexpr std::string_view kMissingPaths = "SELECT path FROM archive_records WHERE missing_since IS NOT NULL";

// The record id catches linked rows under any spelling of the path; the two path tests catch rows
// that were never linked. The id is looked up through archive_records, so this must run before
// kPurgeRecord.
constexpr std::string_view kPurgeHistory =
    "DELETE FROM archive_reading_history WHERE archive_record_id IN (SELECT id FROM archive_records WHERE "
    "path_key=?1)\n"
    "    OR archive_path=?2 OR substr(archive_path,1,length(?3))=?3";
constexpr std::string_view kPurgeAliases =
    "DELETE FROM archive_path_aliases WHERE record_id IN (SELECT id FROM archive_records WHERE path_key=?1)";
constexpr std::string_view kPurgeRecord = "DELETE FROM archive_records WHERE path_key=?1";

constexpr std::string_view kResolveAlias =
    "SELECT r.path FROM archive_path_aliases a JOIN archive_records r\n"
    "    ON r.id=a.record_id WHERE a.path_key=?1";

// Drops the change count and keeps the error, for statements where changing zero rows is not a
// failure.
Status done(Result<int> executed) {
  if (!executed) return std::move(executed).take_error();
  return {};
}

// Meant for queries that yield a row in each case, such as SELECT EXISTS; a result without rows is
// returned as an error, not as false.
template <typename... Args>
Result<bool> query_bool(Connection& conn, std::string_view sql, const Args&... args) {
  Result<Statement> stmt = conn.prepare_cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(args...); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return make_error(std::string(kNoRowsMessage));
  return stmt->get<bool>(0);
}

// Splits a history key at its first "|": the base and, when there is one, what follows it.
std::pair<std::string_view, std::optional<std::string_view>> split_history_key(std::string_view key) {
  // Only the first bar splits: "a.zip|b.zip|c.png" gives "a.zip" and "b.zip|c.png". A key ending
  // in a bar gives an empty rest, not a missing one, so with_rest can rebuild it exactly. Both
  // views point into the caller's key and must not outlive it.
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return {key, std::nullopt};
  return {key.substr(0, bar), key.substr(bar + 1)};
}

// Reverses split_history_key: the bar is written whenever there is a rest, even an empty one.
std::string with_rest(std::string_view base, std::optional<std::string_view> rest) {
  std::string key(base);
  if (rest) {
    key.push_back('|');
    key += *rest;
  }
  return key;
}

// Reads (text, integer) or (integer, text) rows and the like: one reader per column pair.
template <typename First, typename Second>
Result<std::vector<std::pair<First, Second>>> pair_rows(Statement& stmt) {
  std::vector<std::pair<First, Second>> rows;
  for (;;) {
    Result<bool> row = stmt.step();
    if (!row) return std::move(row).take_error();
    if (!*row) return rows;
    std::pair<First, Second> value;
    Error error;
    if (!read_column(stmt, 0, value.first, error) || !read_column(stmt, 1, value.second, error)) return error;
    rows.push_back(std::move(value));
  }
}

// Executes one statement on a connection the caller holds, with fixed texts bound; used for the
// parameter triples that several statements share.
template <typename... Args>
Status run(Connection& conn, std::string_view sql, const Args&... args) {
  return done(conn.execute_cached(sql, args...));
}

}  // namespace

// Answers in one query whether an archive can be used as it stands: path key, source version,
// parser version and fingerprint must all match. An empty optional says that at least one differs
// or that the record is unknown; it does not say which.
Result<std::optional<CurrentArchiveRecord>> find_current_archive_record(Connection& conn,
                                                                        std::string_view path_key,
                                                                        std::int64_t source_version,
                                                                        std::string_view fingerprint) {
  Result<Statement> stmt = conn.prepare_cached(kFastPath);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(path_key, source_version, kArchiveParserVersion, fingerprint); !bound)
    return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<CurrentArchiveRecord>();
  CurrentArchiveRecord found;
  Error error;
  if (!read_column(*stmt, 0, found.id, error) || !read_column(*stmt, 1, found.fingerprint, error) ||
      !read_column(*stmt, 2, found.epoch, error))
    return error;
  return std::optional<CurrentArchiveRecord>(std::move(found));
}

// Ignores versions and content, so it also finds a record whose file has changed since. The
// fingerprint it returns is what refresh_archive_record compares with the new one.
Result<std::optional<ArchiveRecordRef>> find_archive_record_by_path_key(Connection& conn,
                                                                        std::string_view path_key) {
  Result<Statement> stmt = conn.prepare_cached(kFindByPathKey);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(path_key); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<ArchiveRecordRef>();
  ArchiveRecordRef found;
  Error error;
  if (!read_column(*stmt, 0, found.id, error) || !read_column(*stmt, 1, found.fingerprint, error))
    return error;
  return std::optional<ArchiveRecordRef>(std::move(found));
}

std::string manifest_json(const std::vector<std::string>& manifest) {
  std::string text = "[";
  for (const std::string& name : manifest) {
    // The text starts as "[", so a size above 1 means a name has been written and a comma is due.
    // An empty manifest gives "[]", which kResetAll counts as length 0.
    if (text.size() > 1) text.push_back(',');
    json::append_string(text, name);
  }
  text.push_back(']');
  return text;
}

// Makes sure the fingerprint has an analysis for the current parser version, and returns its
// epoch. A current analysis keeps its entries and results; one from a different parser version is
// emptied and laid out again from the manifest. These are several statements, so the caller needs
// a transaction around them to keep a failure from leaving half of them.
Result<std::int64_t> prepare_archive_analysis(Connection& conn, std::string_view fingerprint,
                                              const std::vector<std::string>& manifest) {
  const std::string expected = manifest_json(manifest);
  Result<int> inserted = conn.execute_cached(kInsertAnalysis, fingerprint, kArchiveParserVersion, expected);
  if (!inserted) return std::move(inserted).take_error();

  Result<Statement> stored = conn.prepare_cached(kSelectAnalysis);
  if (!stored) return std::move(stored).take_error();
  if (Status bound = stored->bind_all(fingerprint); !bound) return std::move(bound).take_error();
  Result<bool> row = stored->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return make_error(std::string(kNoRowsMessage));
  std::int64_t parser_version = 0;
  std::int64_t epoch = 0;
  Error error;
  if (!read_column(*stored, 0, parser_version, error) || !read_column(*stored, 1, epoch, error)) return error;
  // Ends the read before the statements below change the same table.
  stored->reset();

  // More than zero only if the analysis row was created just now. For an existing row the entries
  // are already there, and inserting them again would clash or double them.
  bool insert_entries = *inserted > 0;
  if (parser_version != kArchiveParserVersion) {
    if (Status deleted = run(conn, kDeleteEntries, fingerprint); !deleted)
      return std::move(deleted).take_error();
    if (Status reset = run(conn, kResetAnalysis, kArchiveParserVersion, expected, fingerprint); !reset)
      return std::move(reset).take_error();
    // Follows the epoch=epoch+1 in kResetAnalysis without reading the row again: a stored 4 is now
    // 5 in the table and in the returned value.
    ++epoch;
    insert_entries = true;
  }
  if (insert_entries) {
    Result<Statement> insert = conn.prepare_cached(kInsertEntry);
    if (!insert) return std::move(insert).take_error();
    for (const std::string& name : manifest) {
      if (Result<int> one = insert->execute(fingerprint, name); !one) return std::move(one).take_error();
    }
  }
  // With no entries, store_archive_entry_result will never run for this fingerprint, so completion
  // has to be set here.
  if (manifest.empty()) {
    if (Status complete = run(conn, kCompleteEmpty, fingerprint); !complete)
      return std::move(complete).take_error();
  }
  return epoch;
}

Status refresh_archive_record(Connection& conn, const ArchiveRecordRef& record, std::string_view path,
                              std::string_view fingerprint, std::int64_t file_size,
                              std::int64_t source_version) {
  if (Status refreshed = run(conn, kRefreshRecord, path, fingerprint, file_size, source_version, record.id);
      !refreshed)
    return refreshed;
  // record holds the fingerprint read before the update. If the content is the same, the history
  // flag still holds; if it changed, the flag described the old content and is cleared.
  if (record.fingerprint == fingerprint) return {};
  return run(conn, kForgetHistoryAi, record.id);
}

Result<std::vector<std::pair<std::int64_t, std::string>>> archive_records_with_fingerprint(
    Connection& conn, std::string_view fingerprint) {
  Result<Statement> stmt = conn.prepare_cached(kRecordsOfFingerprint);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(fingerprint); !bound) return std::move(bound).take_error();
  return pair_rows<std::int64_t, std::string>(*stmt);
}

Status mark_archive_record_missing(Connection& conn, std::int64_t id) {
  return run(conn, kMarkMissingById, id);
}

// Moves a record to a new path under its old id, so that history and aliases that refer to the id
// stay attached. The history steps must keep their order, as each one builds on the rows the
// previous one left.
Status move_archive_record(Connection& conn, std::int64_t id, std::string_view old_path,
                           std::string_view new_path, std::int64_t file_size, std::int64_t source_version) {
  const std::string old_prefix = std::string(old_path) + "|";
  const std::string new_prefix = std::string(new_path) + "|";
  // Must come first: the rekeying and the cleanup select rows by record id and would miss history
  // not yet linked.
  if (Status linked = run(conn, kMoveLinkHistory, id, old_path, old_prefix); !linked) return linked;
  if (Status rekeyed = run(conn, kMoveRekeyHistory, old_path, new_path, new_prefix, old_prefix, id); !rekeyed)
    return rekeyed;
  // After the rekeying, the rows still under the old path are those whose new key was taken. The
  // row already at the new path wins and these are removed.
  if (Status dropped = run(conn, kMoveDropCollided, id, old_path, old_prefix); !dropped) return dropped;
  // Covers are stored by path, so those of the old path would no longer be found.
  if (Status covers = run(conn, kDeleteCovers, old_path); !covers) return covers;
  return run(conn, kMoveRecord, new_path, normalize_path_key(new_path), file_size, source_version, id);
}

Result<std::int64_t> insert_archive_record(Connection& conn, std::string_view path,
                                           std::string_view fingerprint, std::int64_t file_size,
                                           std::int64_t source_version) {
  if (Status inserted =
          run(conn, kInsertRecord, path, normalize_path_key(path), fingerprint, file_size, source_version);
      !inserted)
    return std::move(inserted).take_error();
  // Gives the id of the insert above, and so must be read before another insert runs on this
  // connection.
  return conn.last_insert_rowid();
}

// Attaches history rows without a record to this one when their base path has the same normalized
// key. The comparison is done here and not in SQL because it needs normalize_path_key, so all
// orphan keys are loaded first.
Status relink_orphan_history(Connection& conn, std::string_view path, std::int64_t record_id) {
  Result<Statement> keys_stmt = conn.prepare_cached(kOrphanHistoryKeys);
  if (!keys_stmt) return std::move(keys_stmt).take_error();
  Result<std::vector<std::string>> keys = string_column_rows(*keys_stmt);
  if (!keys) return std::move(keys).take_error();
  // The loop below updates and deletes in the table this statement reads, so the read is closed
  // first.
  keys_stmt->reset();
  if (keys->empty()) return {};

  const std::string path_key = normalize_path_key(path);
  for (const std::string& old_key : *keys) {
    auto [base, rest] = split_history_key(old_key);
    if (normalize_path_key(base) != path_key) continue;
    // Takes the spelling of the record's path but keeps the inner part, so later exact matches on
    // the path find the row.
    const std::string new_key = with_rest(path, rest);
    Result<int> renamed = conn.execute_cached(kRelinkOrphan, new_key, record_id, old_key);
    if (!renamed) return std::move(renamed).take_error();
    // No change although the key differs means another row already holds new_key; that row is kept
    // and the orphan dropped. Without the second test, a row whose key is already right could be
    // deleted.
    if (*renamed == 0 && new_key != old_key) {
      if (Status dropped = run(conn, kDropOrphan, old_key); !dropped) return dropped;
    }
  }
  return {};
}

// Links history in two passes: first orphans under another spelling of the path, then rows that
// match this spelling exactly, including rows tied to another record. The flag is set after both
// because it selects rows by record id. The alias comes last and lets resolve_archive_alias find
// the record even after it has moved.
Status link_archive_history(Connection& conn, std::string_view path, std::int64_t record_id,
                            std::string_view fingerprint) {
  if (Status relinked = relink_orphan_history(conn, path, record_id); !relinked) return relinked;
  if (Status linked = run(conn, kLinkHistory, record_id, path, std::string(path) + "|"); !linked)
    return linked;
  if (Status told = run(conn, kHistoryAiOfContent, record_id, fingerprint); !told) return told;
  return run(conn, kUpsertAlias, normalize_path_key(path), record_id);
}

// An analysis survives as long as one record has its fingerprint, so deleting one of two identical
// archives keeps the shared results. Entries go before analyses, so no entry is left without its
// analysis in between.
Status delete_orphan_archive_analyses(Connection& conn) {
  if (Status entries = run(conn, kDeleteOrphanEntries); !entries) return entries;
  return run(conn, kDeleteOrphanAnalyses);
}

// False as soon as the record has moved to another path key, its file or content has changed, or
// the analysis was reset or belongs to another parser version.
Result<bool> archive_record_current(Connection& conn, std::int64_t record_id, std::string_view path_key,
                                    std::string_view fingerprint, std::int64_t epoch,
                                    std::int64_t source_version) {
  return query_bool(conn, kRecordCurrent, record_id, path_key, fingerprint, kArchiveParserVersion, epoch,
                    source_version);
}

// Looser than archive_record_current: it asks only about the shared analysis, so a moved or
// changed record does not matter as long as the fingerprint's epoch stands.
Result<bool> archive_epoch_current(Connection& conn, std::string_view fingerprint, std::int64_t epoch) {
  return query_bool(conn, kEpochCurrent, fingerprint, kArchiveParserVersion, epoch);
}

Result<std::vector<std::pair<std::string, std::string>>> stored_archive_entry_results(
    Connection& conn, std::string_view fingerprint, const EntryNameFilter& wanted) {
  Result<Statement> stmt = conn.prepare_cached(kStoredResults);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(fingerprint); !bound) return std::move(bound).take_error();
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return rows;
    Result<std::string> name = stmt->get<std::string>(0);
    if (!name) return std::move(name).take_error();
    // An unset filter lets every name through. Testing the name before the blob is read avoids
    // copying results nobody asked for.
    if (wanted && !wanted(*name)) continue;
    // The blob is copied because SQLite's column memory is valid only until the next step.
    rows.emplace_back(std::move(name).value(), std::string(stmt->column_bytes(1)));
  }
}

// Tells three cases apart: an empty optional when no spelling is in the archive, a result without
// blob when the entry is known but not analysed, and a result with blob. spellings needs at least
// three names, with the preferred one first; at() throws if there are fewer.
Result<std::optional<StoredEntryResult>> find_archive_entry_result(
    Connection& conn, std::string_view fingerprint, const std::vector<std::string>& spellings) {
  Result<Statement> stmt = conn.prepare_cached(kFindEntryResult);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(fingerprint, spellings.at(0), spellings.at(1), spellings.at(2)); !bound)
    return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<StoredEntryResult>();
  StoredEntryResult found;
  Error error;
  if (!read_column(*stmt, 0, found.entry_name, error)) return error;
  switch (stmt->column_type(1)) {
    case ColumnType::Null:
      break;
    case ColumnType::Blob:
      found.blob = std::string(stmt->column_bytes(1));
      break;
    default:
      return make_error("invalid column type for result_blob, expected BLOB");
  }
  return std::optional<StoredEntryResult>(std::move(found));
}

Status store_archive_entry_result(Connection& conn, std::string_view fingerprint,
                                  const std::vector<std::string>& spellings, std::string_view blob,
                                  bool has_ai) {
  // The lookup runs in its own scope, so its statement is gone before the update writes to the
  // same table.
  Result<std::optional<std::string>> stored_name = [&]() -> Result<std::optional<std::string>> {
    Result<Statement> stmt = conn.prepare_cached(kFindEntryName);
    if (!stmt) return std::move(stmt).take_error();
    if (Status bound = stmt->bind_all(fingerprint, spellings.at(0), spellings.at(1), spellings.at(2)); !bound)
      return std::move(bound).take_error();
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return std::optional<std::string>();
    Result<std::string> name = stmt->get<std::string>(0);
    if (!name) return std::move(name).take_error();
    return std::optional<std::string>(std::move(name).value());
  }();
  if (!stored_name) return std::move(stored_name).take_error();
  // Results are accepted only for names the manifest laid out; an unknown name is an error and
  // does not add a row.
  if (!*stored_name) return make_error(std::string(kNoRowsMessage));

  // Writes under the spelling found in the table, since kStoreEntryResult matches the name exactly
  // and would silently change nothing for another one.
  if (Status stored = run(conn, kStoreEntryResult, Blob{blob}, has_ai, fingerprint, **stored_name); !stored)
    return stored;
  // Checked after the write so that this entry counts as done. With three entries, the first two
  // calls leave complete at 0 and the third sets it to 1.
  Result<bool> complete = archive_analysis_complete(conn, fingerprint);
  if (!complete) return std::move(complete).take_error();
  if (Status marked = run(conn, kSetComplete, *complete, fingerprint); !marked) return marked;
  // While entries are open, the history flags are left alone; has_ai on the entries seen so far
  // would not be a final answer.
  if (!*complete) return {};
  Result<bool> has_ai_entries = archive_has_ai_entries(conn, fingerprint);
  if (!has_ai_entries) return std::move(has_ai_entries).take_error();
  return run(conn, kHistoryAiOfRecords, *has_ai_entries, fingerprint);
}

Result<bool> archive_analysis_complete(Connection& conn, std::string_view fingerprint) {
  return query_bool(conn, kAnalysisComplete, fingerprint);
}

Result<bool> archive_has_ai_entries(Connection& conn, std::string_view fingerprint) {
  return query_bool(conn, kHasAiEntries, fingerprint);
}

// Clears all results in one transaction and returns the paths of all records. The paths are read
// under the same lock and transaction, so the list matches the records that were reset.
Result<std::vector<std::string>> reset_archive_analyses(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<Transaction> transaction = Transaction::begin(conn);
  if (!transaction) return std::move(transaction).take_error();
  Result<Statement> paths_stmt = conn.prepare(std::string_view("SELECT path FROM archive_records"));
  if (!paths_stmt) return std::move(paths_stmt).take_error();
  Result<std::vector<std::string>> paths = string_column_rows(*paths_stmt);
  if (!paths) return std::move(paths).take_error();
  if (Status reset = conn.execute_batch(kResetAll); !reset) return std::move(reset).take_error();
  if (Status committed = transaction->commit(); !committed) return std::move(committed).take_error();
  return paths;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> archive_record_sizes(Connection& conn) {
  Result<Statement> stmt = conn.prepare_cached(kRecordSizes);
  if (!stmt) return std::move(stmt).take_error();
  return pair_rows<std::string, std::int64_t>(*stmt);
}

Result<std::vector<std::string>> catalog_archive_paths(Connection& conn) {
  Result<Statement> stmt = conn.prepare_cached(kCatalogArchives);
  if (!stmt) return std::move(stmt).take_error();
  Result<std::vector<std::pair<std::string, std::string>>> rows = pair_rows<std::string, std::string>(*stmt);
  if (!rows) return std::move(rows).take_error();
  std::vector<std::string> paths;
  paths.reserve(rows->size());
  for (const auto& [directory, file_name] : *rows) paths.push_back(join_path(directory, file_name));
  return paths;
}

// Succeeds also when no record has this key; the update then changes nothing.
Status mark_archive_missing_by_key(Connection& conn, std::string_view path_key) {
  return run(conn, kMarkMissingByKey, path_key);
}

Status clear_archive_missing_by_key(Connection& conn, std::string_view path_key) {
  return run(conn, kClearMissingByKey, path_key);
}

Result<std::vector<std::string>> missing_archive_record_paths(Connection& conn) {
  Result<Statement> stmt = conn.prepare_cached(kMissingPaths);
  if (!stmt) return std::move(stmt).take_error();
  return string_column_rows(*stmt);
}

// Removes a record with its history, covers and aliases, all or nothing. History and aliases find
// the record id through archive_records and so go before the record. The analyses are cleaned up
// after it, because only then does its fingerprint count as unused.
Status purge_archive_record(Database& db, std::string_view path) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<Transaction> transaction = Transaction::begin(conn);
  if (!transaction) return std::move(transaction).take_error();
  // Records are found by the normalized key, while covers and unlinked history are matched by the
  // path exactly as given.
  const std::string key = normalize_path_key(path);
  if (Status history = run(conn, kPurgeHistory, key, path, std::string(path) + "|"); !history) return history;
  if (Status covers = run(conn, kDeleteCovers, path); !covers) return covers;
  if (Status aliases = run(conn, kPurgeAliases, key); !aliases) return aliases;
  if (Status record = run(conn, kPurgeRecord, key); !record) return record;
  if (Status orphans = delete_orphan_archive_analyses(conn); !orphans) return orphans;
  return transaction->commit();
}

// Turns a key with a former path into one with the record's current path, keeping the inner part:
// if "/a.zip" now lives at "/b.zip", "/a.zip|in.zip" becomes "/b.zip|in.zip". A key without an
// alias comes back unchanged, so the caller cannot tell it from one that is already current.
Result<std::string> resolve_archive_alias(Connection& conn, std::string_view key) {
  auto [base, rest] = split_history_key(key);
  Result<Statement> stmt = conn.prepare_cached(kResolveAlias);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(normalize_path_key(base)); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::string(key);
  Result<std::string> current = stmt->get<std::string>(0);
  if (!current) return std::move(current).take_error();
  return with_rest(*current, rest);
}

}  // namespace lorvane::catalog
