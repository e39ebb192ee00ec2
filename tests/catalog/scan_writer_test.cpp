// Tests of the scan writer: new, unchanged and changed files, archives, watched folders, letter-case
// variants sharing an id, both connection modes and the all-or-nothing batch.
#include "catalog/scan_writer.h"

#include <gtest/gtest.h>

#include "catalog/analysis_writer.h"
#include "catalog/support/writer_fixture.h"
#include "common/sync.h"
#include "common/time.h"
#include "metadata/parse_cache.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

// Adds to CatalogTest the steps that the scan tests share: writing a batch, bringing a file to its
// analysed state and counting its metadata rows. The writer reports changed files to the
// database's listener, and that is how their entries leave the parse cache.
class ScanWriter : public CatalogTest {
 protected:
  // As the program wires it: changed files leave the parse cache.
  void SetUp() override {
    CatalogTest::SetUp();
    db().set_changed_items_listener(metadata::parse_cache_remove);
  }
  // The assertion ends only this helper, so after a failed write the calling test goes on and its
  // own checks run.
  void write(const std::vector<MediaItem>& records, std::optional<std::string_view> folder = std::nullopt) {
    Status written = bulk_upsert_items(db(), records, folder);
    ASSERT_TRUE(written) << written.error();
  }
  // A catalogued file as the analysis leaves it: sizes, level 3 with metadata, a favourite with a rating,
  // and a ParseCache entry.
  void analyse(const MediaItem& record) {
    // The item row comes first because the parse results are stored under its id. Duration,
    // favourite and rating are set directly afterwards, since the parse results given here do not
    // carry them.
    write({record});
    Status stored = store_parse_results(
        db(), {ParsedItem{record.id, MediaDimensions::of(640, 480), sample_metadata(record.file_name)}});
    ASSERT_TRUE(stored) << stored.error();
    set_columns(record.id, "duration_seconds = 2.5, is_favorite = 1, rating = 4");
    ASSERT_TRUE(metadata::parse_cache_put(record.id, std::nullopt, MediaDimensions::of(640, 480),
                                          metadata::parse_cache_generation()));
  }
  // Adds up the rows of both metadata tables: an analysed file counts 2, and a file whose analysis
  // was dropped counts 0.
  std::int64_t metadata_rows(const std::string& id) {
    return count_of(*conn(), "SELECT (SELECT count(*) FROM metadata WHERE item_id = '" + id +
                                 "') + (SELECT count(*) FROM metadata_raw WHERE item_id = '" + id + "')");
  }
};

TEST_F(ScanWriter, NothingToWriteTakesNoLock) {
  // With the lock poisoned, success proves that an empty batch without a folder returns before it
  // touches the connection.
  test::poison(db().conn());
  // Taking the poisoned lock would answer its error.
  EXPECT_TRUE(bulk_upsert_items(db(), {}));
  // The poison must be cleared before the check below can use the connection.
  db().conn().clear_poison();
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM watched_folders"), 0);
}

