// Upkeep of the archive identities between registrations: the validity of an identity, restoring stored
// entry results into the open session, invalidating every stored result, reconciling records with the disk
// and purging the records whose file is gone. The alias resolution of history keys and the purge of one
// path are statements of the catalog (catalog/archive_records.h).
//
// Thread-safety: any thread; every function takes the catalog connection itself and never holds it
// together with a session lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/identity_store.h"
#include "common/result.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::archive {

inline constexpr std::string_view kInvalidAnalysisBlob = "Invalid ZIP analysis blob";

// The stored form of an entry's result: the compact JSON [metadata-or-null, [width, height]-or-null] as
// one zstd frame at level 3.
std::string encode_entry_result(const EntrySnapshot& snapshot);
// A frame or plain UTF-8 JSON text back into a snapshot; kInvalidAnalysisBlob for bytes that are neither,
// the JSON reader's text for a text that is not the pair.
Result<EntrySnapshot> decode_entry_result(std::string_view blob);
// One failure record: stored results of the archive that did not decode were left out, to be analysed
// again; `detail` names them.
void report_results_left_out(const std::string& path, std::string_view detail);

// The identity still matches its record and analysis in the catalog, and the file still has the version
// it was registered for (a file that cannot be read is not).
Result<bool> archive_identity_valid(catalog::Database& db, const std::string& path,
                                    const ArchiveIdentity& identity);

// Loads every stored entry result of the identity's content into the archive's session, replacing what the
// session held. A result that does not decode is left out, its entry pending, and one failure record tells
// of all such results. "ZIP analysis invalidated" for a stale identity, "ZIP analysis invalidated during
// restore" (with the archive's caches dropped) when it went stale meanwhile. Writes nothing to the
// catalog.
Status restore_archive_analysis(catalog::Database& db, const std::string& path,
                                const ArchiveIdentity& identity);

// Makes every stored entry result pending again under a new epoch and drops every archive's cached state.
Status invalidate_archive_analyses(catalog::Database& db);

// Lets catalog archives without a record register when a missing record has their size (a moved archive
// then takes its record along), then marks the records whose file is missing and clears the mark of those
// whose file is back. Not one transaction: updates made before an error stay.
Status reconcile_archive_records(catalog::Database& db);

// After reconciliation, purges every record whose file is gone from a folder that is present; records on
// a volume that is not there stay. Answers the number purged.
Result<std::uint64_t> purge_missing_archives(catalog::Database& db);

}  // namespace lorvane::archive
