// ArchiveBlobCache: finished archive-asset bodies (video and audio entries, display copies, covers) in
// two least-recently-used maps with entry limits and byte budgets, and the in-flight slots that let
// concurrent requests for one blob wait for a single producer.
//
// Lock order: the blob-cache mutex before a slot's mutex and before the entry memory budget's; the
// blob-cache mutex is never held while producing, reading or waiting, nor the budget's while the cache
// lets go of blobs. Blobs are keyed by source id, so a rewritten archive (new source) never hits an old
// blob; invalidation removes an archive's blobs and fails its slots.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "archive/entry_ref.h"
#include "archive/sessions.h"
#include "common/result.h"
#include "platform/asset_http.h"

namespace lorvane::archive {

inline constexpr std::string_view kBlobInvalidated = "Archive cache invalidated";

enum class BlobKind : std::uint8_t { RawMedia = 0, DisplayCopy = 1, Cover = 2 };

enum class BlobOrigin : std::uint8_t { Produced, CacheHit, Shared, ProducedUncached, Direct };

struct BlobKey {
  std::uint64_t source_id = 0;
  std::uint64_t position = 0;
  BlobKind kind = BlobKind::RawMedia;
  friend bool operator==(const BlobKey&, const BlobKey&) = default;
};

struct BlobKeyHash {
  std::size_t operator()(const BlobKey& key) const noexcept;
};

// Bytes that whole-entry reads and the entry cache may hold at once, all threads together: each read
// reserves its entry's size first and waits while the others' reservations leave too little, and a blob
// kept in the entry cache keeps its read's reservation until it leaves the cache. A read that does not
// fit first has the cache let go of its least recently used blobs (`reclaim`); one that fits the budget
// alone always proceeds once the reads before it are done and the cache has let go, so no read waits
// forever.
class EntryMemoryBudget {
 public:
  // `reclaim` lets go of one kept reservation (a cached blob) and says whether there was one; it is called
  // with no lock of the budget held, while reservations are kept and a reservation does not fit.
  explicit EntryMemoryBudget(std::uint64_t limit, std::function<bool()> reclaim = {})
      : limit_(limit), reclaim_(std::move(reclaim)) {}

  // Returns the reservation to the budget when it goes.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_), kept_(other.kept_) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();

    std::uint64_t bytes() const { return bytes_; }
    // Gives back what is reserved beyond `bytes`: a read reserved for its declared size, kept as a shorter
    // blob.
    void shrink_to(std::uint64_t bytes);
    // Marks the reservation as kept by the entry cache, which gives it up when another read needs the
    // room, and lets the reads waiting for room ask for it.
    void keep();

   private:
    friend class EntryMemoryBudget;
    Reservation(EntryMemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    EntryMemoryBudget* budget_;
    std::uint64_t bytes_;
    bool kept_ = false;
  };

  // Waits until `bytes` fit beside what is reserved (at once when nothing is), having the cache let go of
  // kept reservations first; fails without waiting, with kEntryOverMemoryBudget, when they exceed the
  // whole budget.
  Result<Reservation> reserve(std::uint64_t bytes);

  struct Counts {
    std::uint64_t reserved = 0;  // by reads and by the cache
    std::uint64_t kept = 0;      // of which by the cache
    std::size_t waiting = 0;
    std::uint64_t granted = 0;  // reservations made since the budget was made
  };
  Counts counts();
  std::uint64_t reserved() { return counts().reserved; }
  std::size_t waiting() { return counts().waiting; }

 private:
  void release(std::uint64_t bytes, bool kept);

