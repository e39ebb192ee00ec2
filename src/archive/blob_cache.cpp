// produce_or_share, the slots, invalidation of blobs, and the two plain entry readers of the scheme.
#include "archive/blob_cache.h"

#include "metadata/probe.h"
#include "platform/asset_responses.h"

namespace lorvane::archive {

// Serves decompressed entries and covers from memory, letting overlapping requests share one
// producer. A request re-validates its source, then under the cache lock takes a cached blob,
// joins a producer in flight or becomes the producer; production runs unlocked, and its result is
// stored and published under the lock. Invalidation removes blobs and answers waiters at once.
// Whole-entry reads first take a share of a memory budget, which may push out old cached entries.
// The locks nest in one order: the cache's first, then a slot's or the budget's.
std::size_t BlobKeyHash::operator()(const BlobKey& key) const noexcept {
  std::uint64_t h = key.source_id * 0x9E3779B97F4A7C15ull;
  h ^= key.position + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(key.kind) + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

// The result stays in the slot and each waiter gets its own copy, so a call made after publish()
// returns without sleeping.
Result<BlobBytes> CacheSlot::wait() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  published_.wait(lock, [this] { return state_.has_value(); });
  --waiting_;
  return *state_;
}

std::size_t CacheSlot::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void CacheSlot::publish(Result<BlobBytes> result) {
  {
    std::lock_guard lock(mutex_);
    // The first result wins: once invalidate() has answered the waiters, the producer's own later
    // publish() changes nothing.
    if (!state_) state_.emplace(std::move(result));
  }
  published_.notify_all();
}

// Entries and covers have separate limits, so neither group can push the other out.
ArchiveBlobCache::ArchiveBlobCache(BlobCacheLimits limits)
    : entries_{limits.entry_count, limits.entry_bytes}, covers_{limits.cover_count, limits.cover_bytes} {}

namespace {

// A streamed entry's decision takes no room.
std::uint64_t length_of(const BlobBytes& blob) {
  return blob.bytes ? blob.bytes->size() : 0;
}

}  // namespace

// The list node goes last, because its length and key are still read before that. The caller holds
// mutex_.
void ArchiveBlobCache::erase(Lru& lru, Order::iterator at) {
  lru.bytes -= length_of(at->blob);
  lru.map.erase(at->key);
  lru.order.erase(at);
}

Result<ServedBlob> ArchiveBlobCache::produce_or_share(const std::shared_ptr<ArchiveSource>& source,
                                                      std::uint64_t position, BlobKind kind,
                                                      const BlobProducer& produce) {
  if (Status valid = revalidate_archive_source(*source); !valid) return std::move(valid).take_error();
  const BlobKey key{source->id, position, kind};
  std::shared_ptr<CacheSlot> slot;
  {
    std::unique_lock lock(mutex_);
    // invalidate() may have run between the check above and taking the lock, so the flag is read
    // again before anything is served or started.
    if (!source->is_valid()) return make_error(std::string(kBlobInvalidated));
    Lru& lru = lru_for(kind);
    if (auto hit = lru.map.find(key); hit != lru.map.end()) {
      lru.order.splice(lru.order.begin(), lru.order, hit->second);
      const BlobBytes& blob = hit->second->blob;
      return ServedBlob{blob.mime, blob.bytes, BlobOrigin::CacheHit};
    }
    if (auto other = in_flight_.find(key); other != in_flight_.end()) {
      std::shared_ptr<CacheSlot> theirs = other->second;
      // Waiting with the lock held would keep the producer from ever publishing. The copied
      // pointer keeps the slot alive after it leaves in_flight_.
      lock.unlock();
      Result<BlobBytes> shared = theirs->wait();
      if (!shared) return std::move(shared).take_error();
      if (Status valid = revalidate_archive_source(*source); !valid) return std::move(valid).take_error();
      return ServedBlob{std::move(shared->mime), std::move(shared->bytes), BlobOrigin::Shared};
    }
    slot = std::make_shared<CacheSlot>(source);
    in_flight_.emplace(key, slot);
  }

  // No lock is held here: a producer that reserves memory can end up in reclaim_entry_memory(),
  // which takes mutex_.
  Result<BlobBytes> result = produce();
  // A source cleared while producing was invalidated (kBlobInvalidated, below); one that this
  // re-validation finds changed fails with the re-validation's text.
  if (result && source->is_valid()) {
    if (Status valid = revalidate_archive_source(*source); !valid) result = std::move(valid).take_error();
  }

  // The read's share of the budget stays with a cached blob and goes with anything else; never with the
  // slot's copies, which waiters hold for as long as they like.
  std::shared_ptr<EntryMemoryBudget::Reservation> room;
  if (result) room = std::exchange(result->room, nullptr);
  std::lock_guard lock(mutex_);
  BlobOrigin origin = BlobOrigin::Produced;
  // Tested under the lock that invalidate() takes, so it cannot clear the source between this test
  // and the insertion below.
  if (result && !source->is_valid()) {
    result = make_error(std::string(kBlobInvalidated));
  } else if (result) {
    Lru& lru = lru_for(kind);
    const std::uint64_t length = length_of(*result);
    // A blob larger than the whole budget is served but not stored. Testing this first means the
    // loop below can make enough room.
    if (length > lru.budget) {
      origin = BlobOrigin::ProducedUncached;
    } else {
      // With a budget of 100, 90 bytes held and 20 arriving, the oldest blobs go until at most 80
      // bytes remain; the count must also fall below max_entries.
      while (!lru.order.empty() && (lru.bytes + length > lru.budget || lru.order.size() >= lru.max_entries))
        erase(lru, std::prev(lru.order.end()));
      if (room) {
        room->shrink_to(length);
        room->keep();
      }
      // The cached copy and the caller share one byte buffer, but only the cached copy carries the
      // room, so evicting it returns the share to the budget.
      lru.order.push_front(CachedBlob{key, BlobBytes{result->mime, result->bytes, std::move(room)}, source});
      lru.map.emplace(key, lru.order.begin());
      lru.bytes += length;
    }
  }
  // Only this call's own slot: after an invalidation removed it, a newer producer's slot may sit under
  // the same key, and its waiters must keep waiting for that producer.
  if (auto mine = in_flight_.find(key); mine != in_flight_.end() && mine->second == slot)
    in_flight_.erase(mine);
  // A failure reaches those already waiting but is not stored, so the next request produces again.
  slot->publish(result);
  if (!result) return std::move(result).take_error();
  return ServedBlob{std::move(result->mime), std::move(result->bytes), origin};
}

void ArchiveBlobCache::invalidate(const std::optional<std::string>& key) {
  const auto matches = [&](const ArchiveSource& source) { return !key || source.key == *key; };
  std::lock_guard lock(mutex_);
  for (Lru* lru : {&entries_, &covers_}) {
    for (auto at = lru->order.begin(); at != lru->order.end();) {
      auto next = std::next(at);
      if (matches(*at->source)) {
        // The source is marked before the erase, which may drop the last reference to it.
        at->source->invalidate();
        erase(*lru, at);
      }
      at = next;
    }
  }
  for (auto at = in_flight_.begin(); at != in_flight_.end();) {
    if (matches(*at->second->source())) {
      at->second->source()->invalidate();
      // Waiters are answered now, not when the producer ends, and removing the slot lets a later
      // request start afresh.
      at->second->publish(make_error(std::string(kBlobInvalidated)));
      at = in_flight_.erase(at);
    } else {
      ++at;
    }
  }
}

// Drops the least recently used entries until one that held a reservation is gone, then stops so
// that reserve() can test the room again. Blobs without a reservation met on the way are dropped
// too.
bool ArchiveBlobCache::reclaim_entry_memory() {
  std::lock_guard lock(mutex_);
  while (!entries_.order.empty()) {
    const auto last = std::prev(entries_.order.end());
    const bool kept_room = last->blob.room != nullptr;
    erase(entries_, last);
    if (kept_room) return true;
  }
  return false;
}

// mutex_ stays held while work() runs, so invalidate() cannot come between the check and the work.
// For the same reason work() must not call back into this cache.
Status ArchiveBlobCache::while_valid(ArchiveSource& source, const std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  if (Status valid = revalidate_archive_source(source); !valid) return valid;
  work();
  return {};
}

ArchiveBlobCache::Counts ArchiveBlobCache::counts() {
  std::lock_guard lock(mutex_);
  Counts counts{entries_.order.size(), entries_.bytes, covers_.order.size(), covers_.bytes,
                in_flight_.size()};
  for (const auto& [key, slot] : in_flight_) counts.waiting += slot->waiting();
  return counts;
}

ArchiveBlobCache& archive_blob_cache() {
  // Never destroyed: asset threads may still serve while the process ends.
  static ArchiveBlobCache* cache = new ArchiveBlobCache();
  return *cache;
}

EntryMemoryBudget::Reservation::~Reservation() {
  if (budget_ != nullptr) budget_->release(bytes_, kept_);
}

// Can only lower the share: going from 100 to 30 gives 70 back, and asking for 100 or more changes
// nothing.
void EntryMemoryBudget::Reservation::shrink_to(std::uint64_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->release(bytes_ - bytes, kept_);
  bytes_ = bytes;
}

// reserved_ does not change; kept_ tells how much of it a reclaim could free. Waiters are woken
// although nothing was released, because they can now ask the cache to drop this blob.
void EntryMemoryBudget::Reservation::keep() {
  if (budget_ == nullptr || kept_) return;
  kept_ = true;
  {
    std::lock_guard lock(budget_->mutex_);
    budget_->kept_ += bytes_;
    ++budget_->keeps_;
  }
  budget_->freed_.notify_all();
}

// Blocks until the share fits, so the caller must not hold the blob cache's lock. With a limit of
// 100 and 70 reserved, a request for 30 is granted and one for 40 waits.
Result<EntryMemoryBudget::Reservation> EntryMemoryBudget::reserve(std::uint64_t bytes) {
  if (bytes > limit_) return make_error(std::string(kEntryOverMemoryBudget));
  std::unique_lock lock(mutex_);
  ++waiting_;
  while (reserved_ != 0 && bytes > limit_ - reserved_) {
    // Seen before the cache is asked: a blob kept meanwhile ends the wait below at once.
    const std::uint64_t keeps = keeps_;
    if (reclaim_ && kept_ > 0) {
      // The callback takes the cache's lock, and the cache calls release() and keep() while
      // holding it, so keeping the budget's lock here could deadlock.
      lock.unlock();
      const bool let_go = reclaim_();
      lock.lock();
      if (let_go) continue;
    }
    freed_.wait(lock, [&] { return reserved_ == 0 || bytes <= limit_ - reserved_ || keeps_ != keeps; });
  }
  --waiting_;
  reserved_ += bytes;
  ++granted_;
  return Reservation(this, bytes);
}

void EntryMemoryBudget::release(std::uint64_t bytes, bool kept) {
  {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
    if (kept) kept_ -= bytes;
  }
  freed_.notify_all();
}

EntryMemoryBudget::Counts EntryMemoryBudget::counts() {
  std::lock_guard lock(mutex_);
  return {reserved_, kept_, waiting_, granted_};
}

// The limit equals the cap on one entry's read, so a full-size entry fits once nothing else is
// reserved. Never destroyed, since reservations in cached blobs point back to it.
EntryMemoryBudget& entry_memory_budget() {
  static EntryMemoryBudget* budget =
      new EntryMemoryBudget(kMaxEntryBytes, [] { return archive_blob_cache().reclaim_entry_memory(); });
  return *budget;
}

namespace {

// Copies the reader out of the index, so reading goes on after with_index() has returned.
Result<ZipReader> entry_reader(const ArchiveEntryRef& entry) {
  return with_index(*entry.session, [](ZipIndex& index) -> Result<ZipReader> { return index.reader; });
}

// At most `left` bytes of an opened entry stream; data that ends before them fails the body.
class EntryRangeBody final : public platform::BodyStream {
 public:
  EntryRangeBody(ZipEntryStream stream, std::uint64_t length) : stream_(std::move(stream)), left_(length) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // With 10 bytes left and a buffer of 4096, one call may return 10 and the next returns 0, the
    // normal end.
    if (left_ == 0 || capacity == 0) return std::size_t{0};
    Result<std::size_t> got =
        stream_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_)));
    if (!got) return got;
    if (*got == 0) return make_error("Entry data is shorter than its declared size");
    left_ -= *got;
    return got;
  }

 private:
  ZipEntryStream stream_;
  std::uint64_t left_;
};

