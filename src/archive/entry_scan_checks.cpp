/*
 * Streams an entry through a scan check and keeps the verdict, a refusal text or none, in a
 * process-wide LRU map. One mutex guards the map but is released during the read, so two threads
 * may walk the same entry and store its verdict twice.
 */
#include "archive/entry_scan_checks.h"

#include <cstdint>
#include <mutex>

#include "archive/blob_cache.h"
#include "archive/covers.h"
#include "common/lru.h"
#include "images/picture_heads.h"

namespace lorvane::archive {
namespace {

// As many as the entry LRU holds blobs, twice over: a verdict is a few bytes.
constexpr std::size_t kRememberedVerdicts = 1024;

std::mutex& verdicts_mutex() {
  static std::mutex mutex;
  return mutex;
}

LruMap<std::uint64_t, std::optional<std::string>>& verdicts() {
  // Never deleted, so threads still running at exit can use it.
  static auto* map = new LruMap<std::uint64_t, std::optional<std::string>>(kRememberedVerdicts);
  return *map;
}

}  // namespace

Result<std::optional<std::string>> entry_scan_refusal(const ArchiveEntryRef& entry) {
  const std::uint64_t identity = entry_id_hash(*entry.source, entry.position, entry.crc32, entry.name);
  {
    std::lock_guard lock(verdicts_mutex());
    // A null pointer means not yet checked; a pointer to an empty optional means checked and not
    // refused.
    if (const std::optional<std::string>* known = verdicts().get(identity)) return *known;
  }
  images::ScanCheck check;
  // A failed read returns before the store, so the next request tries again.
  if (Status read = read_entry_pieces(entry, [&](std::string_view piece) { return check.feed(piece); });
      !read)
    return std::move(read).take_error();
  std::optional<std::string> refusal;
  if (std::optional<std::string_view> refused = check.refusal()) refusal = std::string(*refused);
  std::lock_guard lock(verdicts_mutex());
  verdicts().put(identity, refusal);
  return refusal;
}

}  // namespace lorvane::archive
