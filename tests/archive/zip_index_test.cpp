// open_zip_index and read_zip_entry: kept entries, their positions under both separators, the media list,
// the counts and cover types, records left out, and the failures of opening.
#include "archive/zip_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "archive/support/zip_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_fixtures::zip_fixture;

// Builds indexes from fixture archives and compares their parts: the entries keyed by record
// number, the name lookup that leads to those numbers, the ordered media list, and the count and
// cover type drawn from the names. A record number found in the index is passed with the index's
// own reader to read_zip_entry, so the two must come from the same opening. Later tests cover
// failures, first of opening and then of reading. index_of throws on a failed opening because
// gtest's ASSERT macros cannot be used in a function that returns a value.
ZipIndex index_of(std::string_view archive) {
  Result<ZipIndex> index = open_zip_index(zip_fixture(archive).string());
  if (!index) throw std::runtime_error(index.error());
  return std::move(index).value();
}

// A set compares the names whatever their order; two kept records of the same name would show here
// as one.
std::set<std::string> entry_names(const ZipIndex& index) {
  std::set<std::string> names;
  for (const auto& [position, info] : index.entries) names.insert(info.name);
  return names;
}

// Unlike entry_names this keeps the order, since the order of the media list is part of what the
// tests check.
std::vector<std::string> media_names(const ZipIndex& index) {
  std::vector<std::string> names;
  for (const ZipMediaEntry& entry : *index.media) names.push_back(entry.name);
  return names;
}

TEST(ZipIndex, LeavesOutFoldersAndResourceForksAndListsEveryOtherNameAsItIs) {
  const ZipIndex index = index_of("skipped.zip");
  EXPECT_EQ(entry_names(index),
            (std::set<std::string>{"x__MACOSX/a.jpg", "__MACOSX", "photos/001.jpg", "dir\\a.jpg", "dir/a.jpg",
                                   "../evil.png", "/abs/evil.png"}));
  // Positions count every record of the directory, kept or not.
  ASSERT_TRUE(index.entries.contains(6));
  EXPECT_EQ(index.entries.at(6).name, "photos/001.jpg");
  EXPECT_EQ(index.entries.at(6).size, 1u);
  // The left-out record leaves a gap in the keys, so code that walks the entries must not count
  // from 0 to their size.
  EXPECT_FALSE(index.entries.contains(0));

  // dir\a.jpg (record 7) holds both spellings; the later dir/a.jpg (record 8) does not take them over.
  EXPECT_EQ(index.positions.at("dir\\a.jpg"), 7u);
  EXPECT_EQ(index.positions.at("dir/a.jpg"), 7u);
  // A name is found under the other separator too: photos/001.jpg answers to photos\001.jpg with
  // the same record number.
  EXPECT_EQ(index.positions.at("photos\\001.jpg"), 6u);
  EXPECT_EQ(index.positions.at("..\\evil.png"), 9u);
  EXPECT_FALSE(index.positions.contains("folder/"));
  EXPECT_FALSE(index.positions.contains("._thumbs.db"));

  // Names that climb out of a folder or start at the root are entries like any other.
  EXPECT_EQ(media_names(index),
            (std::vector<std::string>{"../evil.png", "dir\\a.jpg", "dir/a.jpg", "photos/001.jpg",
                                      "x__MACOSX/a.jpg", "/abs/evil.png"}));
  // The name is only a key here: it leads to a record number, and the bytes come from the archive,
  // so no path on disk is made from it.
  Result<std::string> climbing = read_zip_entry(index.reader, index.positions.at("../evil.png"));
  ASSERT_TRUE(climbing) << climbing.error();
  EXPECT_EQ(*climbing, "x");
}

