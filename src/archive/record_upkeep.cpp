// Restore, validity, invalidation, reconciliation and purging of archive records.
#include "archive/record_upkeep.h"

#include <sys/stat.h>

#include <unordered_set>

#include "archive/sessions.h"
#include "archive/snapshots.h"
#include "catalog/archive_records.h"
#include "catalog/database.h"
#include "catalog/raw_blobs.h"
#include "common/failure_log.h"
#include "common/path_keys.h"
#include "records/ai_metadata.h"

namespace lorvane::archive {
namespace {

constexpr std::string_view kAnalysisInvalidated = "ZIP analysis invalidated";
constexpr std::string_view kInvalidatedDuringRestore = "ZIP analysis invalidated during restore";

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file is gone from a folder that is there: its parent exists and can be listed.
bool gone_from_present_folder(const std::string& path) {
  if (!is_missing_path(path)) return false;
  const std::string parent(parent_path(path));
  return !parent.empty() && can_list_directory(parent);
}

}  // namespace

std::string encode_entry_result(const EntrySnapshot& snapshot) {
  EntryAnalysis analysis{snapshot.metadata, std::nullopt};
  if (snapshot.dimensions.is_found())
    analysis.size = std::make_pair(snapshot.dimensions.width, snapshot.dimensions.height);
  return catalog::compress_text(serialize_entry_analysis(analysis));
}

Result<EntrySnapshot> decode_entry_result(std::string_view blob) {
  std::optional<std::string> text = catalog::decode_raw_blob(blob);
  if (!text) return make_error(std::string(kInvalidAnalysisBlob));
  Result<EntryAnalysis> analysis = deserialize_ai_metadata(*text);
  if (!analysis) return std::move(analysis).take_error();
  EntrySnapshot snapshot{std::move(analysis->metadata), {}};
  if (analysis->size)
    snapshot.dimensions = MediaDimensions::of(analysis->size->first, analysis->size->second);
  return snapshot;
}

void report_results_left_out(const std::string& path, std::string_view detail) {
  report_failure("archive_analysis",
                 "Stored ZIP analysis left out, analysed again: " + path + " (" + std::string(detail) + ")");
}

Result<bool> archive_identity_valid(catalog::Database& db, const std::string& path,
                                    const ArchiveIdentity& identity) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<bool> current = catalog::archive_record_current(
      **locked, identity.record_id, normalize_path_key(path), identity.fingerprint, identity.epoch,
      static_cast<std::int64_t>(identity.source_version));
  if (!current || !*current) return current;
  // Read under the lock, so that no registration refreshes the record between the two tests.
  return source_version_matches(path, identity.source_version);
}

Status restore_archive_analysis(catalog::Database& db, const std::string& path,
                                const ArchiveIdentity& identity) {
  Result<bool> valid = archive_identity_valid(db, path, identity);
  if (!valid) return std::move(valid).take_error();
  if (!*valid) return make_error(std::string(kAnalysisInvalidated));

  // A session restored from this very analysis before (an archive opened again while its session is still
  // cached) holds every result restored then: only the others (stored since, by its own analysis or by a
  // copy's) are read and decoded, and the results it holds stay as they are. Making the whole set anew at
  // each opening would free and allocate the archive's metadata (a workflow per entry) on whichever thread
  // runs the command, leaving each thread's heap holding a share of it for good.
  const StoredAnalysis analysis{identity.fingerprint, identity.epoch};
  Result<std::shared_ptr<const std::unordered_set<std::string>>> held =
      restored_snapshot_keys(path, identity.source_version, analysis);
  if (!held) return std::move(held).take_error();
  catalog::EntryNameFilter not_held;
  if (*held)
    not_held = [&keys = **held](std::string_view name) { return !keys.contains(snapshot_key(name)); };

  std::vector<std::pair<std::string, EntrySnapshot>> results;
  std::size_t damaged = 0;
  std::string first_damage;
  {
    auto locked = db.conn().lock_live();
    if (!locked) return std::move(locked).take_error();
    Result<bool> epoch = catalog::archive_epoch_current(**locked, identity.fingerprint, identity.epoch);
    if (!epoch) return std::move(epoch).take_error();
    if (!*epoch) return make_error(std::string(kAnalysisInvalidated));
    Result<std::vector<std::pair<std::string, std::string>>> rows =
        catalog::stored_archive_entry_results(**locked, identity.fingerprint, not_held);
    if (!rows) return std::move(rows).take_error();
    results.reserve(rows->size());
    for (auto& [name, blob] : *rows) {
      Result<EntrySnapshot> snapshot = decode_entry_result(blob);
      if (snapshot) {
        results.emplace_back(std::move(name), std::move(snapshot).value());
      } else if (damaged++ == 0) {
        first_damage = name + ": " + snapshot.error();
      }
    }
  }
  // A stored result is a cache of what the entry holds: one that no longer reads is left out, so that its
  // entry lists as pending and is analysed again, and the new result is stored over it. Told once per
  // restore, after the catalog is unlocked.
  if (damaged > 0) report_results_left_out(path, std::to_string(damaged) + " entries; " + first_damage);

  // Whole when nothing was held; else added to what the session holds, which stays the whole of it.
  if (Status restored =
          restore_zip_analysis(path, identity.source_version, std::move(results), !*held, analysis);
      !restored)
    return restored;
  Result<bool> still_valid = archive_identity_valid(db, path, identity);
  if (!still_valid) return std::move(still_valid).take_error();
  if (*still_valid) return {};
  invalidate_archive_cache(path);
  return make_error(std::string(kInvalidatedDuringRestore));
}