TEST_F(ScanWriter, NewFilesGetTheRecordsValuesAndOneDirectoryRowPerFolder) {
  MediaItem photo = scan_record("/pics/2024", "Sunset.PNG", 4096, 1700000100);
  MediaItem zip = scan_record("/pics", "comic.zip", 9000, 1700000200, MediaType::Archive);
  zip.item_count = 24;
  zip.archive_cover_type = MediaType::Image;
  MediaItem clip = scan_record("/pics/2024", "clip.mp4", 1 << 20, 1700000300, MediaType::Video);
  write({photo, zip, clip});

  // The call needs `this->` because the new local variable has the same name and hides the member
  // function in its own initializer.
  auto row = this->row(photo.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->directory, "/pics/2024");
  EXPECT_EQ(row->file_name, "Sunset.PNG");
  EXPECT_EQ(row->extension, "PNG");
  EXPECT_EQ(row->media_type, "image");
  EXPECT_EQ(row->file_size, "4096");
  EXPECT_EQ(row->created_at, "1600000000");
  EXPECT_EQ(row->modified_at, "1700000100");
  // The columns are read as text with NULL spelled out, so joining them checks several at once:
  // three NULLs here, three zeros on the next line.
  EXPECT_EQ(row->width + row->height + row->duration_seconds, "NULLNULLNULL");
  EXPECT_EQ(row->has_metadata + row->is_favorite + row->rating, "000");
  EXPECT_EQ(row->archive_cover_type + row->item_count, "NULLNULL");

  auto archive = this->row(zip.id);
  ASSERT_TRUE(archive);
  // An archive starts at has_metadata 2 without any analysis, while an image starts at 0.
  EXPECT_EQ(archive->media_type + " " + archive->has_metadata + " " + archive->archive_cover_type + " " +
                archive->item_count,
            "archive 2 image 24");
  EXPECT_EQ(this->row(clip.id)->media_type, "video");
  EXPECT_EQ(column_texts(*conn(), "SELECT path FROM directories ORDER BY path"),
            (std::vector<std::string>{"/pics", "/pics/2024"}));
}

TEST_F(ScanWriter, AFolderIsRecordedAsWatchedWithItsRecordsOrNotAtAll) {
  // The times before and after the call enclose added_at, so the check does not depend on how long
  // the call takes.
  std::int64_t before = unix_seconds_now();
  // An empty batch with a folder still has something to write, unlike one without a folder.
  write({}, "/pics");
  EXPECT_EQ(column_texts(*conn(), "SELECT path || ' ' || is_recursive FROM watched_folders"),
            std::vector<std::string>{"/pics 1"});
  std::int64_t added = count_of(*conn(), "SELECT added_at FROM watched_folders");
  EXPECT_GE(added, before);
  EXPECT_LE(added, unix_seconds_now());

  // Already watched: the whole call fails and none of its records is written.
  MediaItem record = scan_record("/pics", "a.png");
  Status again = bulk_upsert_items(db(), {record}, "/pics");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("UNIQUE constraint failed: watched_folders.path"), std::string::npos)
      << again.error();
  // The record was new and valid, so its absence shows that the folder row and the items stand or
  // fall together.
  EXPECT_FALSE(row(record.id));

  MediaItem other = scan_record("/other", "b.png");
  write({other}, "/other");
  EXPECT_TRUE(row(other.id));
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM watched_folders"), 2);
}

TEST_F(ScanWriter, AnUnchangedFileKeepsItsAnalysisAndWhatTheUserGaveIt) {
  MediaItem record = scan_record("/pics", "keep.png", 5000, 1700000000);
  analyse(record);

  // Size and modification time stay equal, and these two decide whether a file counts as
  // unchanged. All the other fields set below differ from the stored row, to show which of them
  // the writer takes over and which it ignores.
  MediaItem again = record;
  again.extension = "PNG";
  again.media_type = MediaType::Other;
  again.archive_cover_type = MediaType::Video;
  again.item_count = 3;
  again.created_at = 1;  // the stored creation time stays
  again.is_favorite = false;
  again.rating = 0;
  // The bulk pass runs on the row that the first pass left, so the analysis has to survive both.
  for (bool bulk : {false, true}) {
    if (bulk) enter_bulk_mode(db());
    write({again});
    if (bulk) end_bulk_mode(db());
    auto row = this->row(record.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->width + "x" + row->height + " " + row->duration_seconds + " " + row->has_metadata,
              "640x480 2.5 3");
    // "14" is the favourite flag 1 followed by the rating 4. Both come from the stored row,
    // although the record says false and 0.
    EXPECT_EQ(row->is_favorite + row->rating + " " + row->created_at, "14 1600000000");
    EXPECT_EQ(row->extension + " " + row->media_type + " " + row->archive_cover_type + " " + row->item_count,
              "PNG other video 3");
    EXPECT_EQ(metadata_rows(record.id), 2);
    EXPECT_EQ(fts_row_count(*conn(), record.id), 1);
    EXPECT_TRUE(metadata::parse_cache_get(record.id));
  }
}