  const std::uint64_t limit_;
  const std::function<bool()> reclaim_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t reserved_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t keeps_ = 0;  // reservations ever kept: a waiting read asks the cache again when it grows
  std::size_t waiting_ = 0;
  std::uint64_t granted_ = 0;
};

// What a producer yields and a slot carries. `bytes` is null for an entry served as it is, streamed from
// the archive, because it is too long to hold (a cover that cannot be thumbnailed): the cache then keeps
// only that decision; a cover refused (reduced_blobs.h) is kept the same way, as a blob with neither MIME
// nor bytes. `room` is the share of the entry memory budget the bytes were read under, which the
// entry cache keeps as long as it keeps the bytes; slots never carry it.
struct BlobBytes {
  std::string mime;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<EntryMemoryBudget::Reservation> room{};
};

// As BlobBytes: null bytes are an entry to stream from the archive as it is.
struct ServedBlob {
  std::string mime;
  std::shared_ptr<const std::string> bytes;
  BlobOrigin origin = BlobOrigin::Direct;
};

using BlobProducer = std::function<Result<BlobBytes>()>;

// One blob being produced, shared by its producer and its waiters. The first publication wins, so an
// invalidation's failure stands against a producer that finishes later.
class CacheSlot {
 public:
  explicit CacheSlot(std::shared_ptr<ArchiveSource> source) : source_(std::move(source)) {}

  const std::shared_ptr<ArchiveSource>& source() const { return source_; }
  // Blocks while pending; then a copy of the result.
  Result<BlobBytes> wait();
  void publish(Result<BlobBytes> result);
  std::size_t waiting();

 private:
  std::shared_ptr<ArchiveSource> source_;
  std::mutex mutex_;
  std::condition_variable published_;
  std::optional<Result<BlobBytes>> state_;  // none while pending
  std::size_t waiting_ = 0;
};

struct BlobCacheLimits {
  std::size_t entry_count = 512;
  std::uint64_t entry_bytes = 1ull << 30;
  std::size_t cover_count = 1500;
  std::uint64_t cover_bytes = 128ull << 20;
};

class ArchiveBlobCache {
 public:
  explicit ArchiveBlobCache(BlobCacheLimits limits = {});
  ArchiveBlobCache(const ArchiveBlobCache&) = delete;
  ArchiveBlobCache& operator=(const ArchiveBlobCache&) = delete;

  // The blob of (source, position, kind): from its LRU, from the slot of a request producing it, or
  // produced by `produce` here with no cache lock held. RawMedia and DisplayCopy use the entry LRU,
  // Cover the cover LRU.
  Result<ServedBlob> produce_or_share(const std::shared_ptr<ArchiveSource>& source, std::uint64_t position,
                                      BlobKind kind, const BlobProducer& produce);

  // Removes the blobs and fails the slots whose source has this normalised key (all without one),
  // clearing those sources.
  void invalidate(const std::optional<std::string>& key);

  // Removes entry blobs, least recently used first, until one that kept a share of the entry memory budget
  // is gone; whether one was. The entry memory budget's reclaimer.
  bool reclaim_entry_memory();

  // Runs `work` under the blob-cache mutex once the source re-validates, so that no invalidation can come
  // between the check and the work: what `work` writes about the source is never older than the last
  // invalidation. Fails with the re-validation's text without running it.
  Status while_valid(ArchiveSource& source, const std::function<void()>& work);

  struct Counts {
    std::size_t entry_blobs = 0;
    std::uint64_t entry_bytes = 0;
    std::size_t cover_blobs = 0;
    std::uint64_t cover_bytes = 0;
    std::size_t in_flight = 0;
    std::size_t waiting = 0;  // requests waiting on the in-flight slots
  };
  Counts counts();

 private:
  struct CachedBlob {
    BlobKey key;
    BlobBytes blob;
    std::shared_ptr<ArchiveSource> source;  // by which invalidation finds an archive's blobs
  };
  using Order = std::list<CachedBlob>;  // most recently used first
  struct Lru {
    std::size_t max_entries;
    std::uint64_t budget;
    std::uint64_t bytes = 0;
    Order order{};
    std::unordered_map<BlobKey, Order::iterator, BlobKeyHash> map{};
  };
  Lru& lru_for(BlobKind kind) { return kind == BlobKind::Cover ? covers_ : entries_; }
  static void erase(Lru& lru, Order::iterator at);

