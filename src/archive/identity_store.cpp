// register_archive, the analysis manifest and the path tests of move detection.
#include "archive/identity_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include "archive/covers.h"
#include "archive/sessions.h"
#include "catalog/archive_records.h"
#include "catalog/database.h"
#include "common/path_keys.h"
#include "platform/volumes.h"

namespace lorvane::archive {
namespace {

// SQLite keeps signed integers: the version's bits are stored, so stored versions read negative.
std::int64_t stored_version(std::uint64_t source_version) {
  // The largest unsigned value becomes -1. Lookups and writes both convert here, so stored
  // versions can be compared for equality, but their order means nothing.
  return static_cast<std::int64_t>(source_version);
}

// Keeps the input order and makes one stat call per item; path_of picks the path out of each pair,
// which lets both overloads below share this loop.
template <typename Item, typename PathOf>
std::vector<Item> keep_missing(const std::vector<Item>& items, PathOf path_of) {
  std::vector<Item> missing;
  for (const Item& item : items)
    if (is_missing_path(path_of(item))) missing.push_back(item);
  return missing;
}

// What one version of the file contributes to the catalog. The names are distinct and use "/" as
// separator; source_version stays unsigned here and is converted only when it is stored.
struct Manifest {
  std::string fingerprint;
  std::uint64_t source_version = 0;
  std::vector<std::string> names;
  std::int64_t file_size = 0;
};

// Steps outside the catalog lock: the fingerprint again (a file changed since the fast path gives the new
// values), the manifest from the session's index, and the checks that both describe one version of the
// file.
Result<Manifest> build_manifest(const std::string& path) {
  Result<ArchiveFingerprint> fingerprint = archive_fingerprint(path);
  if (!fingerprint) return std::move(fingerprint).take_error();
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path);
  if (!session) return std::move(session).take_error();
  Result<ZipIndexView> view = session_view(**session);
  if (!view) return std::move(view).take_error();
  // The size stays 0 until the checks below have passed.
  Manifest manifest{fingerprint->fingerprint, fingerprint->source_version, analysis_manifest(**view), 0};
  ArchiveSource& source = *(*session)->source;
  if (Status valid = revalidate_archive_source(source); !valid) return std::move(valid).take_error();
  // The session may come from the cache or be opened after the fingerprint was taken. Equal
  // versions tie its index to that fingerprint; without this test, names of one version could be
  // stored under the fingerprint of another.
  if (source.source_version() != manifest.source_version) return make_error(std::string(kManifestChanged));
  Result<FileIdentity> identity = file_identity(path);
  if (!identity) return make_error(std::string(kManifestChanged));
  manifest.file_size = static_cast<std::int64_t>(identity->size);
  return manifest;
}

// The record the registration ends with: the one of the path, the only record of the content moved here,
// or a new one. Records of the content whose file is gone are marked missing on the way.
Result<std::int64_t> settle_record(catalog::Connection& conn, const std::string& path,
                                   const Manifest& manifest) {
  const std::int64_t version = stored_version(manifest.source_version);
  // The path is tried before the content, so a file rewritten in place keeps its record id and
  // only has its fingerprint, size and version refreshed.
  Result<std::optional<catalog::ArchiveRecordRef>> found =
      catalog::find_archive_record_by_path_key(conn, normalize_path_key(path));
  if (!found) return std::move(found).take_error();
  if (*found) {
    if (Status refreshed = catalog::refresh_archive_record(conn, **found, path, manifest.fingerprint,
                                                           manifest.file_size, version);
        !refreshed)
      return std::move(refreshed).take_error();
    return (*found)->id;
  }

  Result<std::vector<std::pair<std::int64_t, std::string>>> same_content =
      catalog::archive_records_with_fingerprint(conn, manifest.fingerprint);
  if (!same_content) return std::move(same_content).take_error();
  // A record whose file still exists is not in this list. For a plain copy there is one record and
  // nothing missing, so the copy gets its own new record.
  const std::vector<std::pair<std::int64_t, std::string>> missing = collect_missing_paths(*same_content);
  for (const auto& [id, old_path] : missing) {
    if (Status marked = catalog::mark_archive_record_missing(conn, id); !marked)
      return std::move(marked).take_error();
  }
  // With two or more records of the content, which one moved cannot be told: a new record is safer than
  // giving one of them the other's history.
  if (same_content->size() == 1 && missing.size() == 1 && has_reachable_ancestor(missing.front().second)) {
    // The reachable ancestor matters for removable drives: with the drive unplugged, the old path
    // is missing too, yet the file was not moved. Such a record stays marked missing and the new
    // path gets a fresh one.
    const auto& [id, old_path] = missing.front();
    if (Status moved = catalog::move_archive_record(conn, id, old_path, path, manifest.file_size, version);
        !moved)
      return std::move(moved).take_error();
    return id;
  }
  return catalog::insert_archive_record(conn, path, manifest.fingerprint, manifest.file_size, version);
}

}  // namespace