TEST_F(ScanWriter, AChangedFileLosesItsAnalysisInEitherModeWithoutOrphans) {
  // A difference of one byte or one second is enough. The last case goes down to 1 in both values,
  // so an older time or a smaller size counts as a change as well.
  const struct {
    const char* what;
    std::uint64_t size;
    std::int64_t modified_at;
    bool bulk;
  } cases[] = {
      {"size differs", 5001, 1700000000, false},
      {"modification time differs", 5000, 1700000001, false},
      {"size differs, bulk mode", 5001, 1700000000, true},
      {"both differ, bulk mode", 1, 1, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a file name of its own, so no row or cache entry of an earlier case can
    // affect it.
    MediaItem record = scan_record("/pics", "changed" + std::to_string(n++) + ".png", 5000, 1700000000);
    analyse(record);
    MediaItem changed = record;
    changed.file_size = c.size;
    changed.modified_at = c.modified_at;
    if (c.bulk) enter_bulk_mode(db());
    write({changed});
    if (c.bulk) end_bulk_mode(db());

    auto row = this->row(record.id);
    ASSERT_TRUE(row) << c.what;
    EXPECT_EQ(row->width + row->height + row->duration_seconds, "NULLNULLNULL") << c.what;
    EXPECT_EQ(row->has_metadata, "0") << c.what;
    EXPECT_EQ(row->file_size + " " + row->modified_at,
              std::to_string(c.size) + " " + std::to_string(c.modified_at))
        << c.what;
    // What the user gave the file outlives the change, and so does the creation time; only the
    // analysis is dropped.
    EXPECT_EQ(row->is_favorite + row->rating + " " + row->created_at, "14 1600000000") << c.what;
    EXPECT_EQ(metadata_rows(record.id), 0) << c.what;
    // The full-text row needs its own removal, because deleting the metadata does not reach it.
    EXPECT_EQ(fts_row_count(*conn(), record.id), 0) << c.what;
    EXPECT_FALSE(metadata::parse_cache_get(record.id)) << c.what;
    EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{}) << c.what;
  }
}

// The size doubles and the time moves, which would reset an image. For an archive the new size,
// time, count and cover type are stored, while the dimensions, the duration and level 2 stay.
TEST_F(ScanWriter, AnArchiveKeepsItsAnalysisWhateverItsSizeOrTime) {
  MediaItem zip = scan_record("/pics", "book.zip", 100, 1700000000, MediaType::Archive);
  write({zip});
  set_columns(zip.id, "width = 800, height = 1200, duration_seconds = 1.0");
  MediaItem changed = zip;
  changed.file_size = 200;
  changed.modified_at = 1800000000;
  changed.item_count = 12;
  changed.archive_cover_type = MediaType::Image;
  write({changed});
  auto row = this->row(zip.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->width + "x" + row->height + " " + row->duration_seconds + " " + row->has_metadata,
            "800x1200 1.0 2");
  EXPECT_EQ(row->file_size + " " + row->modified_at + " " + row->item_count + " " + row->archive_cover_type,
            "200 1800000000 12 image");
}

TEST_F(ScanWriter, TheSecondOfTwoRecordsForOneFileComparesWithTheFirst) {
  MediaItem record = scan_record("/pics", "twice.png", 10, 1700000000);
  analyse(record);
  MediaItem first = record;
  first.file_size = 11;  // changed against the stored row
  MediaItem second = first;
  second.extension = "PNG";  // unchanged against the first record
  // The first record resets the row, since 11 differs from the stored 10. The second matches the
  // first and changes only the extension, so the row ends with level 0, size 11 and "PNG".
  write({first, second});
  auto row = this->row(record.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->has_metadata + " " + row->file_size + " " + row->extension, "0 11 PNG");

  set_columns(record.id, "has_metadata = 1, width = 5, height = 6");
  MediaItem third = second;
  MediaItem fourth = second;
  fourth.modified_at = 1700000099;  // changed against the third, which matches the stored row
  // Now the order is reversed: the third record matches the stored row and would keep the
  // analysis, but the fourth differs in time and drops it. A writer that looked at only one record
  // per file would miss this.
  write({third, fourth});
  EXPECT_EQ(this->row(record.id)->has_metadata + this->row(record.id)->width, "0NULL");
}