// The entry's own stream, in the archive its reference names.
Result<ZipEntryStream> open_entry_stream(const ArchiveEntryRef& entry) {
  Result<ZipReader> reader = entry_reader(entry);
  if (!reader) return std::move(reader).take_error();
  if (entry.position >= reader->record_count())
    return make_error("No entry at position " + std::to_string(entry.position));
  return reader->open_entry(static_cast<std::size_t>(entry.position));
}

}  // namespace

Result<std::unique_ptr<platform::BodyStream>> stream_entry_range(const ArchiveEntryRef& entry,
                                                                 std::uint64_t offset, std::uint64_t length) {
  Result<ZipEntryStream> stream = open_entry_stream(entry);
  if (!stream) return std::move(stream).take_error();
  if (Status skipped = stream->skip(offset); !skipped) return std::move(skipped).take_error();
  if (Status valid = revalidate_archive_source(*entry.source); !valid) return std::move(valid).take_error();
  return std::unique_ptr<platform::BodyStream>(
      std::make_unique<EntryRangeBody>(std::move(stream).value(), length));
}

Result<std::string> read_entry_head(const ArchiveEntryRef& entry, std::size_t count) {
  Result<ZipReader> reader = entry_reader(entry);
  if (!reader) return std::move(reader).take_error();
  Result<ZipEntryStream> stream = reader->open_entry(static_cast<std::size_t>(entry.position));
  if (!stream) return std::move(stream).take_error();
  std::string head = read_entry_prefix(*stream, count);
  if (Status valid = revalidate_archive_source(*entry.source); !valid) return std::move(valid).take_error();
  return head;
}

