// The open-archive cache, the source registry, re-validation, invalidation and read_archive_entry_by_name.
#include "archive/sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "archive/blob_cache.h"
#include "common/files.h"
#include "common/md5.h"
#include "common/path_keys.h"

namespace lorvane::archive {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochDifferenceSeconds = 11644473600ull;

// Starting at 1 keeps 0, the default of ArchiveSource::id, from being handed out by
// registry_source. Relaxed order is enough because the numbers only have to differ;
// snapshot_zip_entry_metadata compares them to notice that a session and a resolved entry belong
// to different sources.
std::atomic<std::uint64_t> next_source_id{1};

// The sessions own their sources, while the registry only watches them. A source whose session was
// evicted can thus still be found and shared for as long as a reading or another holder keeps it
// alive.
struct OpenArchiveCache {
  std::mutex lock;
  std::vector<std::shared_ptr<ArchiveSession>> sessions;  // most recently used first
  std::mutex registry_lock;                               // only inside `lock`
  std::vector<std::weak_ptr<ArchiveSource>> registry;
};

OpenArchiveCache& open_archive_cache() {
  // Never destroyed: threads may still look up archives while the process ends.
  static OpenArchiveCache* cache = [] {
    auto* made = new OpenArchiveCache;
    // archive_cache_get evicts before it inserts, so the vector stays within this capacity and
    // never reallocates.
    made->sessions.reserve(kOpenArchiveCacheSize);
    return made;
  }();
  return *cache;
}

// With the registry lock held: a live valid source of the key with this identity, else a new one; live
// sources of the key with another identity are cleared.
std::shared_ptr<ArchiveSource> registry_source(OpenArchiveCache& cache, const std::string& path,
                                               const std::string& key, const FileIdentity& identity) {
  // Sweeping before each lookup keeps the registry from growing by one dead pointer for every
  // source ever made.
  std::erase_if(cache.registry, [](const std::weak_ptr<ArchiveSource>& weak) { return weak.expired(); });
  for (const std::weak_ptr<ArchiveSource>& weak : cache.registry) {
    std::shared_ptr<ArchiveSource> source = weak.lock();
    // The pointer can still be empty after the sweep, since the last owner may let go on another
    // thread without this lock.
    if (!source || source->key != key || !source->is_valid()) continue;
    if (source->identity == identity) return source;
    source->invalidate();
  }
  // Reached only after the loop has cleared every valid source of this key, so the registry holds
  // at most one valid source per key.
  auto source = std::make_shared<ArchiveSource>();
  source->path = path;
  source->key = key;
  source->identity = identity;
  source->id = next_source_id.fetch_add(1, std::memory_order_relaxed);
  cache.registry.push_back(source);
  return source;
}

}  // namespace

Result<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return make_error(files::os_error_text(errno));
  // The sum is taken in signed arithmetic so that times before 1970 work: a tv_sec of -1 gives
  // 11644473599.
  const auto seconds = static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec) +
                                                  static_cast<std::int64_t>(kEpochDifferenceSeconds));
  // Nanoseconds are cut to whole 100 ns steps, so 250 becomes 2. Two writes inside one step that
  // leave the same size give equal identities.
  const auto hundreds = static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
  return FileIdentity{seconds * 10'000'000ull + hundreds, static_cast<std::uint64_t>(st.st_size)};
}

std::uint64_t md5_u64(std::string_view text) {
  const Md5Digest digest = md5_digest(text);
  std::uint64_t value = 0;
  // Going from byte 7 down to byte 0 leaves byte 0 lowest whatever the machine's byte order. A
  // digest starting 01 00 00 00 00 00 00 00 gives 1, returned as 0x8000000000000001.
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return value | (1ull << 63);
}

std::uint64_t md5_key_u64(std::uint64_t last_write, std::uint64_t size) {
  // For a last_write of 5 and a size of 10 the hashed text is "SystemTime { intervals: 5 }:10".
  // Any change to its spelling changes every source version, and versions recorded earlier then
  // stop matching. The signed cast prints values from 2^63 on as negative numbers.
  return md5_u64("SystemTime { intervals: " + std::to_string(static_cast<std::int64_t>(last_write)) +
                 " }:" + std::to_string(size));
}

bool source_version_matches(const std::string& path, std::uint64_t expected) {
  Result<FileIdentity> identity = file_identity(path);
  // A file that cannot be stat'ed counts as a mismatch, so callers cannot tell it from a changed
  // one.
  return identity && md5_key_u64(identity->last_write, identity->size) == expected;
}

