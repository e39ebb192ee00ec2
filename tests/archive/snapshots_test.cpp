// Entry metadata snapshots: parse once per session, the gate of two parses at a time, failures that
// release it, archives changed around a parse, and restoring stored results.
#include "archive/snapshots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "archive/blob_cache.h"
#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::write_zip;

class SnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = (dir_ / "a.zip").string();
    fixtures::PngBuilder png;
    png.ihdr(640, 480).text("parameters", "a cat\nSteps: 20, Sampler: Euler, Seed: 7").idat(16).iend();
    write_zip(zip_, {{"dir/gen.png", png.bytes()}, {"plain.bin", "nothing to find"}, {"b.PNG", png.bytes()}});
  }

  std::shared_ptr<ArchiveSession> session() { return *archive_cache_get(zip_); }

  std::size_t stored_count() {
    Result<std::size_t> count =
        with_index(*session(), [](ZipIndex& index) -> Result<std::size_t> { return index.snapshots.size(); });
    return count.ok() ? *count : 0;
  }

  test::TempDir dir_;
  std::string zip_;
};

TEST_F(SnapshotsTest, AParseFindsMetadataAndSizeAndIsStoredForTheSession) {
  Result<EntrySnapshot> first = snapshot_zip_entry_metadata(zip_, "dir/gen.png");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->metadata.has_value());
  EXPECT_EQ(first->dimensions, MediaDimensions::of(640, 480));
  // The extension is lower-cased before the probe.
  EXPECT_EQ(snapshot_zip_entry_metadata(zip_, "b.PNG")->dimensions, MediaDimensions::of(640, 480));

  Result<EntrySnapshot> nothing = snapshot_zip_entry_metadata(zip_, "plain.bin");
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->metadata.has_value());
  EXPECT_FALSE(nothing->dimensions.is_found());
  EXPECT_EQ(stored_count(), 3u);

  // A stored snapshot is answered as stored, even where a parse would find something else.
  std::shared_ptr<ArchiveSession> s = session();
  ASSERT_TRUE(
      zip_snapshot_store(*s, "plain.bin", EntrySnapshot{std::nullopt, MediaDimensions::of(1, 2)}).ok());
  EXPECT_EQ(snapshot_zip_entry_metadata(zip_, "plain.bin")->dimensions, MediaDimensions::of(1, 2));

  EXPECT_EQ(snapshot_zip_entry_metadata(zip_, "dir\\gen.png")->dimensions, MediaDimensions::of(640, 480));
  EXPECT_EQ(snapshot_zip_entry_metadata(zip_, "missing.png").error(),
            "Entry 'missing.png' not found in zip archive");
}

TEST_F(SnapshotsTest, AnEntryTooLargeToHoldIsAnalysedOnceAsOneWithoutMetadata) {
  // A PNG header followed by a hole: 1 GiB and one byte that take no room on disk.
  const std::string header = zip_writer::png_header(640, 480);
  write_zip(zip_, {{"huge.png", header, 0x5021, 0, 0, kMaxEntryBytes + 1 - header.size()}});
  Result<EntrySnapshot> huge = snapshot_zip_entry_metadata(zip_, "huge.png");
  ASSERT_TRUE(huge.ok()) << huge.error();
  EXPECT_EQ(*huge, EntrySnapshot{});
  EXPECT_EQ(stored_count(), 1u);
}

TEST_F(SnapshotsTest, AChangedArchiveStartsEmptyAndAStoreIntoTheOldSessionFails) {
  std::shared_ptr<ArchiveSession> old = session();
  ASSERT_TRUE(snapshot_zip_entry_metadata(zip_, "dir/gen.png").ok());
  zip_writer::touch(zip_);
  EXPECT_EQ(zip_snapshot_store(*old, "plain.bin", EntrySnapshot{}).error(), kArchiveChanged);
  EXPECT_EQ(old->index->snapshots.count("plain.bin"), 0u);
  EXPECT_EQ(stored_count(), 0u);  // the new session
}

TEST_F(SnapshotsTest, TheGateLetsTwoParsesRunAndTheThirdWait) {
  zip_job_limiter();
  zip_job_limiter();
  EXPECT_EQ(zip_job_counts().running, 2u);
  std::atomic<bool> passed{false};
  std::thread third([&] {
    ZipJobPermit permit;
    passed = true;
  });
  // Until the third waits at the gate, or (a gate that lets it in) has passed it; bounded either way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (zip_job_counts().waiting == 0 && !passed.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(passed.load());
  EXPECT_EQ(zip_job_counts().waiting, 1u);
  zip_job_release();
  third.join();
  EXPECT_TRUE(passed.load());
  zip_job_release();
  EXPECT_EQ(zip_job_counts().running, 0u);
}

