// The blob caches: one producer per key however many ask, the LRUs' limits and budgets, invalidation of
// blobs being produced, and the entry readers of the archive scheme.
#include "archive/blob_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "archive/covers.h"
#include "archive/snapshots.h"
#include "archive/support/zip_writer.h"
#include "support/eventually.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::write_zip;

using test::eventually;

// Leaves the third member of BlobBytes at its default, so blobs made here carry no memory
// reservation and weigh on a cache's own byte limits alone.
BlobBytes blob_of(std::string bytes) {
  return {"video/mp4", std::make_shared<const std::string>(std::move(bytes))};
}

// Gives each test its own small archive and an open session on it. The caches built inside tests
// are private to them, but archive_cache_get, archive_blob_cache() and entry_memory_budget() are
// process-wide, so tests that check exact counts on those depend on what earlier tests left
// behind.
class BlobCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = dir_ / "a.zip";
    write_zip(zip_, {{"clip.mp4", std::string(3000, 'v')}, {"page.png", "png bytes"}, {"song.mp3", "mp3"}});
    Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(zip_.string());
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = *session;
  }

  // Builds a reference from the index of the session opened in SetUp. The name must exist in the
  // archive, since positions.at throws otherwise. The reference keeps that session's source, so
  // after the file is rewritten or invalidated it still stands for the old state, which several
  // tests rely on.
  ArchiveEntryRef entry(const std::string& name) {
    Result<ArchiveEntryRef> ref = with_index(*session_, [&](ZipIndex& index) -> Result<ArchiveEntryRef> {
      const std::uint64_t position = index.positions.at(name);
      const ZipEntryInfo& info = index.entries.at(position);
      return ArchiveEntryRef{info.name, session_, session_->source, position, info.size, info.crc32};
    });
    // A gtest ASSERT needs a function returning void, so a failed lookup leaves this helper as an
    // exception, which gtest reports as a failure of the test.
    if (!ref) throw std::runtime_error(ref.error());
    return *ref;
  }

  // Produces `bytes` and counts the calls.
  BlobProducer counting(std::atomic<int>& calls, std::string bytes) {
    // The counter is captured by reference and must outlive the producer. The bytes are copied, so
    // one producer can run repeatedly and on another thread.
    return [&calls, bytes] {
      ++calls;
      return Result<BlobBytes>(blob_of(bytes));
    };
  }

  // Declared first and so destroyed last: the session is let go before the directory holding its
  // file goes away.
  test::TempDir dir_;
  fs::path zip_;
  std::shared_ptr<ArchiveSession> session_;
};

