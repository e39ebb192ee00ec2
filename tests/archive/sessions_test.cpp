// The open-archive cache, sources and their re-validation, invalidation, and reading entries by name,
// on archives written by the tests, some of them rewritten while their session is open.
#include "archive/sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::Entry;
using zip_writer::touch;
using zip_writer::write_zip;

// A failed lookup becomes an exception, which gtest reports as a failure of the running test, so
// callers use the pointer unchecked. The returned shared_ptr keeps the session alive after the
// cache has let go of it.
std::shared_ptr<ArchiveSession> session_of(const fs::path& path) {
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path.string());
  if (!session) throw std::runtime_error(session.error());
  return std::move(session).value();
}

// The callback does nothing and succeeds, so an error can only come from with_index itself. The
// tests use this to ask whether a session still accepts work.
Status index_step(ArchiveSession& session) {
  return with_index(session, [](ZipIndex&) -> Status { return {}; });
}

TEST(SourceVersion, HashesTheTimeAndSizeTextAndSetsTheTopBit) {
  // md5("SystemTime { intervals: 132223104000000000 }:1234"), first 8 bytes little-endian, bit 63 set.
  EXPECT_EQ(md5_key_u64(132223104000000000ull, 1234), 10807373903890463840ull);
  // One byte of size is enough to change the key while the time stays equal. The test of a file
  // rewritten under the same time depends on this.
  EXPECT_NE(md5_key_u64(132223104000000000ull, 1235), md5_key_u64(132223104000000000ull, 1234));
}

TEST(SourceVersion, MatchesTheFileOnlyWhileItIsUnchanged) {
  test::TempDir dir;
  const fs::path zip = dir / "a.zip";
  write_zip(zip, {{"a.png", "x"}});
  Result<FileIdentity> identity = file_identity(zip.string());
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity->size, fs::file_size(zip));
  const std::uint64_t version = md5_key_u64(identity->last_write, identity->size);
  EXPECT_TRUE(source_version_matches(zip.string(), version));
  touch(zip);
  EXPECT_FALSE(source_version_matches(zip.string(), version));
  // A missing file is a plain mismatch here, since the function answers with a bool and has no
  // error to report.
  EXPECT_FALSE(source_version_matches((dir / "gone.zip").string(), version));
}

TEST(ArchiveCache, AnUnchangedFileKeepsItsSessionAndATouchedOneGetsANewSource) {
  test::TempDir dir;
  const fs::path zip = dir / "a.zip";
  write_zip(zip, {{"a.png", "x"}});
  std::shared_ptr<ArchiveSession> first = session_of(zip);
  // Compares pointers: the second lookup must return the very same object, not an equal one.
  EXPECT_EQ(session_of(zip), first);
  ASSERT_TRUE(index_step(*first).ok());

  touch(zip);  // same bytes, new time
  Status stale = index_step(*first);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), kArchiveChanged);
  // Once cleared a source stays cleared, even when the file is put back as it was.
  touch(zip, -10);
  EXPECT_EQ(revalidate_archive_source(*first->source).error(), kArchiveChanged);

  std::shared_ptr<ArchiveSession> second = session_of(zip);
  EXPECT_NE(second, first);
  // `first` still holds its source at this point, so a source that is merely alive is not reused
  // once it has been cleared.
  EXPECT_NE(second->source->id, first->source->id);
  EXPECT_TRUE(index_step(*second).ok());
}

TEST(ArchiveCache, AFileRewrittenToAnotherSizeUnderTheSameTimeIsAnotherVersion) {
  test::TempDir dir;
  const fs::path zip = dir / "a.zip";
  write_zip(zip, {{"a.png", "x"}});
  std::shared_ptr<ArchiveSession> first = session_of(zip);
  ASSERT_TRUE(index_step(*first).ok());
  Result<FileIdentity> before = file_identity(zip.string());
  ASSERT_TRUE(before.ok());
  const std::uint64_t version = md5_key_u64(before->last_write, before->size);

  // Writing the archive again sets a new time, so the old one is saved and put back. Only the size
  // then differs between the two versions.
  const fs::file_time_type time = fs::last_write_time(zip);
  write_zip(zip, {{"a.png", "x"}, {"b.png", "longer"}});
  fs::last_write_time(zip, time);
  Result<FileIdentity> after = file_identity(zip.string());
  ASSERT_TRUE(after.ok());
  // Guards the setup: if the restored time differed, the checks below would pass because of the
  // time and prove nothing about the size.
  ASSERT_EQ(after->last_write, before->last_write);
  ASSERT_NE(after->size, before->size);

  EXPECT_FALSE(source_version_matches(zip.string(), version));
  Status stale = index_step(*first);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), kArchiveChanged);
  std::shared_ptr<ArchiveSession> second = session_of(zip);
  EXPECT_NE(second, first);
  invalidate_archive_cache(std::nullopt);
}