TEST(ZipIndex, CountsMediaAndChoosesTheCoverType) {
  struct Case {
    const char* archive;
    std::vector<std::string> media;
    std::uint64_t media_count;
    std::uint8_t cover_type;
  };
  // The list and the count differ on purpose. The list takes only pictures and videos, while the
  // count takes audio and text as well: audio_and_text.zip lists nothing and counts 2, kinds.zip
  // lists 2 and counts 5. A picture decides the cover type before a video does, as media_order.zip
  // shows with both.
  const Case cases[] = {
      {"media_order.zip",
       {"cover.png", "a/x.jpg", "b/cover.jpg", "b/2.jpg", "b/10.jpg", "a.mp4"},
       6,
       kCoverImage},
      {"kinds.zip", {"IMG.JPG", "clip.WEBM"}, 5, kCoverImage},
      {"videos_only.zip", {"clip.mkv", "intro.mp4"}, 2, kCoverVideo},
      {"audio_and_text.zip", {}, 2, kCoverAudio},
      {"text_only.zip", {}, 1, kCoverText},
      {"other_only.zip", {}, 0, kCoverNone},
      {"empty.zip", {}, 0, kCoverNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const ZipIndex index = index_of(c.archive);
    EXPECT_EQ(media_names(index), c.media);
    EXPECT_EQ(index.media_count, c.media_count);
    EXPECT_EQ(index.cover_type, c.cover_type);
    for (const ZipMediaEntry& entry : *index.media) {
      // The list is sorted, so its own order says nothing of the record numbers; each item must
      // carry the one that leads back to its entry.
      EXPECT_EQ(index.entries.at(entry.position).name, entry.name);
      EXPECT_EQ(entry.is_image, media_list_kind(entry.name) == MediaListKind::kImage);
    }
  }
}

TEST(ZipIndex, RecordsThatCannotBeOpenedAreLeftOutSilently) {
  const ZipIndex index = index_of("damaged_records.zip");
  // Encrypted, an unsupported method, a bad local header and data past the end are missing; damage
  // that only reading finds stays.
  EXPECT_EQ(entry_names(index),
            (std::set<std::string>{"good.png", "bad_crc.png", "cut_deflate.png", "corrupt_deflate.png"}));
  // The lookup by name leaves the record out as well, so that a name never leads to a number
  // missing from the entries.
  EXPECT_FALSE(index.positions.contains("encrypted.png"));
  EXPECT_EQ(index.media->size(), 4u);
  EXPECT_EQ(index.media_count, 4u);
  Result<std::string> good = read_zip_entry(index.reader, index.positions.at("good.png"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, zip_fixtures::noise(2000, 7));
  Result<std::string> bad = read_zip_entry(index.reader, index.positions.at("bad_crc.png"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid checksum");
}

TEST(ZipIndex, EntriesCarryTheirDeclaredSizeAndChecksum) {
  const ZipIndex index = index_of("zip64.zip");
  ASSERT_EQ(index.entries.size(), 2u);
  EXPECT_EQ(index.entries.at(0).name, "big/a.png");
  EXPECT_EQ(index.entries.at(0).size, 5000u);
  // Compared with the reader's record and not with a literal: the index has to pass on the
  // directory's checksum unchanged.
  EXPECT_EQ(index.entries.at(0).crc32, index.reader.record(0).crc32);
  EXPECT_EQ(index.entries.at(1).size, 12u);
  EXPECT_EQ(index.path, zip_fixture("zip64.zip").string());
}

TEST(ZipIndex, OpeningFailsWithTheTextsOfItsSteps) {
  test::TempDir folder;
  // The prefix tells which step failed: the first two paths cannot be opened as files, the last
  // two open but hold no usable directory.
  const std::pair<std::string, std::string> cases[] = {
      {(folder.path() / "missing.zip").string(),
       "Failed to open zip file: No such file or directory (os error 2)"},
      {folder.path().string(), "Failed to open zip file: Is a directory (os error 21)"},
      {zip_fixture("not_a_zip.zip").string(),
       "Invalid zip archive: Could not find the end of the central directory"},
      {zip_fixture("directory_cut.zip").string(),
       "Invalid zip archive: Invalid central directory size or offset"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    Result<ZipIndex> index = open_zip_index(path);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), text);
  }
}

TEST(ZipIndex, ReadZipEntryRefusesPositionsAndSizesPastItsLimits) {
  // Indexing accepts the declared size of 2^40 bytes without complaint; the limit of 2^30 is
  // applied when the entry is read.
  const ZipIndex huge = index_of("zip64_huge_declared.zip");
  Result<std::string> refused = read_zip_entry(huge.reader, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Entry of 1099511627776 bytes exceeds the limit of 1073741824 bytes");
  // The archive has one record, number 0, so 1 is the first number past the end and must give an
  // error instead of an access out of range.
  Result<std::string> absent = read_zip_entry(huge.reader, 1);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "No entry at position 1");
}

TEST(ZipIndex, AnIndexedArchiveTruncatedLaterFailsItsReads) {
  test::TempDir folder;
  const fs::path path = folder.path() / "book.zip";
  fs::copy_file(zip_fixture("stored_and_deflate.zip"), path);
  Result<ZipIndex> index = open_zip_index(path.string());
  ASSERT_TRUE(index) << index.error();
  // The index still holds the file open, now with no bytes in it. Even empty.txt has to fail,
  // because its local header can no longer be read.
  fs::resize_file(path, 0);
  for (const auto& [position, info] : index->entries) {
    SCOPED_TRACE(info.name);
    Result<std::string> bytes = read_zip_entry(index->reader, position);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "Unexpected end of zip file");
  }
}

}  // namespace
}  // namespace lorvane::archive