Status revalidate_archive_source(ArchiveSource& source) {
  if (source.is_valid()) {
    Result<FileIdentity> identity = file_identity(source.path);
    if (identity && *identity == source.identity) return {};
  }
  // A failed stat also ends here. Putting the old file back does not revive the source; the next
  // archive_cache_get makes a new one.
  source.invalidate();
  return make_error(std::string(kArchiveChanged));
}

Result<std::shared_ptr<ArchiveSession>> archive_cache_get(const std::string& path) {
  OpenArchiveCache& cache = open_archive_cache();
  std::lock_guard lock(cache.lock);
  const std::string key = normalize_path_key(path);
  // A failure is not returned yet, because a cached session of a file that has vanished must first
  // be dropped and its source cleared below.
  Result<FileIdentity> identity = file_identity(path);

  auto found = std::find_if(cache.sessions.begin(), cache.sessions.end(),
                            [&](const std::shared_ptr<ArchiveSession>& s) { return s->source->key == key; });
  if (found != cache.sessions.end()) {
    // The session is taken out in either case: an unchanged one goes back in at the front, which
    // keeps the order of use, and a stale one stays out.
    std::shared_ptr<ArchiveSession> session = std::move(*found);
    cache.sessions.erase(found);
    if (session->source->is_valid() && identity && *identity == session->source->identity) {
      cache.sessions.insert(cache.sessions.begin(), session);
      return session;
    }
    // Clearing the source also reaches threads still working on this session: the closing
    // re-validation in with_index makes them fail.
    session->source->invalidate();
  }
  if (!identity) return std::move(identity).take_error();

  std::shared_ptr<ArchiveSource> source;
  {
    std::lock_guard registry(cache.registry_lock);
    source = registry_source(cache, path, key, *identity);
  }
  auto session = std::make_shared<ArchiveSession>(std::move(source));
  // The last session is the least recently used. Eviction only drops the cache's reference and
  // leaves the source valid, so work in progress on it goes on.
  if (cache.sessions.size() >= kOpenArchiveCacheSize) cache.sessions.pop_back();
  cache.sessions.insert(cache.sessions.begin(), session);
  return session;
}

bool archive_session_open(const std::string& path) {
  OpenArchiveCache& cache = open_archive_cache();
  std::lock_guard lock(cache.lock);
  return std::any_of(cache.sessions.begin(), cache.sessions.end(),
                     [&](const std::shared_ptr<ArchiveSession>& s) {
                       // The path is compared as text, not by key, so another spelling of the same
                       // archive gives false. A file changed on disk still counts as open until
                       // some re-validation notices it.
                       return s->source->is_valid() && s->source->path == path;
                     });
}

namespace detail {

Status ensure_index(ArchiveSession& session) {
  // A failed build leaves the index empty, so the next call tries again.
  if (session.index) return {};
  Result<ZipIndex> built = open_zip_index(session.source->path);
  if (!built) return std::move(built).take_error();
  session.index = std::make_shared<ZipIndex>(std::move(built).value());
  // The view points to the same ZipIndex, not to a copy, so snapshots stored later under the
  // session lock change the object that view holders see.
  if (!session.view.get()) session.view.set(session.index);
  return {};
}

}  // namespace detail

Result<ZipIndexView> session_view(ArchiveSession& session) {
  // This path takes no session lock and does not re-validate, so a view may come from a source
  // already cleared; the caller has to check the source itself.
  if (std::shared_ptr<const ZipIndexView> view = session.view.get()) return *view;
  // The work can be empty because with_index builds and publishes the index on the way. After
  // success the view is therefore set, and the dereference below is valid.
  Status built = with_index(session, [](ZipIndex&) -> Status { return {}; });
  if (!built) return std::move(built).take_error();
  return *session.view.get();
}

void invalidate_archive_cache(const std::optional<std::string>& path) {
  const std::optional<std::string> key = path ? std::optional(normalize_path_key(*path)) : std::nullopt;
  const auto matches = [&](const ArchiveSource& source) { return !key || source.key == *key; };
  OpenArchiveCache& cache = open_archive_cache();
  {
    std::lock_guard lock(cache.lock);
    {
      std::lock_guard registry(cache.registry_lock);
      // This pass reaches sources that no cached session holds any more, such as one kept by an
      // ArchiveEntryReading. Cleared sources stay listed until they expire; registry_source skips
      // them.
      std::erase_if(cache.registry, [&](const std::weak_ptr<ArchiveSource>& weak) {
        std::shared_ptr<ArchiveSource> source = weak.lock();
        if (!source) return true;
        if (matches(*source)) source->invalidate();
        return false;
      });
    }
    std::erase_if(cache.sessions, [&](const std::shared_ptr<ArchiveSession>& session) {
      if (!matches(*session->source)) return false;
      session->source->invalidate();
      return true;
    });
  }
  // After both locks are released: the blob-cache mutex is never taken inside them.
  archive_blob_cache().invalidate(key);
}

