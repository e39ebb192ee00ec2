// The stored cover thumbnails: stamps, stamp-checked loads, replacing a row and clearing them all.
#include "catalog/archive_thumbnails.h"

#include <gtest/gtest.h>

#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

// Saves, loads, replaces and clears rows of archive_thumbnails, with one path, stamp and image
// shared by the tests. A row is addressed by archive path and entry index, and the stamp given to
// a load decides whether that row comes back. The lookups return a result around an optional, so
// one dereference removes the error layer and a miss shows as nullopt instead of a failure.
constexpr std::string_view kBook = "/comics/book.zip";
const std::int64_t kStamp = thumbnail_stamp_of(0x8000'0000'0000'0123ull);
// The length is spelled out because the data holds zero bytes: built from the bare literal, the
// string would stop after the first 3 bytes. The 15 takes in the 14 written bytes and the
// literal's closing zero.
const std::string kJpeg("\xFF\xD8\xFF\0jpeg\0bytes", 15);

class ArchiveThumbnailsTest : public test::CatalogTest {
 protected:
  std::int64_t rows() { return test::count_of(*conn(), "SELECT COUNT(*) FROM archive_thumbnails"); }
};

TEST_F(ArchiveThumbnailsTest, ARowIsFoundOnlyUnderItsPathIndexAndStamp) {
  EXPECT_EQ(*archive_thumbnail_stamp(db(), kBook, 0), std::nullopt);
  EXPECT_EQ(*load_archive_thumbnail(db(), kBook, 0, kStamp), std::nullopt);

  ASSERT_TRUE(save_archive_thumbnail(db(), kBook, 0, kStamp, "image/jpeg", kJpeg));
  EXPECT_LT(kStamp, 0);  // the identity's top bit
  EXPECT_EQ(*archive_thumbnail_stamp(db(), kBook, 0), kStamp);
  std::optional<StoredThumbnail> stored = *load_archive_thumbnail(db(), kBook, 0, kStamp);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->mime, "image/jpeg");
  EXPECT_EQ(stored->data, kJpeg);

  // Each miss changes one part of the lookup and keeps the other two; the path differs only in the
  // case of one letter.
  EXPECT_EQ(*load_archive_thumbnail(db(), kBook, 0, kStamp + 1), std::nullopt);
  EXPECT_EQ(*load_archive_thumbnail(db(), kBook, 1, kStamp), std::nullopt);
  EXPECT_EQ(*load_archive_thumbnail(db(), "/comics/Book.zip", 0, kStamp), std::nullopt);
  EXPECT_EQ(*archive_thumbnail_stamp(db(), kBook, 1), std::nullopt);

  // An index with the top bit set keeps its bits.
  const std::uint64_t far = (1ull << 63) + 5;
  // SQLite integers are signed, so 2^63 + 5 fits a column only as the negative number with the
  // same bits.
  ASSERT_TRUE(save_archive_thumbnail(db(), kBook, far, kStamp, "image/gif", "GIF89a"));
  EXPECT_EQ(load_archive_thumbnail(db(), kBook, far, kStamp)->value().data, "GIF89a");
  EXPECT_EQ(rows(), 2);
}

TEST_F(ArchiveThumbnailsTest, SavingAgainReplacesTheRowAndRenewsItsTime) {
  ASSERT_TRUE(save_archive_thumbnail(db(), kBook, 0, kStamp, "image/jpeg", kJpeg));
  test::exec_sql(db(), "UPDATE archive_thumbnails SET created_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(save_archive_thumbnail(db(), kBook, 0, kStamp - 7, "image/gif", "GIF89a"));
  // The second save had another stamp and still left one row, so the stamp is not part of what
  // identifies a row.
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(*load_archive_thumbnail(db(), kBook, 0, kStamp), std::nullopt);
  EXPECT_EQ(load_archive_thumbnail(db(), kBook, 0, kStamp - 7)->value().mime, "image/gif");
  EXPECT_EQ(
      test::count_of(*conn(), "SELECT COUNT(*) FROM archive_thumbnails WHERE created_at > '2000-01-01'"), 1);
}

TEST_F(ArchiveThumbnailsTest, ClearingEmptiesTheTableAndSucceedsOnAnEmptyOne) {
  ASSERT_TRUE(clear_archive_thumbnails(db()));
  ASSERT_TRUE(save_archive_thumbnail(db(), kBook, 0, kStamp, "image/jpeg", kJpeg));
  // Another path and index, so the clearing has to reach beyond one archive.
  ASSERT_TRUE(save_archive_thumbnail(db(), "/other.zip", 3, kStamp, "image/jpeg", kJpeg));
  ASSERT_TRUE(clear_archive_thumbnails(db()));
  EXPECT_EQ(rows(), 0);
  // The table is still there for the next cover.
  ASSERT_TRUE(save_archive_thumbnail(db(), kBook, 0, kStamp, "image/jpeg", kJpeg));
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace lorvane::catalog