Result<EntryReading> EntryReading::open(const ArchiveEntryRef& entry) {
  Result<ZipEntryStream> stream = open_entry_stream(entry);
  if (!stream) return std::move(stream).take_error();
  return EntryReading(entry, std::move(stream).value());
}

// Reads only what is not yet held: with 16 bytes held and 64 asked for, up to 48 more follow them.
// A read error is remembered for whole() while the bytes before it are still returned. The view
// points into held_, so a later call can end it.
Result<std::string_view> EntryReading::prefix(std::size_t count) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, stream_.max_output()));
  while (held_.size() < wanted && !ended_ && error_.empty()) {
    const std::size_t filled = held_.size();
    held_.resize(wanted);
    Result<std::size_t> got = stream_.read(held_.data() + filled, wanted - filled);
    held_.resize(filled + (got ? *got : 0));
    if (!got) {
      error_ = got.error();
    } else if (*got == 0) {
      ended_ = true;
    }
  }
  if (Status valid = revalidate_archive_source(*entry_->source); !valid) return std::move(valid).take_error();
  return std::string_view(held_);
}

// Starts where the stream stands, so bytes already taken by prefix() are not handed out again.
// Stopping early through `take` still counts as success if the archive is unchanged.
Status EntryReading::each_piece(const std::function<bool(std::string_view)>& take) {
  std::string piece(64 * 1024, '\0');
  for (;;) {
    Result<std::size_t> got = stream_.read(piece.data(), piece.size());
    if (!got) return std::move(got).take_error();
    if (*got == 0 || !take(std::string_view(piece.data(), *got))) break;
  }
  return revalidate_archive_source(*entry_->source);
}