TEST_F(ScanWriter, NamesDifferingOnlyInLetterCaseShareAnIdAndTheFirstSeenKeepsTheRow) {
  MediaItem lower = scan_record("/pics", "photo.png", 100, 1700000000);
  MediaItem upper = scan_record("/pics", "PHOTO.png", 999, 1700009999);
  MediaItem other_folder = scan_record("/Pics", "photo.png", 555, 1700005555);  // another directory row
  // Ids ignore letter case in the folder as well as in the file name. The three sizes 100, 999 and
  // 555 show which record the row came from.
  ASSERT_EQ(lower.id, upper.id);
  ASSERT_EQ(lower.id, other_folder.id);
  std::vector<MediaItem> chunk;
  // The records around the variants must still be written, so skipping a variant may not end the
  // batch.
  chunk.push_back(scan_record("/pics", "before.png"));
  chunk.push_back(lower);
  chunk.push_back(upper);
  chunk.push_back(other_folder);
  chunk.push_back(scan_record("/pics", "after.png"));
  for (bool bulk : {false, true}) {
    if (bulk) enter_bulk_mode(db());
    write(chunk);
    if (bulk) end_bulk_mode(db());
    EXPECT_EQ(column_texts(*conn(), "SELECT file_name FROM items ORDER BY file_name"),
              (std::vector<std::string>{"after.png", "before.png", "photo.png"}));
    auto row = this->row(lower.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->directory + "/" + row->file_name + " " + row->file_size, "/pics/photo.png 100");
  }

  // A later chunk that holds only the other spelling neither moves nor resets the analysed row.
  analyse(lower);
  // The size differs from the stored 100, which would reset the row if the other spelling counted
  // as the same file.
  MediaItem later = upper;
  later.file_size = 1;
  write({later, scan_record("/pics", "new.png")});
  auto row = this->row(lower.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->file_name + " " + row->has_metadata + " " + row->file_size, "photo.png 3 100");
  EXPECT_TRUE(this->row(scan_record("/pics", "new.png").id));
  EXPECT_EQ(metadata_rows(lower.id), 2);
}

TEST_F(ScanWriter, AFailingRecordRollsBackTheWholeBatchButKeepsItsDirectories) {
  MediaItem analysed = scan_record("/pics", "analysed.png", 1, 1);
  analyse(analysed);
  MediaItem changed = analysed;
  changed.file_size = 2;
  MediaItem unbindable = scan_record("/new-folder", "huge.png");
  // 2^63 is one more than the largest signed 64-bit integer, so the value fails when it is bound,
  // before SQLite sees the row.
  unbindable.file_size = std::uint64_t{1} << 63;  // beyond SQLite's integers
  // The failing record comes last, so a new row and a dropped analysis are already there to be
  // rolled back.
  Status failed = bulk_upsert_items(db(), {scan_record("/pics", "a.png"), changed, unbindable});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("out of range"), std::string::npos) << failed.error();

  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items"), 1);
  EXPECT_EQ(row(analysed.id)->has_metadata, "3");
  EXPECT_EQ(metadata_rows(analysed.id), 2);
  EXPECT_EQ(fts_row_count(*conn(), analysed.id), 1);
  EXPECT_TRUE(metadata::parse_cache_get(analysed.id)) << "the cache is left alone when the batch fails";
  // The folder of the failed record remains, so directory rows are not part of the transaction
  // that is undone.
  EXPECT_EQ(column_texts(*conn(), "SELECT path FROM directories ORDER BY path"),
            (std::vector<std::string>{"/new-folder", "/pics"}));
}

}  // namespace
}  // namespace lorvane::catalog