  std::mutex mutex_;
  Lru entries_;
  Lru covers_;
  std::unordered_map<BlobKey, std::shared_ptr<CacheSlot>, BlobKeyHash> in_flight_;
};

// The process-wide cache, made on first use and kept to the end of the process.
ArchiveBlobCache& archive_blob_cache();

inline constexpr std::string_view kEntryOverMemoryBudget =
    "Entry is larger than the memory that entry reads may hold at once";

// The budget of read_entry_bytes and of the process-wide entry cache, kMaxEntryBytes, whose cached blobs
// it has let go when a read needs their room.
EntryMemoryBudget& entry_memory_budget();

// The whole decompressed entry, read through a reader copy without the session lock, within the entry
// memory budget (waiting for room), with its share of the budget; the source is re-validated before and
// after. Entries past kMaxEntryBytes are refused before anything is reserved.
struct BudgetedBytes {
  std::string bytes;
  std::shared_ptr<EntryMemoryBudget::Reservation> room;
};
Result<BudgetedBytes> read_entry_budgeted(const ArchiveEntryRef& entry);

// The same, the share given back once read: for bytes that no cache keeps.
Result<std::string> read_entry_bytes(const ArchiveEntryRef& entry);

// The first `count` decompressed bytes of the entry (all of a shorter one), read like read_entry_bytes but
// outside the memory budget, which so small a read does not need.
Result<std::string> read_entry_head(const ArchiveEntryRef& entry, std::size_t count);

// One entry read front to back once, for a reader that judges its first bytes before it takes the rest:
// the bytes held grow as the reader asks, and the whole entry is those bytes and the rest of the stream.
class EntryReading {
 public:
  static Result<EntryReading> open(const ArchiveEntryRef& entry);

  // At least the first `count` bytes (all of a shorter entry). A read error keeps the bytes read before
  // it; the whole entry then fails with it.
  Result<std::string_view> prefix(std::size_t count);
  // Every byte of the entry, read within the entry memory budget, as read_entry_bytes gives it; the
  // reading is used up.
  Result<std::string> whole();

 private:
  friend Status read_entry_pieces(const ArchiveEntryRef&, const std::function<bool(std::string_view)>&);
  Status each_piece(const std::function<bool(std::string_view)>& take);
  EntryReading(const ArchiveEntryRef& entry, ZipEntryStream stream)
      : entry_(&entry), stream_(std::move(stream)) {}
  const ArchiveEntryRef* entry_;
  ZipEntryStream stream_;
  std::string held_;
  std::string error_;
  bool ended_ = false;
};

// Reads the entry front to back in pieces of at most 64 KiB, handing each to `take` until it answers false
// or the entry ends; nothing is held beyond one piece. The reader's or re-validation's text on failure.
Status read_entry_pieces(const ArchiveEntryRef& entry, const std::function<bool(std::string_view)>& take);

// Whether an entry is small enough to be read whole into memory (and cached) to be served; a larger one
// is served in ranges straight from the archive.
inline bool entry_fits_in_memory(const ArchiveEntryRef& entry) {
  return entry.size <= kMaxEntryBytes;
}

// A body of `length` decompressed bytes of the entry from `offset`, read from the archive as the client
// takes them: stored data from its place in the file, Deflate data decompressed up to `offset` first and
// then piece by piece. Fails with the reader's text when the entry cannot be opened or skipped to `offset`.
Result<std::unique_ptr<platform::BodyStream>> stream_entry_range(const ArchiveEntryRef& entry,
                                                                 std::uint64_t offset, std::uint64_t length);

// A video or audio entry through the process-wide cache (RawMedia); every other entry read afresh, Direct.
Result<ServedBlob> serve_archive_entry_bytes(const ArchiveEntryRef& entry);

}  // namespace lorvane::archive