Result<std::string> EntryReading::whole() {
  if (!error_.empty()) return make_error(error_);
  Result<EntryMemoryBudget::Reservation> room =
      entry_memory_budget().reserve(std::min<std::uint64_t>(entry_->size, kMaxEntryBytes));
  if (!room) return std::move(room).take_error();
  // The rest goes on after the bytes held, in one buffer: the entry is never held twice.
  Result<std::string> bytes = read_whole_entry(stream_, kMaxEntryBytes, std::move(held_));
  if (!bytes) return bytes;
  if (Status valid = revalidate_archive_source(*entry_->source); !valid) return std::move(valid).take_error();
  return bytes;
}

Status read_entry_pieces(const ArchiveEntryRef& entry, const std::function<bool(std::string_view)>& take) {
  Result<EntryReading> reading = EntryReading::open(entry);
  if (!reading) return std::move(reading).take_error();
  return reading->each_piece(take);
}

// The reservation is capped like the read itself, as reserve() refuses more than its limit. It
// travels with the bytes, so the share stays taken until its last holder lets go.
Result<BudgetedBytes> read_entry_budgeted(const ArchiveEntryRef& entry) {
  Result<ZipReader> reader = entry_reader(entry);
  if (!reader) return std::move(reader).take_error();
  // Reserved before reading: concurrent requests for large entries take their turns instead of
  // decompressing all of them at once.
  Result<EntryMemoryBudget::Reservation> room =
      entry_memory_budget().reserve(std::min<std::uint64_t>(entry.size, kMaxEntryBytes));
  if (!room) return std::move(room).take_error();
  Result<std::string> bytes = read_zip_entry(*reader, entry.position, kMaxEntryBytes);
  if (!bytes) return std::move(bytes).take_error();
  if (Status valid = revalidate_archive_source(*entry.source); !valid) return std::move(valid).take_error();
  return BudgetedBytes{std::move(bytes).value(),
                       std::make_shared<EntryMemoryBudget::Reservation>(std::move(room).value())};
}