namespace {

// The entry's position as given, then with "\" made "/", then with "/" made "\".
std::optional<std::uint64_t> position_by_name(const ZipIndex& index, const std::string& entry_name) {
  // The exact name wins, and each conversion starts from the name as given. For "a\b/1.jpg" the
  // later tries are "a/b/1.jpg" and "a\b\1.jpg".
  auto found = index.positions.find(entry_name);
  if (found == index.positions.end()) found = index.positions.find(with_separator(entry_name, '\\', '/'));
  if (found == index.positions.end()) found = index.positions.find(with_separator(entry_name, '/', '\\'));
  if (found == index.positions.end()) return std::nullopt;
  return found->second;
}

// `act(index, position)` under the session lock of the archive, for the entry found by its name.
template <typename T, typename Act>
Result<T> with_named_entry(const std::string& archive_path, const std::string& entry_name, Act&& act) {
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
  if (!session) return std::move(session).take_error();
  // The session lock is held for the whole of `act`, so a long read delays other index work on
  // this archive. The result is discarded if the source turns out changed afterwards.
  return with_index(**session, [&](ZipIndex& index) -> Result<T> {
    const std::optional<std::uint64_t> position = position_by_name(index, entry_name);
    if (!position) return make_error("Entry '" + entry_name + "' not found in zip archive");
    return act(index, *position, **session);
  });
}

}  // namespace

Error entry_read_failure(const std::string& entry_name, std::string_view reason) {
  return make_error("Failed to read entry '" + entry_name + "': " + std::string(reason));
}

Result<std::string> read_archive_entry_by_name(const std::string& archive_path,
                                               const std::string& entry_name) {
  return with_named_entry<std::string>(
      archive_path, entry_name,
      [&](ZipIndex& index, std::uint64_t position, ArchiveSession&) -> Result<std::string> {
        // Capped: the declared size comes from the file and may claim anything up to 2^64.
        Result<std::string> bytes = read_zip_entry(index.reader, position, kMaxEntryBytes);
        if (!bytes) return entry_read_failure(entry_name, bytes.error());
        return bytes;
      });
}

Result<std::optional<std::string>> read_archive_entry_within(const std::string& archive_path,
                                                             const std::string& entry_name,
                                                             std::uint64_t limit) {
  // An empty optional means the entry is over the limit, while a missing or unreadable entry is an
  // error. With a limit of 100, a declared size of 100 is read and 101 gives the empty optional.
  return with_named_entry<std::optional<std::string>>(
      archive_path, entry_name,
      [&](ZipIndex& index, std::uint64_t position, ArchiveSession&) -> Result<std::optional<std::string>> {
        // Refused by what the directory declares, before the session lock is held any longer.
        if (index.reader.record(static_cast<std::size_t>(position)).uncompressed_size > limit)
          return std::optional<std::string>();
        // The limit is passed on as well, since the declared size checked above is only the file's
        // own claim.
        Result<std::string> bytes = read_zip_entry(index.reader, position, limit);
        if (!bytes) return entry_read_failure(entry_name, bytes.error());
        return std::optional<std::string>(std::move(bytes).value());
      });
}

Result<std::string> read_archive_entry_prefix(const std::string& archive_path, const std::string& entry_name,
                                              std::size_t count) {
  return with_named_entry<std::string>(
      archive_path, entry_name,
      [&](ZipIndex& index, std::uint64_t position, ArchiveSession&) -> Result<std::string> {
        Result<std::string> bytes = read_zip_entry_prefix(index.reader, position, count);
        if (!bytes) return entry_read_failure(entry_name, bytes.error());
        return bytes;
      });
}

Result<ArchiveEntryReading> open_archive_entry_by_name(const std::string& archive_path,
                                                       const std::string& entry_name) {
  return with_named_entry<ArchiveEntryReading>(
      archive_path, entry_name,
      [&](ZipIndex& index, std::uint64_t position, ArchiveSession& session) -> Result<ArchiveEntryReading> {
        // The stream reads through the reader's shared file with its own position, so no lock is needed.
        Result<ZipEntryStream> stream = index.reader.open_entry(static_cast<std::size_t>(position));
        if (!stream) return entry_read_failure(entry_name, stream.error());
        // The closing re-validation in with_index runs before the caller reads from the stream, so
        // it does not cover those reads. Handing out the source lets the reader check again, and
        // keeps it alive in the registry where invalidate_archive_cache can clear it.
        return ArchiveEntryReading{std::move(stream).value(), session.source};
      });
}

}  // namespace lorvane::archive