TEST(ArchiveCache, ADeletedArchiveFailsWithTheSystemTextAndLeavesNoSession) {
  test::TempDir dir;
  const fs::path zip = dir / "a.zip";
  write_zip(zip, {{"a.png", "x"}});
  // Holding the session lets the test look at its source after the lookup of the deleted file has
  // failed.
  std::shared_ptr<ArchiveSession> held = session_of(zip);
  fs::remove(zip);
  Result<std::shared_ptr<ArchiveSession>> gone = archive_cache_get(zip.string());
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("No such file"), std::string::npos) << gone.error();
  // Nothing but the failed lookup has used the session's path since the removal; no step was run
  // on `held`.
  EXPECT_FALSE(held->source->is_valid());
  write_zip(zip, {{"a.png", "x"}});
  // A file back at the same path must not revive the earlier session, although `held` still keeps
  // that one alive.
  EXPECT_NE(session_of(zip), held);
}

TEST(ArchiveCache, EvictsTheLeastRecentlyUsedOfThirtyThreeAndReusesAHeldSource) {
  test::TempDir dir;
  std::vector<fs::path> zips;
  // The cache holds 32 sessions, so 34 archives fill it and leave two, zips[32] and zips[33], to
  // push others out.
  for (int i = 0; i < 34; ++i) {
    zips.push_back(dir / ("z" + std::to_string(i) + ".zip"));
    write_zip(zips.back(), {{"a.png", std::to_string(i)}});
  }
  std::shared_ptr<ArchiveSession> held = session_of(zips[0]);
  const std::uint64_t held_id = held->source->id;
  // Only the number is kept. The temporary session dies with the statement, which leaves the cache
  // as the sole owner of zips[1] and its source.
  const std::uint64_t second_id = session_of(zips[1])->source->id;
  for (int i = 2; i < 32; ++i) (void)session_of(zips[static_cast<std::size_t>(i)]);
  EXPECT_EQ(session_of(zips[0]), held);  // a hit makes it the most recent: zips[1] is now the oldest

  (void)session_of(zips[32]);  // evicts zips[1], whose source nothing holds
  EXPECT_EQ(session_of(zips[0]), held);
  const std::shared_ptr<ArchiveSession> reopened = session_of(zips[1]);
  // A new id shows that zips[1] was evicted and its source destroyed; a cache hit would have
  // returned the old id.
  EXPECT_NE(reopened->source->id, second_id);

  // These are 32 different archives, exactly as many as the cache holds, so neither zips[0] nor
  // zips[1] can remain in it.
  for (int i = 2; i < 34; ++i) (void)session_of(zips[static_cast<std::size_t>(i)]);
  // zips[0] has fallen out by now; its session is still held, so a new session shares its source.
  const std::shared_ptr<ArchiveSession> again = session_of(zips[0]);
  EXPECT_NE(again, held);
  // The session is new but the source is the same object, so clearing that source ends both
  // sessions together.
  EXPECT_EQ(again->source, held->source);
  EXPECT_EQ(again->source->id, held_id);
  EXPECT_TRUE(held->source->is_valid());
}

TEST(InvalidateArchiveCache, OnePathByAnySpellingLeavesTheOthersAlone) {
  test::TempDir dir;
  const fs::path a = dir / "Comic.zip";
  const fs::path b = dir / "other.zip";
  write_zip(a, {{"a.png", "x"}});
  write_zip(b, {{"a.png", "y"}});
  std::shared_ptr<ArchiveSession> sa = session_of(a);
  std::shared_ptr<ArchiveSession> sb = session_of(b);

  std::string spelled = a.string();
  // On a case-sensitive file system the upper-cased path names no file, so the match has to come
  // from the text of the path. The slash added below tests a trailing separator as well.
  std::transform(spelled.begin(), spelled.end(), spelled.begin(), ::toupper);
  invalidate_archive_cache(spelled + "/");
  EXPECT_EQ(index_step(*sa).error(), kArchiveChanged);
  EXPECT_TRUE(index_step(*sb).ok());
  EXPECT_EQ(session_of(b), sb);
  std::shared_ptr<ArchiveSession> fresh = session_of(a);
  // The file on disk never changed. The new id comes from the invalidation alone, which is as
  // final as a changed time.
  EXPECT_NE(fresh->source->id, sa->source->id);

  // With no path given, every session goes, including `sb`, which the call for a single path had
  // spared.
  invalidate_archive_cache(std::nullopt);
  EXPECT_EQ(index_step(*sb).error(), kArchiveChanged);
  EXPECT_EQ(index_step(*fresh).error(), kArchiveChanged);
  EXPECT_NE(session_of(b), sb);
}

