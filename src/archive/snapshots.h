// Entry metadata snapshots: the parse of one archive entry (generation metadata and pixel size), kept per
// session so that each entry is parsed at most once while its archive stays open and unchanged, and the
// restoring of stored results into a session. At most two entries are decompressed and parsed at a time
// in the whole process.
//
// Lock order: the parse gate's lock is never held across other work; the session lock is taken inside
// the gate (between zip_job_limiter and zip_job_release), never the reverse.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "archive/entry_ref.h"
#include "archive/sessions.h"
#include "common/result.h"

namespace lorvane::archive {

inline constexpr std::size_t kMaxConcurrentEntryParses = 2;

// The entry's snapshot: stored in the session, or parsed now (inside the parse gate) and stored.
Result<EntrySnapshot> snapshot_zip_entry_metadata(const std::string& archive_path,
                                                  const std::string& entry_name);

// The stored snapshot (a copy), or, when there is none, a copy of the index's reader to parse with.
Result<std::variant<EntrySnapshot, ZipReader>> zip_snapshot_lookup(ArchiveSession& session,
                                                                   const ArchiveEntryRef& entry);

// Stores a copy, replacing any snapshot of that name.
Status zip_snapshot_store(ArchiveSession& session, const std::string& entry_name,
                          const EntrySnapshot& snapshot);

// The parse gate: waits while two parses run, then counts one in; every pass is released exactly once.
void zip_job_limiter();
void zip_job_release();

// One pass through the gate, released on every path.
class ZipJobPermit {
 public:
  ZipJobPermit() { zip_job_limiter(); }
  ~ZipJobPermit() { zip_job_release(); }
  ZipJobPermit(const ZipJobPermit&) = delete;
  ZipJobPermit& operator=(const ZipJobPermit&) = delete;
};

// Parses inside the gate, callers waiting at it, and every pass the gate has let in since the process
// started (for diagnosis, and for counting parses).
struct ZipJobCounts {
  std::size_t running = 0;
  std::size_t waiting = 0;
  std::uint64_t admitted = 0;
};
ZipJobCounts zip_job_counts();

// Puts stored results into the archive's session when it is still the version they were made for ("ZIP
// changed during restore" otherwise); `replace` empties the session's snapshots first. `restored_from`
// names the stored analysis (fingerprint, epoch) the results come from: with `replace`, all of it; without,
// all that the session lacked of it, which keeps the session counted as holding the whole of it only when
// it already was.
Status restore_zip_analysis(const std::string& archive_path, std::uint64_t expected_version,
                            std::vector<std::pair<std::string, EntrySnapshot>> entries, bool replace,
                            std::optional<StoredAnalysis> restored_from = std::nullopt);

// The snapshot keys the session of the archive holds from the stored analysis (fingerprint, epoch), when
// its snapshots were restored from that analysis and the session is still the version `expected_version`;
// none otherwise (a new session, another analysis, another version), when every result is to be restored.
// Never waits for the session lock.
Result<std::shared_ptr<const std::unordered_set<std::string>>> restored_snapshot_keys(
    const std::string& archive_path, std::uint64_t expected_version, const StoredAnalysis& analysis);

}  // namespace lorvane::archive
