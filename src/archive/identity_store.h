// The archive identity store: the durable identity of every ZIP archive the system meets (its record, the
// analysis of its content and the expected entries), created and refreshed by register_archive, and the
// file-system tests that tell a moved archive from a missing one.
//
// Thread-safety: register_archive may run on any thread. It computes the fingerprint and builds the
// manifest through the archive's session without the catalog lock, then holds the connection for one
// transaction; the session's lock and the connection's are never held together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/zip_index.h"
#include "common/result.h"

namespace lorvane::platform {
struct MountPoint;
}

namespace lorvane::catalog {
class Database;
}

namespace lorvane::archive {

inline constexpr std::string_view kManifestChanged = "ZIP changed while building analysis manifest";

// What a registration hands to the restore, the validity checks and the entry analysis.
struct ArchiveIdentity {
  std::string fingerprint;  // 32 lower-case hex digits
  std::int64_t record_id = 0;
  std::int64_t epoch = 0;  // of the content's analysis at registration
  std::uint64_t source_version = 0;
  friend bool operator==(const ArchiveIdentity&, const ArchiveIdentity&) = default;
};

// The analysis manifest: the kept image, video, audio and text entries in fingerprint order, "\" made "/",
// each name once (the first of names that read the same wins, since they would share one entry row).
std::vector<std::string> analysis_manifest(const ZipIndex& index);

// The path's metadata cannot be read because nothing is there; any other failure is not "missing".
bool is_missing_path(const std::string& path);

// The folder can be opened for listing.
bool can_list_directory(const std::string& path);

// The items whose path is missing, in their order.
std::vector<std::pair<std::string, std::int64_t>> collect_missing_paths(
    const std::vector<std::pair<std::string, std::int64_t>>& path_sizes);
std::vector<std::pair<std::int64_t, std::string>> collect_missing_paths(
    const std::vector<std::pair<std::int64_t, std::string>>& id_paths);

// The place that held the path is there, so that a file missing from it was moved or deleted rather than
// left on a drive that is not mounted: the path's own folder is a directory, not a symbolic link, that can
// be listed; or, that folder gone, the path lies on a mounted drive of its own (a mount with a block device,
// other than "/") that can be listed. "/" and the folders drives are mounted in are always there whether
// or not the drive is, and a mount without a device (tmpfs, FUSE, a network share) tells nothing either:
// there, only the path's own folder counts.
bool has_reachable_ancestor(const std::string& path);
// The same over the given mount table instead of the live one.
bool has_reachable_ancestor_in(const std::string& path, const std::vector<platform::MountPoint>& mounts);

// Creates or refreshes the archive's identity: the fast path answers an unchanged archive with one query
// and no write; otherwise one transaction writes the content's analysis rows, the record (moved when the
// only record of the same content lost its file from a reachable place), its history links and aliases.
// All or nothing; "ZIP changed while building analysis manifest" when the file changed meanwhile.
Result<ArchiveIdentity> register_archive(catalog::Database& db, const std::string& path);

}  // namespace lorvane::archive