Status invalidate_archive_analyses(catalog::Database& db) {
  Result<std::vector<std::string>> paths = catalog::reset_archive_analyses(db);
  if (!paths) return std::move(paths).take_error();
  for (const std::string& path : *paths) invalidate_archive_cache(path);
  return {};
}

Status reconcile_archive_records(catalog::Database& db) {
  std::vector<std::pair<std::string, std::int64_t>> records;
  std::vector<std::string> catalog_archives;
  {
    auto locked = db.conn().lock_live();
    if (!locked) return std::move(locked).take_error();
    Result<std::vector<std::pair<std::string, std::int64_t>>> sizes = catalog::archive_record_sizes(**locked);
    if (!sizes) return std::move(sizes).take_error();
    Result<std::vector<std::string>> items = catalog::catalog_archive_paths(**locked);
    if (!items) return std::move(items).take_error();
    records = std::move(sizes).value();
    catalog_archives = std::move(items).value();
  }

  const std::vector<std::pair<std::string, std::int64_t>> missing = collect_missing_paths(records);
  if (!missing.empty() && !catalog_archives.empty()) {
    std::unordered_set<std::string> record_keys;
    record_keys.reserve(records.size());
    for (const auto& record : records) record_keys.insert(normalize_path_key(record.first));
    std::unordered_set<std::int64_t> missing_sizes;
    for (const auto& record : missing) missing_sizes.insert(record.second);
    for (const std::string& item : catalog_archives) {
      if (record_keys.contains(normalize_path_key(item))) continue;
      struct stat st {};
      if (::lstat(item.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!missing_sizes.contains(static_cast<std::int64_t>(st.st_size))) continue;
      // Its failures are ignored: the item stays an archive without a record until it is opened.
      (void)register_archive(db, item);
    }
  }

  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  for (const auto& record : missing) {
    if (Status marked = catalog::mark_archive_missing_by_key(**locked, normalize_path_key(record.first));
        !marked)
      return marked;
  }
  for (const auto& record : records) {
    if (!is_regular_file(record.first)) continue;
    if (Status cleared = catalog::clear_archive_missing_by_key(**locked, normalize_path_key(record.first));
        !cleared)
      return cleared;
  }
  return {};
}

Result<std::uint64_t> purge_missing_archives(catalog::Database& db) {
  if (Status reconciled = reconcile_archive_records(db); !reconciled)
    return std::move(reconciled).take_error();
  std::vector<std::string> paths;
  {
    auto locked = db.conn().lock_live();
    if (!locked) return std::move(locked).take_error();
    Result<std::vector<std::string>> missing = catalog::missing_archive_record_paths(**locked);
    if (!missing) return std::move(missing).take_error();
    paths = std::move(missing).value();
  }
  std::uint64_t purged = 0;
  for (const std::string& path : paths) {
    if (!gone_from_present_folder(path)) continue;
    if (Status done = catalog::purge_archive_record(db, path); !done) return std::move(done).take_error();
    ++purged;
  }
  return purged;
}

}  // namespace lorvane::archive