TEST_F(BlobCacheTest, ManyThreadsAskingForOneBlobShareOneProducer) {
  ArchiveBlobCache cache;
  constexpr int kThreads = 16;
  std::atomic<int> calls{0};
  std::atomic<int> arrived{0};
  // The producer holds on until every thread has asked, so most of them find its slot.
  const BlobProducer produce = [&] {
    ++calls;
    EXPECT_TRUE(eventually([&] { return arrived.load() == kThreads; }));
    return Result<BlobBytes>(blob_of("once"));
  };
  std::vector<std::future<Result<ServedBlob>>> answers;
  for (int i = 0; i < kThreads; ++i) {
    // std::launch::async is required. With deferred tasks the first get() would run the producer
    // on this thread, and it would wait for 15 other arrivals that had not started.
    answers.push_back(std::async(std::launch::async, [&] {
      ++arrived;
      return cache.produce_or_share(session_->source, 7, BlobKind::RawMedia, produce);
    }));
  }
  int produced = 0;
  const std::string* bytes = nullptr;
  for (auto& answer : answers) {
    Result<ServedBlob> served = answer.get();
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(*served->bytes, "once");
    // A thread counts itself as arrived just before it asks, so the producer may finish before the
    // last ones reach the cache. Those get a CacheHit instead of Shared, and both are right;
    // exactly one answer may say Produced.
    if (served->origin == BlobOrigin::Produced)
      ++produced;
    else
      EXPECT_TRUE(served->origin == BlobOrigin::Shared || served->origin == BlobOrigin::CacheHit);
    // Kept for comparing addresses. The cache still holds the blob, so the buffer cannot be freed
    // and its address reused between rounds.
    if (bytes == nullptr) bytes = served->bytes.get();
    EXPECT_EQ(served->bytes.get(), bytes);  // one buffer, shared
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(cache.counts().in_flight, 0u);
}

TEST_F(BlobCacheTest, TheFiveHundredThirteenthBlobEvictsTheLeastRecentlyUsedAndCoversAreApart) {
  ArchiveBlobCache cache;
  std::atomic<int> calls{0};
  // Fills the entry LRU exactly to its default limit of 512 with positions 0 to 511, one byte
  // each.
  for (std::uint64_t p = 0; p < 512; ++p)
    ASSERT_TRUE(cache.produce_or_share(session_->source, p, BlobKind::RawMedia, counting(calls, "x")).ok());
  // Position 0 used again: position 1 is now the least recently used.
  EXPECT_EQ(cache.produce_or_share(session_->source, 0, BlobKind::RawMedia, counting(calls, "x"))->origin,
            BlobOrigin::CacheHit);
  // These positions overlap the ones above. Covers have their own LRU with its own limits, so 1500
  // of them fit and push out none of the 512 entry blobs.
  for (std::uint64_t p = 0; p < 1500; ++p)
    ASSERT_TRUE(cache.produce_or_share(session_->source, p, BlobKind::Cover, counting(calls, "c")).ok());
  EXPECT_EQ(cache.counts().entry_blobs, 512u);
  EXPECT_EQ(cache.counts().cover_blobs, 1500u);

  // The 513th entry blob. Position 0 was refreshed, so position 1 has to go, and the totals stay
  // at 512 blobs and 512 bytes.
  ASSERT_TRUE(cache.produce_or_share(session_->source, 512, BlobKind::RawMedia, counting(calls, "x")).ok());
  EXPECT_EQ(cache.counts().entry_blobs, 512u);
  EXPECT_EQ(cache.counts().entry_bytes, 512u);
  // From here the counter covers just the lookups below: position 0 is a hit, while the display
  // copy of 2 and the evicted position 1 are produced, which makes 2.
  calls = 0;
  EXPECT_EQ(cache.produce_or_share(session_->source, 0, BlobKind::RawMedia, counting(calls, "x"))->origin,
            BlobOrigin::CacheHit);
  EXPECT_EQ(cache.produce_or_share(session_->source, 2, BlobKind::DisplayCopy, counting(calls, "x"))->origin,
            BlobOrigin::Produced);  // another kind, another key
  EXPECT_EQ(cache.produce_or_share(session_->source, 1, BlobKind::RawMedia, counting(calls, "x"))->origin,
            BlobOrigin::Produced);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(BlobCacheTest, TheByteBudgetEvictsOldBlobsAndABlobPastItIsNeverCached) {
  // The count limit of 512 is far out of reach here, so evictions among the entry blobs can come
  // from the 100-byte budget alone.
  ArchiveBlobCache cache({.entry_count = 512, .entry_bytes = 100, .cover_count = 4, .cover_bytes = 100});
  std::atomic<int> calls{0};
  const std::string forty(40, 'b');
  for (std::uint64_t p = 0; p < 3; ++p)
    EXPECT_EQ(cache.produce_or_share(session_->source, p, BlobKind::RawMedia, counting(calls, forty))->origin,
              BlobOrigin::Produced);
  // Two blobs of 40 make 80 bytes. A third would make 120, over the limit of 100, so the oldest is
  // dropped and the total is 80 again.
  EXPECT_EQ(cache.counts().entry_blobs, 2u);  // the third pushed the first out
  EXPECT_EQ(cache.counts().entry_bytes, 80u);

  // 101 bytes exceed the whole budget of 100. The caller still gets the blob, but the second round
  // has to produce it again because the first stored nothing.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(
        cache
            .produce_or_share(session_->source, 9, BlobKind::RawMedia, counting(calls, std::string(101, 'z')))
            ->origin,
        BlobOrigin::ProducedUncached);
  // Three blobs of 40 bytes plus two rounds of the oversized one. The 80 bytes checked next show
  // that the oversized blob did not push out the cached ones either.
  EXPECT_EQ(calls.load(), 5);
  EXPECT_EQ(cache.counts().entry_bytes, 80u);
}

TEST_F(BlobCacheTest, AnInvalidationWhileProducingFailsTheWaitersAndTheProducer) {
  ArchiveBlobCache cache;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> producing{false};
  const BlobProducer slow = [&] {
    producing = true;
    released.wait();
    return Result<BlobBytes>(blob_of("late"));
  };
  auto producer = std::async(std::launch::async, [&] {
    return cache.produce_or_share(session_->source, 1, BlobKind::RawMedia, slow);
  });
  // EXPECT rather than ASSERT, because an early return would destroy the producer's future, whose
  // destructor waits for a thread still blocked on `released`. The wait itself makes sure the slot
  // is taken, so that the second request joins it and does not become the producer.
  EXPECT_TRUE(eventually([&] { return producing.load(); }));
  std::atomic<int> calls{0};
  auto waiter = std::async(std::launch::async, [&] {
    return cache.produce_or_share(session_->source, 1, BlobKind::RawMedia, counting(calls, "other"));
  });
  // The invalidation has to come after the waiter has joined the slot; otherwise it would not be
  // failing a waiter at all.
  EXPECT_TRUE(eventually([&] { return cache.counts().waiting > 0; }));
  // Comes before the release, so the producer returns good bytes into a slot that is already
  // invalidated. Those bytes must be neither handed out nor cached.
  cache.invalidate(session_->source->key);
  release.set_value();
  EXPECT_EQ(waiter.get().error(), kBlobInvalidated);
  EXPECT_EQ(producer.get().error(), kBlobInvalidated);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(cache.counts().entry_blobs, 0u);
  EXPECT_EQ(cache.counts().in_flight, 0u);
}

TEST_F(BlobCacheTest, AProducerFinishingAfterAnInvalidationLeavesANewerProducersSlotInPlace) {
  // Ids never repeat in this process, so the only way a newer producer can stand under the same key as an
  // invalidated one is a source that merely shares its id: two sources of two archive keys with one id.
  const auto source_with_id = [&](const std::string& key) {
    auto source = std::make_shared<ArchiveSource>();
    source->path = zip_.string();
    source->key = key;
    // Both sources carry the real path and identity of the file, so neither looks changed on disk.
    // What can fail the old one is its invalidation by key.
    source->identity = *file_identity(zip_.string());
    // The shared id makes position 3 of either source the same cache key, while invalidate() still
    // tells them apart by their archive key.
    source->id = 1u << 30;
    return source;
  };
  const std::shared_ptr<ArchiveSource> old_source = source_with_id("old");
  const std::shared_ptr<ArchiveSource> new_source = source_with_id("new");
  ArchiveBlobCache cache;

  std::promise<void> release_old, release_new;
  std::shared_future<void> old_released = release_old.get_future().share();
  std::shared_future<void> new_released = release_new.get_future().share();
  std::atomic<bool> old_producing{false}, new_producing{false};
  std::atomic<int> new_calls{0};
  auto old_producer = std::async(std::launch::async, [&] {
    return cache.produce_or_share(old_source, 3, BlobKind::RawMedia, [&] {
      old_producing = true;
      old_released.wait();
      return Result<BlobBytes>(blob_of("old"));
    });
  });
  EXPECT_TRUE(eventually([&] { return old_producing.load(); }));
  cache.invalidate("old");  // fails and removes the old slot while its producer still runs
  auto new_producer = std::async(std::launch::async, [&] {
    return cache.produce_or_share(new_source, 3, BlobKind::RawMedia, [&] {
      ++new_calls;
      new_producing = true;
      new_released.wait();
      return Result<BlobBytes>(blob_of("new"));
    });
  });
  // The newer producer must own its slot before the old one is released; otherwise the old one's
  // cleanup would have nothing to remove by mistake.
  EXPECT_TRUE(eventually([&] { return new_producing.load(); }));

  release_old.set_value();
  EXPECT_EQ(old_producer.get().error(), kBlobInvalidated);
  EXPECT_EQ(cache.counts().in_flight, 1u);  // the newer slot is still there
  // So a request arriving now waits for the newer producer instead of starting a second one.
  auto waiter = std::async(std::launch::async, [&] {
    // This producer would raise new_calls to 2, so the final count of 1 proves that the request
    // shared the newer slot.
    return cache.produce_or_share(new_source, 3, BlobKind::RawMedia, [&] {
      ++new_calls;
      return Result<BlobBytes>(blob_of("second"));
    });
  });
  // (Had the slot gone, the request would produce on its own and be ready without waiting.)
  EXPECT_TRUE(eventually([&] {
    return cache.counts().waiting > 0 ||
           waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // Released after the waiter is seen waiting, so its answer has to be Shared; a later arrival
  // could have found the finished blob and got a CacheHit.
  release_new.set_value();
  EXPECT_EQ(new_producer.get()->origin, BlobOrigin::Produced);
  Result<ServedBlob> shared = waiter.get();
  ASSERT_TRUE(shared.ok()) << shared.error();
  EXPECT_EQ(shared->origin, BlobOrigin::Shared);
  EXPECT_EQ(*shared->bytes, "new");
  EXPECT_EQ(new_calls.load(), 1);
  EXPECT_EQ(cache.counts().in_flight, 0u);
}

TEST_F(BlobCacheTest, WorkWhileValidRunsOnlyForAValidSource) {
  ArchiveBlobCache cache;
  int runs = 0;
  EXPECT_TRUE(cache.while_valid(*session_->source, [&] { ++runs; }).ok());
  // Nobody invalidates the source here. The next call has to notice by itself that the file on
  // disk no longer matches, and must skip the work.
  zip_writer::touch(zip_);
  EXPECT_EQ(cache.while_valid(*session_->source, [&] { ++runs; }).error(), kArchiveChanged);
  EXPECT_EQ(runs, 1);
}

TEST_F(BlobCacheTest, InvalidationRemovesOnlyThatArchivesBlobs) {
  ArchiveBlobCache cache;
  const fs::path other_zip = dir_ / "b.zip";
  write_zip(other_zip, {{"x.mp4", "x"}});
  Result<std::shared_ptr<ArchiveSession>> other = archive_cache_get(other_zip.string());
  ASSERT_TRUE(other.ok());
  std::atomic<int> calls{0};
  // The same position 0 is used in both archives and for both kinds, so the three blobs are kept
  // apart by source and kind alone.
  ASSERT_TRUE(cache.produce_or_share(session_->source, 0, BlobKind::RawMedia, counting(calls, "aaa")).ok());
  ASSERT_TRUE(cache.produce_or_share(session_->source, 0, BlobKind::Cover, counting(calls, "cc")).ok());
  ASSERT_TRUE(cache.produce_or_share((*other)->source, 0, BlobKind::RawMedia, counting(calls, "b")).ok());

  // Drops the 1-byte blob of b.zip and leaves the 3 bytes of "aaa" and the cover. It also marks
  // the source of b.zip invalid, so references already handed out for it stop working.
  cache.invalidate((*other)->source->key);
  EXPECT_EQ(cache.counts().entry_blobs, 1u);
  EXPECT_EQ(cache.counts().entry_bytes, 3u);
  EXPECT_EQ(cache.counts().cover_blobs, 1u);
  EXPECT_FALSE((*other)->source->is_valid());
  EXPECT_TRUE(session_->source->is_valid());

  // Without a key the invalidation empties both LRUs, whichever archive the blobs came from.
  cache.invalidate(std::nullopt);
  EXPECT_EQ(cache.counts().entry_blobs + cache.counts().cover_blobs, 0u);
  EXPECT_EQ(cache.counts().entry_bytes + cache.counts().cover_bytes, 0u);
}

TEST_F(BlobCacheTest, VideoAndAudioEntriesAreCachedAndPicturesReadEveryTime) {
  const Result<ServedBlob> first = serve_archive_entry_bytes(entry("clip.mp4"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->origin, BlobOrigin::Produced);
  EXPECT_EQ(first->mime, "video/mp4");
  EXPECT_EQ(*first->bytes, std::string(3000, 'v'));
  // The reference is built anew, yet it names the same source and position, and that is what the
  // cache looks up.
  EXPECT_EQ(serve_archive_entry_bytes(entry("clip.mp4"))->origin, BlobOrigin::CacheHit);
  EXPECT_EQ(serve_archive_entry_bytes(entry("song.mp3"))->origin, BlobOrigin::Produced);
  for (int round = 0; round < 2; ++round) {
    const Result<ServedBlob> page = serve_archive_entry_bytes(entry("page.png"));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->origin, BlobOrigin::Direct);
    EXPECT_EQ(page->mime, "image/png");
    EXPECT_EQ(*page->bytes, "png bytes");
  }
  // The process-wide cache loses the archive's blobs with its invalidation.
  const ArchiveEntryRef clip = entry("clip.mp4");
  // The clip and the song; the picture was served twice without being stored. The exact number
  // needs the process-wide cache to hold no entry blobs from earlier tests.
  EXPECT_EQ(archive_blob_cache().counts().entry_blobs, 2u);
  invalidate_archive_cache(zip_.string());
  EXPECT_EQ(archive_blob_cache().counts().entry_blobs, 0u);
  // The file itself has not changed. The reference fails because its source was invalidated, so a
  // caller has to look the entry up again.
  EXPECT_EQ(serve_archive_entry_bytes(clip).error(), kArchiveChanged);
}

TEST(EntryMemoryBudget, AReservationWaitsForRoomAndOneOverTheWholeBudgetIsRefused) {
  EntryMemoryBudget budget(100);
  // A request for 101 of 100 could never be met, so it is refused at once instead of waiting
  // forever.
  EXPECT_EQ(budget.reserve(101).error(), kEntryOverMemoryBudget);
  // An optional lets the test give the 80 back at a chosen moment with reset(), without waiting
  // for the end of the scope.
  std::optional<EntryMemoryBudget::Reservation> first(std::in_place, budget.reserve(80).value());
  {
    // 80 + 20 fills the budget to exactly 100, which is still allowed. The 20 go back when the
    // block ends.
    EntryMemoryBudget::Reservation small = budget.reserve(20).value();  // fits beside it
    EXPECT_EQ(budget.reserved(), 100u);
  }
  std::future<std::uint64_t> second = std::async(std::launch::async, [&] {
    Result<EntryMemoryBudget::Reservation> reserved = budget.reserve(30);
    // Read while the 30 are still held, so the result shows that the first 80 had been returned; 0
    // stands for a failed reservation. The task's reservation is destroyed before its future
    // becomes ready, which is why the budget reads 0 after get().
    return reserved.ok() ? budget.reserved() : 0;
  });
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  EXPECT_EQ(budget.reserved(), 80u);
  first.reset();
  EXPECT_EQ(second.get(), 30u);
  EXPECT_EQ(budget.reserved(), 0u);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST_F(BlobCacheTest, WholeEntryReadsTakeTurnsWithinTheSharedBudget) {
  const ArchiveEntryRef page = entry("page.png");
  // Takes the whole process-wide budget, so that even the 9 bytes of the picture have to wait for
  // room.
  std::optional<EntryMemoryBudget::Reservation> others(std::in_place,
                                                       entry_memory_budget().reserve(kMaxEntryBytes).value());
  std::future<Result<std::string>> read =
      std::async(std::launch::async, [&] { return read_entry_bytes(page); });
  ASSERT_TRUE(eventually([] { return entry_memory_budget().waiting() == 1; }));
  others.reset();
  Result<std::string> bytes = read.get();
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, "png bytes");
  // A plain read returns its share once it is done; unlike a cached blob, nothing holds on to it
  // afterwards.
  EXPECT_EQ(entry_memory_budget().reserved(), 0u);
}

TEST_F(BlobCacheTest, ACachedEntryKeepsItsShareOfTheBudgetUntilAReadNeedsTheRoom) {
  // The budget is process-wide, so the checks below compare against this starting point rather
  // than against zero.
  const EntryMemoryBudget::Counts before = entry_memory_budget().counts();
  const ArchiveEntryRef clip = entry("clip.mp4");
  ASSERT_EQ(serve_archive_entry_bytes(clip)->origin, BlobOrigin::Produced);
  // The kept share is part of the reserved total, not an addition to it: both rise by the clip's
  // 3000 bytes.
  EXPECT_EQ(entry_memory_budget().counts().reserved, before.reserved + clip.size);
  EXPECT_EQ(entry_memory_budget().counts().kept, before.kept + clip.size);

  // A read of the whole budget has the cache let go of it instead of waiting.
  {
    EntryMemoryBudget::Reservation all = entry_memory_budget().reserve(kMaxEntryBytes).value();
    EXPECT_EQ(entry_memory_budget().counts().kept, 0u);
    EXPECT_EQ(entry_memory_budget().counts().reserved, kMaxEntryBytes);
  }
  // Giving up the room dropped the blob but left the source valid, so the same reference still
  // works and simply reads the entry again.
  EXPECT_EQ(serve_archive_entry_bytes(clip)->origin, BlobOrigin::Produced);
  invalidate_archive_cache(zip_.string());
  EXPECT_EQ(entry_memory_budget().counts().kept, 0u);
  EXPECT_EQ(entry_memory_budget().counts().reserved, 0u);
}

TEST_F(BlobCacheTest, ReadsAtOnceAndTheBlobsCachedMeanwhileNeverHoldMoreThanTheBudget) {
  ArchiveBlobCache cache;
  // The callback is how the budget gets room back from the cache when a reservation does not fit.
  // Without it, the first cached blob would keep its 60 and the next read would wait for good.
  EntryMemoryBudget budget(100, [&cache] { return cache.reclaim_entry_memory(); });
  std::atomic<std::uint64_t> most_held{0};
  // Each read holds 60: two at once, or one beside the other's cached blob, would be 120.
  const BlobProducer read_sixty = [&]() -> Result<BlobBytes> {
    Result<EntryMemoryBudget::Reservation> room = budget.reserve(60);
    if (!room) return std::move(room).take_error();
    // What is held right now: this read's own 60 plus the bytes still in the cache. The cached
    // part must be 0 here, since its blob had to be dropped before the reservation could be
    // granted.
    const std::uint64_t held = 60 + cache.counts().entry_bytes;
    std::uint64_t most = most_held.load();
    // Raises the shared maximum without a lock. A failed exchange reloads `most`, so the loop ends
    // when the value is stored or another thread has already recorded one at least as high.
    while (held > most && !most_held.compare_exchange_weak(most, held)) {
    }
    // The reservation travels with the bytes into the cache, so the room stays taken for as long
    // as the cached blob holds it, not just while the producer runs.
    return BlobBytes{"video/mp4", std::make_shared<const std::string>(60, 'v'),
                     std::make_shared<EntryMemoryBudget::Reservation>(std::move(room).value())};
  };
  std::vector<std::future<Result<ServedBlob>>> reads;
  for (std::uint64_t p = 0; p < 4; ++p) {
    // Each read has its own position, so none can share another's blob and all four must pass
    // through the budget. `p` is captured by value because the loop changes it.
    reads.push_back(std::async(std::launch::async, [&, p] {
      return cache.produce_or_share(session_->source, p, BlobKind::RawMedia, read_sixty);
    }));
  }
  for (auto& read : reads) {
    Result<ServedBlob> served = read.get();
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->origin, BlobOrigin::Produced);
  }
  EXPECT_LE(most_held.load(), 100u);
  EXPECT_EQ(budget.counts().granted, 4u);
  // The last one stays cached, and so does its share.
  EXPECT_EQ(cache.counts().entry_blobs, 1u);
  EXPECT_EQ(budget.counts().kept, 60u);
  // Drops the last blob, and its reservation with it, while the budget still exists: `budget` is
  // declared after `cache` and so is destroyed before it.
  cache.invalidate(std::nullopt);
  EXPECT_EQ(budget.counts().reserved, 0u);
}

TEST_F(BlobCacheTest, AVideosAnalysisAndARequestForItShareOneDecompression) {
  // The smallest video the analysis can measure: a track header giving 640 by 360, followed by
  // 4000 bytes of filler.
  const std::string clip = fixtures::box("ftyp", "isom") +
                           fixtures::moov(fixtures::trak(fixtures::tkhd(0, 640, 360))) +
                           std::string(4000, 'm');
  // Replaces the archive from SetUp, so session_ no longer matches the file. Entries are therefore
  // resolved by path below instead of through entry().
  write_zip(zip_, {{"clip.mp4", clip}, {"late.mp4", clip}});
  const std::string path = zip_.string();
  const auto target = [&](const std::string& name) { return **resolve_archive_target(path, name, false, 0); };

  // The budget held full keeps the analysis's read waiting, so that the request comes while it runs.
  std::optional<EntryMemoryBudget::Reservation> others(std::in_place,
                                                       entry_memory_budget().reserve(kMaxEntryBytes).value());
  // Taken after the reservation above, so that one is already counted and the later difference
  // covers just the reads of this test.
  const std::uint64_t granted = entry_memory_budget().counts().granted;
  auto analysis =
      std::async(std::launch::async, [&] { return snapshot_zip_entry_metadata(path, "clip.mp4"); });
  // The analysis has its slot in the blob cache but is stuck waiting for memory. The request must
  // start after this point, or it could become the producer itself.
  ASSERT_TRUE(eventually([] { return archive_blob_cache().counts().in_flight == 1; }));
  auto request =
      std::async(std::launch::async, [&] { return serve_archive_entry_bytes(target("clip.mp4")); });
  ASSERT_TRUE(eventually([] { return archive_blob_cache().counts().waiting == 1; }));
  others.reset();
  Result<EntrySnapshot> analysed = analysis.get();
  ASSERT_TRUE(analysed.ok()) << analysed.error();
  EXPECT_EQ(analysed->dimensions, MediaDimensions::of(640, 360));
  Result<ServedBlob> served = request.get();
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->origin, BlobOrigin::Shared);
  EXPECT_EQ(*served->bytes, clip);
  // One more grant for two consumers: the entry was decompressed once, by the analysis.
  EXPECT_EQ(entry_memory_budget().counts().granted, granted + 1);

  // A request after the analysis is answered from what the analysis read.
  ASSERT_TRUE(snapshot_zip_entry_metadata(path, "late.mp4").ok());
  EXPECT_EQ(serve_archive_entry_bytes(target("late.mp4"))->origin, BlobOrigin::CacheHit);
}

TEST_F(BlobCacheTest, AFileRewrittenDuringProductionFailsWithTheRetryText) {
  ArchiveBlobCache cache;
  const ArchiveEntryRef clip = entry("clip.mp4");
  // The producer itself rewrites the archive, which places the change between the check at the
  // start and the one made when its bytes come back.
  Result<ServedBlob> served = cache.produce_or_share(clip.source, clip.position, BlobKind::RawMedia, [&] {
    write_zip(zip_, {{"clip.mp4", "short"}});
    zip_writer::touch(zip_);
    return Result<BlobBytes>(blob_of("stale"));
  });
  // The producer succeeded, but its bytes belong to a file that is gone, so the result becomes an
  // error and is not cached.
  EXPECT_EQ(served.error(), kArchiveChanged);
  EXPECT_EQ(cache.counts().entry_blobs, 0u);
  // The old reference now fails up front; a new lookup gets a new source and reads the new file.
  EXPECT_EQ(read_entry_bytes(clip).error(), kArchiveChanged);
  Result<std::shared_ptr<ArchiveSession>> fresh = archive_cache_get(zip_.string());
  ASSERT_TRUE(fresh.ok());
  // Blobs are keyed by source id, so a new id keeps anything belonging to the old file from being
  // served for the new one.
  EXPECT_NE((*fresh)->source->id, clip.source->id);
}

}  // namespace
}  // namespace lorvane::archive