TEST_F(SnapshotsTest, AFailedReadReleasesTheGateAndConcurrentCallersAgree) {
  const std::string damaged = zip_fixtures::zip_fixture("damaged_records.zip").string();
  EXPECT_EQ(snapshot_zip_entry_metadata(damaged, "bad_crc.png").error(), "Invalid checksum");
  EXPECT_EQ(zip_job_counts().running, 0u);

  std::vector<std::future<Result<EntrySnapshot>>> callers;
  for (int i = 0; i < 6; ++i)
    callers.push_back(
        std::async(std::launch::async, [&] { return snapshot_zip_entry_metadata(zip_, "dir/gen.png"); }));
  std::optional<EntrySnapshot> first;
  for (auto& caller : callers) {
    Result<EntrySnapshot> got = caller.get();
    ASSERT_TRUE(got.ok()) << got.error();
    if (!first) first = *got;
    EXPECT_EQ(*got, *first);
  }
  EXPECT_EQ(zip_job_counts().running, 0u);
  EXPECT_EQ(stored_count(), 1u);
}

TEST_F(SnapshotsTest, AnEntryThatDoesNotBeginAsAPictureTheProbesReadIsProbedOnItsFirstBytes) {
  // zeros.png (9 MiB of zeros) and big.gif (a GIF header and as many zeros) end in a wrong checksum that
  // only a whole read meets.
  const std::string covers = zip_fixtures::zip_fixture("unservable_covers.zip").string();
  const std::uint64_t whole_reads = entry_memory_budget().counts().granted;
  for (const char* name : {"zeros.png", "big.gif"}) {
    Result<EntrySnapshot> snapshot = snapshot_zip_entry_metadata(covers, name);
    ASSERT_TRUE(snapshot.ok()) << name << ": " << snapshot.error();
    EXPECT_EQ(*snapshot, EntrySnapshot{}) << name;
  }
  EXPECT_EQ(entry_memory_budget().counts().granted, whole_reads);
  invalidate_archive_cache(covers);
}

TEST_F(SnapshotsTest, TextEntriesAreProbedOnTheirFirst4MiBAndRecordsOfOneLocalHeaderParsedOnce) {
  const std::string texts = zip_fixtures::zip_fixture("long_texts.zip").string();
  // The settings lie past 4 MiB: not looked at.
  Result<EntrySnapshot> late = snapshot_zip_entry_metadata(texts, "late_settings.txt");
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_FALSE(late->metadata.has_value());

  // Eight records of one local header, whose data ends in a wrong checksum that only a whole read meets.
  const std::uint64_t admitted = zip_job_counts().admitted;
  std::optional<EntrySnapshot> first;
  for (int n = 0; n < 8; ++n) {
    const std::string name = "z000" + std::to_string(n) + ".txt";
    Result<EntrySnapshot> snapshot = snapshot_zip_entry_metadata(texts, name);
    ASSERT_TRUE(snapshot.ok()) << name << ": " << snapshot.error();
    ASSERT_TRUE(snapshot->metadata.has_value()) << name;
    EXPECT_EQ(snapshot->metadata->seed, 7) << name;
    if (!first) first = *snapshot;
    EXPECT_EQ(*snapshot, *first) << name;
  }
  EXPECT_EQ(zip_job_counts().admitted, admitted + 1);
  invalidate_archive_cache(texts);
}

TEST_F(SnapshotsTest, RestoringPutsStoredResultsBackOnlyForTheirVersion) {
  const std::uint64_t version = session()->source->source_version();
  const EntrySnapshot restored{std::nullopt, MediaDimensions::of(9, 9)};
  ASSERT_TRUE(
      restore_zip_analysis(zip_, version, {{"dir/gen.png", restored}, {"b.PNG", restored}}, true).ok());
  EXPECT_EQ(snapshot_zip_entry_metadata(zip_, "dir/gen.png")->dimensions, MediaDimensions::of(9, 9));
  EXPECT_EQ(stored_count(), 2u);

  ASSERT_TRUE(restore_zip_analysis(zip_, version, {{"plain.bin", restored}}, false).ok());
  EXPECT_EQ(stored_count(), 3u);
  ASSERT_TRUE(restore_zip_analysis(zip_, version, {}, true).ok());
  EXPECT_EQ(stored_count(), 0u);

  ASSERT_TRUE(restore_zip_analysis(zip_, version, {{"plain.bin", restored}}, false).ok());
  std::shared_ptr<ArchiveSession> old = session();
  zip_writer::touch(zip_);
  EXPECT_EQ(restore_zip_analysis(zip_, version, {{"b.PNG", restored}}, true).error(),
            "ZIP changed during restore");
  EXPECT_EQ(stored_count(), 0u);
  ASSERT_EQ(old->index->snapshots.size(), 1u);  // neither emptied nor filled
  EXPECT_EQ(old->index->snapshots.count("plain.bin"), 1u);
}

}  // namespace
}  // namespace lorvane::archive
