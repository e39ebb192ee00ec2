// The statements of the archive identity store: archive records, their content's analysis and its entry
// results, path aliases, and the links of the reading history to records. The archive subsystem strings
// these together (registration, restore, entry analysis, reconciliation) with its own file checks between
// them; only the operations that need no file system here (purging one path, resetting every analysis)
// lock the connection and run their own transaction.
//
// Functions taking a Connection expect the caller to hold the connection lock (inside the caller's
// transaction when one is open); those taking the Database lock it themselves (a poisoned lock is the
// kPoisonedLockMessage error).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Connection;
class Database;

// The version of the archive entry analysis whose results the store keeps; results of another version are
// reset when their content is registered again.
inline constexpr std::int64_t kArchiveParserVersion = 1;

// A record as registration finds it by path key.
struct ArchiveRecordRef {
  std::int64_t id = 0;
  std::string fingerprint;
};

// The fast path's answer: the record of an unchanged archive with its analysis epoch.
struct CurrentArchiveRecord {
  std::int64_t id = 0;
  std::string fingerprint;
  std::int64_t epoch = 0;
};

// The record whose path key, source version, fingerprint and analysis parser version are all current.
Result<std::optional<CurrentArchiveRecord>> find_current_archive_record(Connection& conn,
                                                                        std::string_view path_key,
                                                                        std::int64_t source_version,
                                                                        std::string_view fingerprint);

// The record with that path key, or nothing.
Result<std::optional<ArchiveRecordRef>> find_archive_record_by_path_key(Connection& conn,
                                                                        std::string_view path_key);

// The manifest as `expected_entries` stores it: a compact JSON array of strings.
std::string manifest_json(const std::vector<std::string>& manifest);

// The analysis row of the content and, for a new content or one of another parser version, one pending
// entry row per manifest name (the earlier rows and results of another version deleted, the epoch raised).
// An empty manifest is complete at once. Answers the epoch the identity carries.
Result<std::int64_t> prepare_archive_analysis(Connection& conn, std::string_view fingerprint,
                                              const std::vector<std::string>& manifest);

// Refreshes a record found by its path key; a record whose content changed in place makes its linked
// history rows forget whether the archive holds generation metadata.
Status refresh_archive_record(Connection& conn, const ArchiveRecordRef& record, std::string_view path,
                              std::string_view fingerprint, std::int64_t file_size,
                              std::int64_t source_version);

// (id, path) of every record of the content, in the order SQLite returns them.
Result<std::vector<std::pair<std::int64_t, std::string>>> archive_records_with_fingerprint(
    Connection& conn, std::string_view fingerprint);

// Marks the record missing, keeping the time it was first found missing.
Status mark_archive_record_missing(Connection& conn, std::int64_t id);

// Moves the record from old_path to new_path: its history rows (of the old path and of its "|" subfolder
// keys) are linked and re-keyed (a row already under a new key wins), the old path's covers go, and the
// record takes the new path, key, size and version, present again.
Status move_archive_record(Connection& conn, std::int64_t id, std::string_view old_path,
                           std::string_view new_path, std::int64_t file_size, std::int64_t source_version);

// A new present record; answers its id.
Result<std::int64_t> insert_archive_record(Connection& conn, std::string_view path,
                                           std::string_view fingerprint, std::int64_t file_size,
                                           std::int64_t source_version);

// Links the history rows without a record whose key names the path in another spelling (letter case,
// slashes) to the record, re-keyed to the path as given; a row already under that form wins.
Status relink_orphan_history(Connection& conn, std::string_view path, std::int64_t record_id);

// After a registration: orphan history relinked, the rows of the path and its subfolder keys linked, the
// linked rows told whether the content holds generation metadata (NULL while its analysis is incomplete),
// and the path's key made an alias of the record.
Status link_archive_history(Connection& conn, std::string_view path, std::int64_t record_id,
                            std::string_view fingerprint);

// Deletes the analysis and entry rows of contents that no record has.
Status delete_orphan_archive_analyses(Connection& conn);

// Whether the record still has that path key, fingerprint and source version and its content that parser
// version (kArchiveParserVersion) and epoch.
Result<bool> archive_record_current(Connection& conn, std::int64_t record_id, std::string_view path_key,
                                    std::string_view fingerprint, std::int64_t epoch,
                                    std::int64_t source_version);

// Whether the content's analysis still has kArchiveParserVersion and the epoch.
Result<bool> archive_epoch_current(Connection& conn, std::string_view fingerprint, std::int64_t epoch);

// (entry name, stored blob) of every entry of the content that has a result, in row order; with `wanted`,
// only of the entries it accepts by name: the others' blobs are not even read.
using EntryNameFilter = std::function<bool(std::string_view name)>;
Result<std::vector<std::pair<std::string, std::string>>> stored_archive_entry_results(
    Connection& conn, std::string_view fingerprint, const EntryNameFilter& wanted = {});

// The entry row of the content under the first of the spellings (the first preferred): its stored name
// and its blob, none while pending. Nothing when no spelling has a row. A stored value that is not a BLOB
// or NULL is an error.
struct StoredEntryResult {
  std::string entry_name;
  std::optional<std::string> blob;
};
Result<std::optional<StoredEntryResult>> find_archive_entry_result(Connection& conn,
                                                                   std::string_view fingerprint,
                                                                   const std::vector<std::string>& spellings);

// Stores the result under the stored spelling of the entry (the no-rows error when none of the three has a
// row), then the content's completeness, and once complete whether the reading history rows of every
// record of the content hold generation metadata.
Status store_archive_entry_result(Connection& conn, std::string_view fingerprint,
                                  const std::vector<std::string>& spellings, std::string_view blob,
                                  bool has_ai);

// No entry row of the content is pending (true also without entry rows).
Result<bool> archive_analysis_complete(Connection& conn, std::string_view fingerprint);
// Some entry row of the content holds generation metadata.
Result<bool> archive_has_ai_entries(Connection& conn, std::string_view fingerprint);

// In one transaction: every stored result pending again, every epoch raised (an empty manifest stays
// complete), every linked history row's generation-metadata flag forgotten. Answers every record's path,
// for the caller to drop the archives' cached state.
Result<std::vector<std::string>> reset_archive_analyses(Database& db);

// (path, stored file size) of every record.
Result<std::vector<std::pair<std::string, std::int64_t>>> archive_record_sizes(Connection& conn);
// The full paths of the catalog's archive items.
Result<std::vector<std::string>> catalog_archive_paths(Connection& conn);
// Missing marks by the path key of a record's path.
Status mark_archive_missing_by_key(Connection& conn, std::string_view path_key);
Status clear_archive_missing_by_key(Connection& conn, std::string_view path_key);
// The paths of the records marked missing.
Result<std::vector<std::string>> missing_archive_record_paths(Connection& conn);

// In one transaction: the record of the path with its history rows (linked, or keyed by the path or the
// path and a subfolder), covers and aliases, and its content's analysis unless another record shares it.
// A path without a record deletes only the history rows and covers keyed by it.
Status purge_archive_record(Database& db, std::string_view path);

// A history key written under an earlier path of an archive, made the key under its current path: the
// part before the first "|" looked up among the aliases; a key never registered comes back unchanged.
Result<std::string> resolve_archive_alias(Connection& conn, std::string_view key);

}  // namespace lorvane::catalog
