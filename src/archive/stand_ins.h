// STAND-INS for the archive code that the ZIP reader will bring. Until it exists, every operation that
// would read an archive answers kArchiveUnreadable, so each caller takes its "archive unreadable" branch;
// the invalidations and the purge succeed doing nothing, since no archive state or record exists yet.
// Replace this file, function by function, with the real archive code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "records/ai_metadata.h"
#include "records/dimensions.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::archive {

inline constexpr std::string_view kArchiveUnreadable = "ZIP archives cannot be read by this build";

// The registered identity of a ZIP file.
struct ArchiveIdentity {
  std::string fingerprint;  // MD5, hexadecimal
  std::int64_t archive_record_id = 0;
  std::int64_t analysis_epoch = 0;
  std::int64_t source_version = 0;
  friend bool operator==(const ArchiveIdentity&, const ArchiveIdentity&) = default;
};

// Stand-in: kArchiveUnreadable.
Result<ArchiveIdentity> register_archive(catalog::Database& db, std::string_view zip_path);

// Stand-in: kArchiveUnreadable.
Result<std::pair<std::optional<AiMetadata>, MediaDimensions>> analyze_archive_entry(
    catalog::Database& db, std::string_view zip_path, std::string_view entry_name,
    const std::optional<ArchiveIdentity>& identity);

// Stand-in: success; no analyses are stored.
Status invalidate_archive_analyses(catalog::Database& db);

// Stand-in: no records, none purged.
Result<std::uint64_t> purge_missing_archives(catalog::Database& db);

}  // namespace lorvane::archive