// Names are normalized before they are filtered and compared, so "a\1.png" and "a/1.png" count as
// one name. The first in fingerprint order stays.
std::vector<std::string> analysis_manifest(const ZipIndex& index) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  const std::vector<const ZipEntryInfo*> sorted = entries_in_fingerprint_order(index);
  // Needed for correctness, not just speed: seen holds views into the strings of names, and a
  // reallocation would leave them dangling. Each entry adds at most one name, so this capacity is
  // enough.
  names.reserve(sorted.size());
  seen.reserve(sorted.size());
  for (const ZipEntryInfo* info : sorted) {
    std::string name = with_separator(info->name, '\\', '/');
    if (!is_manifest_entry(name)) continue;
    names.push_back(std::move(name));
    // The name is inserted after it has reached its final place, so the view points into the
    // vector. A rejected duplicate leaves no view behind and can be popped.
    if (!seen.insert(names.back()).second) names.pop_back();
  }
  return names;
}

// Opening the folder tests read permission as well as existence.
bool can_list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

// Only ENOENT counts as missing. A permission or I/O error says nothing about whether the file is
// gone, so such a path is treated as still there. stat follows links, so a link with no target is
// missing.
bool is_missing_path(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::vector<std::pair<std::string, std::int64_t>> collect_missing_paths(
    const std::vector<std::pair<std::string, std::int64_t>>& path_sizes) {
  return keep_missing(path_sizes, [](const auto& item) -> const std::string& { return item.first; });
}

std::vector<std::pair<std::int64_t, std::string>> collect_missing_paths(
    const std::vector<std::pair<std::int64_t, std::string>>& id_paths) {
  return keep_missing(id_paths, [](const auto& item) -> const std::string& { return item.second; });
}

namespace {

bool is_listable_folder(const std::string& path) {
  struct stat st {};
  // lstat refuses a symbolic link in the last component, even one that leads to a folder.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && can_list_directory(path);
}

}  // namespace

// Tells a deleted or moved file from one whose drive is absent. For "/mnt/usb/c/a.zip" with "c"
// deleted, the mount "/mnt/usb" still lists, so the answer is true. With the drive unplugged, the
// holding mount is "/", which is refused, because a listable root proves nothing about the drive.
bool has_reachable_ancestor_in(const std::string& path, const std::vector<platform::MountPoint>& mounts) {
  const std::string folder(parent_path(path));
  if (folder.empty() || folder == path) return false;
  if (is_listable_folder(folder)) return true;
  const platform::MountPoint* drive = platform::mount_holding_in(mounts, folder);
  return drive != nullptr && drive->path != "/" && drive->major != 0 && is_listable_folder(drive->path);
}

bool has_reachable_ancestor(const std::string& path) {
  return has_reachable_ancestor_in(path, *platform::live_mount_table());
}

// Gives the archive at a path its catalog record in two phases. An unchanged archive is answered
// from the catalog under a short lock. Otherwise the manifest is built without the lock, and the
// record, analysis and history link are written in one transaction.
Result<ArchiveIdentity> register_archive(catalog::Database& db, const std::string& path) {
  Result<ArchiveFingerprint> fingerprint = archive_fingerprint(path);
  if (!fingerprint) return std::move(fingerprint).take_error();
  const std::string path_key = normalize_path_key(path);
  {
    // The lock ends with this block, so other catalog users do not wait while build_manifest reads
    // the archive.
    auto locked = db.conn().lock_live();
    if (!locked) return std::move(locked).take_error();
    Result<std::optional<catalog::CurrentArchiveRecord>> current = catalog::find_current_archive_record(
        **locked, path_key, stored_version(fingerprint->source_version), fingerprint->fingerprint);
    if (!current) return std::move(current).take_error();
    if (*current) {
      return ArchiveIdentity{(*current)->fingerprint, (*current)->id, (*current)->epoch,
                             fingerprint->source_version};
    }
  }

  Result<Manifest> manifest = build_manifest(path);
  if (!manifest) return std::move(manifest).take_error();

  // The catalog may have changed while the lock was free, so settle_record searches again and does
  // not rely on the earlier miss.
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  catalog::Connection& conn = **locked;
  Result<catalog::Transaction> transaction = catalog::Transaction::begin(conn);
  if (!transaction) return std::move(transaction).take_error();
  Result<std::int64_t> epoch =
      catalog::prepare_archive_analysis(conn, manifest->fingerprint, manifest->names);
  if (!epoch) return std::move(epoch).take_error();
  Result<std::int64_t> record_id = settle_record(conn, path, *manifest);
  if (!record_id) return std::move(record_id).take_error();
  if (Status linked = catalog::link_archive_history(conn, path, *record_id, manifest->fingerprint); !linked)
    return std::move(linked).take_error();
  // Comes after settle_record, which may have given a record a new fingerprint and left the
  // analysis of its old content without a user.
  if (Status orphans = catalog::delete_orphan_archive_analyses(conn); !orphans)
    return std::move(orphans).take_error();
  // Last look at the file before the commit: if it changed since the manifest was built, the
  // function returns without committing, and the caller gets the same error as for a change during
  // the build.
  if (!source_version_matches(path, manifest->source_version))
    return make_error(std::string(kManifestChanged));
  if (Status committed = transaction->commit(); !committed) return std::move(committed).take_error();
  return ArchiveIdentity{manifest->fingerprint, *record_id, *epoch, manifest->source_version};
}

}  // namespace lorvane::archive
