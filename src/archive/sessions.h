// Archive sessions: the open-archive cache, the shared identity of each archive file (ArchiveSource),
// re-validation against the file on disk, invalidation, and reading one entry by name.
//
// Every operation on an archive starts with archive_cache_get and re-validates the session's source before
// and after its work, so that an archive rewritten or invalidated meanwhile fails with kArchiveChanged
// instead of answering from a stale index. The index's reader reads through the one ArchiveFile the session
// opened; its copies share that descriptor.
//
// Lock order: the cache lock, then the source-registry lock inside it; a session lock is never held with
// either; the blob-cache mutex only after both are released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/zip_index.h"
#include "common/result.h"

namespace lorvane::archive {

inline constexpr std::string_view kArchiveChanged = "Archive changed or cache was invalidated; retry request";
inline constexpr std::size_t kOpenArchiveCacheSize = 32;

// The file's last-write time in 100-nanosecond intervals since 1601-01-01 UTC, and its size.
struct FileIdentity {
  std::uint64_t last_write = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// From the file system's metadata (links followed), or the system's error text.
Result<FileIdentity> file_identity(const std::string& path);

// The first 8 bytes of the text's MD5 digest read as a little-endian u64, bit 63 set.
std::uint64_t md5_u64(std::string_view text);

// The source version: bit 63 set on the first 8 MD5 bytes (little-endian) of
// "SystemTime { intervals: T }:S".
std::uint64_t md5_key_u64(std::uint64_t last_write, std::uint64_t size);

// file_identity succeeds and its source version is `expected`.
bool source_version_matches(const std::string& path, std::uint64_t expected);

// One archive file as it was when first opened; shared by every session and blob built on it.
struct ArchiveSource {
  std::string path;  // as the first caller gave it
  std::string key;   // normalize_path_key(path)
  FileIdentity identity;
  std::uint64_t id = 0;
  // Cleared once, never set back: by re-validation, the cache and invalidation.
  std::atomic<bool> valid{true};

  std::uint64_t source_version() const { return md5_key_u64(identity.last_write, identity.size); }
  void invalidate() { valid.store(false, std::memory_order_relaxed); }
  bool is_valid() const { return valid.load(std::memory_order_relaxed); }
};

// Success while the source is valid and its file still has the recorded time and size; otherwise the
// source is cleared for good and the call fails with kArchiveChanged.
Status revalidate_archive_source(ArchiveSource& source);

// A value computed at most once that many threads may read; a computation that loses the race to set it
// gets the winner's value back.
template <typename T>
class SetOnce {
 public:
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::shared_ptr<const T> set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::make_shared<const T>(std::move(value));
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

// What cover choosing leaves in a session: every media entry name in cover order, and the cover type.
struct CoverCandidates {
  std::vector<std::string> names;
  std::uint8_t cover_type = kCoverNone;
};

// The index published without its lock: only its fixed parts (positions, entries, reader, media,
// media_count, cover_type) may be read through a view; `snapshots` and `dimensions` only under the
// session lock.
using ZipIndexView = std::shared_ptr<const ZipIndex>;

// A stored analysis of an archive's content: its fingerprint and epoch.
using StoredAnalysis = std::pair<std::string, std::int64_t>;

// The stored analysis a session's snapshots were last restored from as a whole, with the keys of the
// results restored from it: a later restore of the same analysis reads only the others.
struct RestoredAnalysis {
  StoredAnalysis analysis;
  std::shared_ptr<const std::unordered_set<std::string>> keys;
};

struct ArchiveSession {
  explicit ArchiveSession(std::shared_ptr<ArchiveSource> s) : source(std::move(s)) {}

  std::shared_ptr<ArchiveSource> source;
  std::mutex lock;                  // guards index
  std::shared_ptr<ZipIndex> index;  // built on first use under `lock`
  SetOnce<ZipIndexView> view;
  SetOnce<std::string> fingerprint;
  SetOnce<CoverCandidates> covers;
  std::mutex cover_names_lock;
  std::unordered_map<std::uint64_t, std::string> cover_names;  // cover index to entry name
  std::mutex cover_build_lock;
  // Written with the session lock held, together with the snapshots; read under its own lock alone, so
  // that a restore asks before it waits for the session.
  std::mutex restored_lock;
  std::optional<RestoredAnalysis> restored;
};

// The session of the archive at `path`: a cached one whose file is unchanged, else a new one (sharing a
// live source of the unchanged file). Fails with the system's text when the file cannot be stat'ed.
Result<std::shared_ptr<ArchiveSession>> archive_cache_get(const std::string& path);

// Whether the open-archive cache holds a valid session of the archive at exactly this path (as its first
// caller gave it); asks without opening, touching or re-validating anything.
bool archive_session_open(const std::string& path);

// The index step: with the session lock held, re-validate, build the index when absent (publishing the
// view), run `work` on it, re-validate again. `work` returns a Result.
template <typename Work>
auto with_index(ArchiveSession& session, Work&& work) -> decltype(work(std::declval<ZipIndex&>()));

// The view step: the published view, building the index first when there is none yet.
Result<ZipIndexView> session_view(ArchiveSession& session);

// Invalidates the archive whose normalised key equals that of `path`, or every archive: its sources,
// cached sessions, cached blobs and blobs in production.
void invalidate_archive_cache(const std::optional<std::string>& path);

// The whole decompressed entry, looked up as given, then with "\" made "/", then with "/" made "\".
// Fails with "Entry '{}' not found in zip archive" or "Failed to read entry '{}': {}".
Result<std::string> read_archive_entry_by_name(const std::string& archive_path,
                                               const std::string& entry_name);

// The same within `limit`: nothing, without reading or reserving anything, when the entry declares more.
Result<std::optional<std::string>> read_archive_entry_within(const std::string& archive_path,
                                                             const std::string& entry_name,
                                                             std::uint64_t limit);

// The entry's first `count` decompressed bytes (all of it when shorter), without decompressing the rest.
Result<std::string> read_archive_entry_prefix(const std::string& archive_path, const std::string& entry_name,
                                              std::size_t count);

// The entry as read_archive_entry_by_name finds it, opened to be read in pieces without any lock, for
// entries of any size. Whoever reads it re-validates `source` once done: the archive may have changed
// meanwhile. Fails with the same texts as read_archive_entry_by_name.
struct ArchiveEntryReading {
  ZipEntryStream stream;
  std::shared_ptr<ArchiveSource> source;
};
Result<ArchiveEntryReading> open_archive_entry_by_name(const std::string& archive_path,
                                                       const std::string& entry_name);

// "Failed to read entry '{}': {}".
Error entry_read_failure(const std::string& entry_name, std::string_view reason);

// ---- implementation of the template

namespace detail {
// Builds and publishes the index when absent; the session lock is held by the caller.
Status ensure_index(ArchiveSession& session);
}  // namespace detail

template <typename Work>
auto with_index(ArchiveSession& session, Work&& work) -> decltype(work(std::declval<ZipIndex&>())) {
  std::lock_guard lock(session.lock);
  if (Status valid = revalidate_archive_source(*session.source); !valid) return std::move(valid).take_error();
  if (Status built = detail::ensure_index(session); !built) return std::move(built).take_error();
  auto result = work(*session.index);
  if (Status valid = revalidate_archive_source(*session.source); !valid) return std::move(valid).take_error();
  return result;
}

}  // namespace lorvane::archive
