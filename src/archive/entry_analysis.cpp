// analyze_archive_entry: the stored result, or a parse stored under the archive's content.
#include "archive/entry_analysis.h"

#include "archive/record_upkeep.h"
#include "archive/sessions.h"
#include "archive/snapshots.h"
#include "catalog/archive_records.h"
#include "catalog/database.h"
#include "common/path_keys.h"

namespace lorvane::archive {
namespace {

constexpr std::string_view kInvalidatedDuringDetail = "ZIP analysis invalidated during detail restore";
constexpr std::string_view kChangedBeforeParsing = "ZIP changed before parsing";
constexpr std::string_view kChangedDuringParsing = "ZIP changed during parsing";

// The name as given, with "\" made "/", and with "/" made "\": a stored row matches any of them, the first
// preferred.
std::vector<std::string> name_spellings(const std::string& name) {
  return {name, with_separator(name, '\\', '/'), with_separator(name, '/', '\\')};
}

// The served form of a stored result that decoded: put into the open session, and served only while the
// identity it was looked up under still holds.
Result<EntrySnapshot> serve_stored(catalog::Database& db, const std::string& archive_path,
                                   const ArchiveIdentity& identity, const catalog::StoredEntryResult& row,
                                   EntrySnapshot snapshot) {
  if (Status restored =
          restore_zip_analysis(archive_path, identity.source_version, {{row.entry_name, snapshot}}, false);
      !restored)
    return std::move(restored).take_error();
  Result<bool> valid = archive_identity_valid(db, archive_path, identity);
  if (!valid) return std::move(valid).take_error();
  if (!*valid) {
    invalidate_archive_cache(archive_path);
    return make_error(std::string(kInvalidatedDuringDetail));
  }
  return snapshot;
}

// The transaction that stores a parsed result, with the identity and the file checked again under the
// lock; any failure leaves the row as it was.
Status store_parsed(catalog::Database& db, const std::string& archive_path, const ArchiveIdentity& identity,
                    const std::vector<std::string>& spellings, const std::string& blob, bool has_ai) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  catalog::Connection& conn = **locked;
  Result<catalog::Transaction> transaction = catalog::Transaction::begin(conn);
  if (!transaction) return std::move(transaction).take_error();
  Result<bool> current = catalog::archive_record_current(
      conn, identity.record_id, normalize_path_key(archive_path), identity.fingerprint, identity.epoch,
      static_cast<std::int64_t>(identity.source_version));
  if (!current) return std::move(current).take_error();
  if (!*current) return make_error(std::string(kInvalidatedDuringDetail));
  if (!source_version_matches(archive_path, identity.source_version))
    return make_error(std::string(kChangedDuringParsing));
  if (Status stored =
          catalog::store_archive_entry_result(conn, identity.fingerprint, spellings, blob, has_ai);
      !stored)
    return stored;
  return transaction->commit();
}

Result<EntrySnapshot> parse_and_store(catalog::Database& db, const std::string& archive_path,
                                      const std::string& entry_name, const ArchiveIdentity& identity,
                                      const std::vector<std::string>& spellings) {
  if (!source_version_matches(archive_path, identity.source_version))
    return make_error(std::string(kChangedBeforeParsing));
  Result<EntrySnapshot> snapshot = snapshot_zip_entry_metadata(archive_path, entry_name);
  if (!snapshot) return snapshot;
  if (!source_version_matches(archive_path, identity.source_version))
    return make_error(std::string(kChangedDuringParsing));
  // Serialised and compressed before the lock: the transaction holds the catalog only for its statements.
  const std::string blob = encode_entry_result(*snapshot);
  if (Status stored =
          store_parsed(db, archive_path, identity, spellings, blob, snapshot->metadata.has_value());
      !stored) {
    invalidate_archive_cache(archive_path);
    return std::move(stored).take_error();
  }
  return snapshot;
}

}  // namespace

Result<EntrySnapshot> analyze_archive_entry(catalog::Database& db, const std::string& archive_path,
                                            const std::string& entry_name,
                                            const std::optional<ArchiveIdentity>& identity) {
  const std::vector<std::string> spellings = name_spellings(entry_name);
  if (identity) return parse_and_store(db, archive_path, entry_name, *identity, spellings);

  Result<ArchiveIdentity> registered = register_archive(db, archive_path);
  if (!registered) return std::move(registered).take_error();
  Result<std::optional<catalog::StoredEntryResult>> row =
      [&]() -> Result<std::optional<catalog::StoredEntryResult>> {
    auto locked = db.conn().lock_live();
    if (!locked) return std::move(locked).take_error();
    return catalog::find_archive_entry_result(**locked, registered->fingerprint, spellings);
  }();
  if (!row) return std::move(row).take_error();
  if (*row && (*row)->blob) {
    Result<EntrySnapshot> stored = decode_entry_result(*(*row)->blob);
    if (stored) return serve_stored(db, archive_path, *registered, **row, std::move(stored).value());
    // A stored result is a cache of what the entry holds: one that no longer reads is a miss, and the
    // parse below stores a new result over it.
    report_results_left_out(archive_path, (*row)->entry_name + ": " + stored.error());
  }
  return parse_and_store(db, archive_path, entry_name, *registered, spellings);
}

}  // namespace lorvane::archive