// The reservation ends with this call: the budget covers the read, not the time the caller keeps
// the bytes.
Result<std::string> read_entry_bytes(const ArchiveEntryRef& entry) {
  Result<BudgetedBytes> read = read_entry_budgeted(entry);
  if (!read) return std::move(read).take_error();
  return std::move(read->bytes);
}

// Video and audio go through the blob cache, so repeated requests can share one buffer; other
// types are read anew on each call and marked Direct.
Result<ServedBlob> serve_archive_entry_bytes(const ArchiveEntryRef& entry) {
  std::string mime(platform::mime_for_extension(entry.name));
  const MediaType type = media_type_from_extension(entry.name);
  if (type == MediaType::Video || type == MediaType::Audio) {
    return archive_blob_cache().produce_or_share(
        entry.source, entry.position, BlobKind::RawMedia, [&]() -> Result<BlobBytes> {
          Result<BudgetedBytes> read = read_entry_budgeted(entry);
          if (!read) return std::move(read).take_error();
          return BlobBytes{mime, std::make_shared<const std::string>(std::move(read->bytes)),
                           std::move(read->room)};
        });
  }
  Result<std::string> bytes = read_entry_bytes(entry);
  if (!bytes) return std::move(bytes).take_error();
  return ServedBlob{std::move(mime), std::make_shared<const std::string>(std::move(bytes).value()),
                    BlobOrigin::Direct};
}

}  // namespace lorvane::archive