TEST(ReadArchiveEntryByName, FindsNamesUnderEitherSeparatorAndNamesWhatItCannotRead) {
  test::TempDir dir;
  const fs::path zip = dir / "a.zip";
  // The last name is stored with a backslash, so the cases below need the separators folded in the
  // stored name as well as in the name asked for.
  write_zip(zip, {{"dir/a.txt", "first"}, {"dir/sub/b.txt", "second"}, {"win\\c.txt", "third"}});
  struct Case {
    const char* asked;
    const char* expected;
  };
  for (const Case& c :
       {Case{"dir/a.txt", "first"}, Case{"dir\\a.txt", "first"}, Case{"dir\\sub/b.txt", "second"},
        Case{"win/c.txt", "third"}, Case{"win\\c.txt", "third"}}) {
    Result<std::string> bytes = read_archive_entry_by_name(zip.string(), c.asked);
    ASSERT_TRUE(bytes.ok()) << c.asked << ": " << bytes.error();
    EXPECT_EQ(*bytes, c.expected) << c.asked;
  }
  EXPECT_EQ(read_archive_entry_by_name(zip.string(), "dir/none.txt").error(),
            "Entry 'dir/none.txt' not found in zip archive");

  // Reading by name puts the entry's name in front of the reader's message. The snapshot tests
  // expect the bare "Invalid checksum" for this same entry.
  const std::string damaged = zip_fixtures::zip_fixture("damaged_records.zip").string();
  EXPECT_EQ(read_archive_entry_by_name(damaged, "bad_crc.png").error(),
            "Failed to read entry 'bad_crc.png': Invalid checksum");
  // The index declares a terabyte; the read is refused before anything is reserved.
  Result<std::string> huge =
      read_archive_entry_by_name(zip_fixtures::zip_fixture("zip64_huge_declared.zip").string(), "huge.bin");
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().find("exceeds the limit"), std::string::npos) << huge.error();
}

TEST(ReadArchiveEntryWithin, RefusesAnEntryByItsDeclaredSizeWithoutReadingIt) {
  // over_limit.txt ends in a wrong checksum: only a read to its end can fail on it.
  const std::string texts = zip_fixtures::zip_fixture("long_texts.zip").string();
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::size_t> size;  // nothing when refused
  };
  // late_settings.txt has 4 MiB + 40 = 4194344 bytes, so the 4 MiB limit refuses it by 40 bytes
  // and the 64 MiB limit returns it whole.
  for (const Case& c :
       {Case{"over_limit.txt", 64 * kMiB, std::nullopt}, Case{"late_settings.txt", 4 * kMiB, std::nullopt},
        Case{"late_settings.txt", 64 * kMiB, 4 * kMiB + 40}}) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
    Result<std::optional<std::string>> read = read_archive_entry_within(texts, c.name, c.limit);
    // A refusal is a successful result that holds nothing; errors are left for reads that were
    // tried and failed.
    ASSERT_TRUE(read.ok()) << read.error();
    // Fatal on purpose: the lines below dereference the inner optional.
    ASSERT_EQ(read->has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ((*read)->size(), *c.size);
      EXPECT_TRUE((*read)->ends_with("Seed: 7"));
    }
  }
  // One more byte of limit admits the entry, and the read then meets the wrong checksum. The
  // refusal at 64 MiB therefore came before the data was read to its end.
  EXPECT_EQ(read_archive_entry_within(texts, "over_limit.txt", 64 * kMiB + 1).error(),
            "Failed to read entry 'over_limit.txt': Invalid checksum");
}

TEST(RewrittenArchive, AnOpenSessionFailsWithTheRetryTextAndTheNextLookupReadsTheNewFile) {
  test::TempDir dir;
  const fs::path zip = dir / "a.zip";
  write_zip(zip, {{"a.txt", std::string(50000, 'a')}, {"b.txt", std::string(50000, 'b')}});
  std::shared_ptr<ArchiveSession> old = session_of(zip);
  Result<ZipIndexView> view = session_view(*old);
  ASSERT_TRUE(view.ok());
  // Taken from the old index before the rewrite, because with_index will refuse this session
  // afterwards.
  const std::uint64_t b_position = (*view)->positions.at("b.txt");

  // Truncated and rewritten in place, shorter, while the old session still holds its descriptor.
  write_zip(zip, {{"c.txt", "new"}});
  // Moves the time explicitly, so the version changes even if both writes fell within one tick of
  // the file system's clock.
  touch(zip);
  // The old reader reads the new bytes at old offsets: an error, never a crash.
  EXPECT_FALSE(read_zip_entry((*view)->reader, b_position).ok());
  EXPECT_EQ(index_step(*old).error(), kArchiveChanged);

  // Nothing was invalidated by hand: the lookup itself notices the new version and opens the file
  // again.
  Result<std::string> fresh = read_archive_entry_by_name(zip.string(), "c.txt");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*fresh, "new");
  EXPECT_EQ(read_archive_entry_by_name(zip.string(), "b.txt").error(),
            "Entry 'b.txt' not found in zip archive");
}

}  // namespace
}  // namespace lorvane::archive
