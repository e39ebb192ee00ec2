// The analysis of one archive entry: its stored result when the identity store has one, else a parse whose
// result is stored under the archive's content, so that it survives restarts and moves of the archive.
//
// Thread-safety: any thread. The catalog lock is held only for the stored-result lookup and for the short
// transaction that stores a parsed result; the parse itself runs without it, inside the process-wide gate
// of two entry parses.
#pragma once

#include <optional>
#include <string>

#include "archive/identity_store.h"
#include "common/result.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::archive {

// Without an identity the archive is registered first and a stored result is served (and put into the
// open session); with one, the entry is known to be pending and is parsed at once. A parsed result counts
// only for the archive version it was parsed from: a file rewritten meanwhile is reported, not stored.
Result<EntrySnapshot> analyze_archive_entry(catalog::Database& db, const std::string& archive_path,
                                            const std::string& entry_name,
                                            const std::optional<ArchiveIdentity>& identity);

}  // namespace lorvane::archive
