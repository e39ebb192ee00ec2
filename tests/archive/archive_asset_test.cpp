// The archive-asset scheme: its query, every refusal and its status, what it serves for entries, covers
// and display copies (with ranges and HEAD), the refusal of archive paths it does not know, and the queue
// of its four threads with the 503 of a full queue and the error records of failed requests.
#include "archive/archive_asset.h"

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "archive/blob_cache.h"
#include "archive/reduced_copies.h"
#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "catalog/archive_thumbnails.h"
#include "catalog/scan_writer.h"
#include "catalog/support/catalog_fixture.h"
#include "catalog/support/writer_fixture.h"
#include "common/path_keys.h"
#include "images/decode.h"
#include "platform/asset_responses.h"
#include "support/asset_answers.h"
#include "support/image_fixtures.h"

namespace lorvane::archive {
namespace {

namespace pictures = images::fixtures;
using platform::AssetRequest;
using platform::AssetResponse;

using test::body_of;
using test::header_of;

// Percent-encodes text so that a path or name can stand as one query value. Each byte outside
// letters, digits, '.', '_' and '-' becomes '%' and two hex digits: '/' is 0x2F, so its halves 2
// and 15 pick "%2F". A blank becomes "%20" and '+' becomes "%2B", which keeps a real plus from
// being read back as a blank.
std::string encoded(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The bytes are taken as unsigned: a negative char from a non-ASCII name would be outside what
  // isalnum accepts, and its shifted value would index before the start of kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST(ArchiveAssetQuery, ReadsEachKeyAsThePageAndOthersWriteIt) {
  // In the three optional columns `{}` means that the key was not given, while "" means that it
  // was given with an empty value. `index` is the expected cover_index.
  struct Case {
    std::string query;
    std::optional<std::string> id, path, entry;
    bool cover, full;
    std::uint64_t index;
  };
  // A number that cannot be read gives 0 and no error. "%2B2" decodes to "+2" and is read as 2,
  // but a raw "+2" decodes to a blank and 2 and gives 0. index and cover_index write the same
  // field, so in "index=3&cover_index=5&index=+" the unreadable last value also wipes out the 5.
  const Case cases[] = {
      {"", {}, {}, {}, false, false, 0},
      {"id=abc&entry=a%2Fb+c.png&m=17&retry=2", "abc", {}, "a/b c.png", false, false, 0},
      {"id=&entry=", "", {}, "", false, false, 0},  // empty values still count as given
      {"id=a&cover=1&index=%2B2", "a", {}, {}, true, false, 2},
      {"cover=1&index=+2", {}, {}, {}, true, false, 0},  // a raw '+' is a blank
      {"cover=true&full=true&index=-1", {}, {}, {}, true, true, 0},
      {"cover=yes&full=1&index=abc", {}, {}, {}, false, true, 0},
      {"cover&index=", {}, {}, {}, false, false, 0},
      {"index=3&cover_index=5&index=+", {}, {}, {}, false, false, 0},  // one field, the last value
      {"cover_index=18446744073709551615", {}, {}, {}, false, false, 18446744073709551615ull},
      {"cover_index=18446744073709551616", {}, {}, {}, false, false, 0},  // overflow
      {"&&path=%2Ftmp%2Fx.zip&id=1&id=2", "2", "/tmp/x.zip", {}, false, false, 0},
      {"ID=1&Entry=x", {}, {}, {}, false, false, 0},  // names are case-sensitive
  };
  for (const Case& c : cases) {
    const ArchiveAssetQuery query = parse_archive_asset_query(c.query);
    EXPECT_EQ(query.id, c.id) << c.query;
    EXPECT_EQ(query.path, c.path) << c.query;
    EXPECT_EQ(query.entry, c.entry) << c.query;
    EXPECT_EQ(query.cover, c.cover) << c.query;
    EXPECT_EQ(query.full, c.full) << c.query;
    EXPECT_EQ(query.cover_index, c.index) << c.query;
  }
}

// The details are a JSON text held as a string inside the JSON record, so the quote in the query
// is escaped twice: once when the details are written and once more when the record is. Comparing
// the whole text also pins the order of the keys and the absence of blanks.
TEST(ArchiveAssetErrorRecord, IsCompactWithItsDetailsAsText) {
  AssetRequest request;
  request.scheme = "archive-asset";
  request.path = "/";
  request.query = "id=x&entry=a\"b";
  // A fixed time makes the record comparable as text. It is 1765000000 seconds and 42
  // milliseconds, so the expected ".042" also shows that the fraction is padded to three digits.
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000042));
  EXPECT_EQ(
      archive_asset_error_record(request, 404, when),
      "{\"category\":\"archive_asset\",\"details\":\"{\\\"request_uri\\\":\\\"archive-asset://localhost/"
      "?id=x&entry=a\\\\\\\"b\\\",\\\"status\\\":404}\",\"level\":\"error\",\"message\":\"Archive asset "
      "request failed\",\"source\":\"backend\",\"timestamp\":\"2025-12-06T05:46:40.042+00:00\"}");
}

// Gives each test a catalog with archives on disk in every standing the handler tells apart:
// catalogued, known only to the temporary registry, and known to nobody. Requests go straight to
// the handler on the test's own thread; the executor and its queue have tests of their own further
// down.
class ArchiveAssetTest : public test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // Open archives are kept outside the fixture, and an open archive is served by its path. One
    // left over from another test could turn an expected 403 into a 200, so the cache is emptied
    // both here and in TearDown.
    invalidate_archive_cache(std::nullopt);
    state_.db = db_;
    // Plays the registry of temporary items and knows a single id. It captures `this` and reads
    // temp_id_ and temp_zip_ when it is called, so it may be installed before they are set at the
    // end of SetUp.
    state_.resolve_temp_item_path = [this](const std::string& id) -> std::optional<std::string> {
      if (id == temp_id_) return temp_zip_;
      return std::nullopt;
    };
    folder_ = dir_.path().string();
    // Later expectations rest on these sizes: 800x600 scaled to a cover of 512 gives a height of
    // 600 * 512 / 800 = 384, and the 2400x1600 picture scaled to 1920 gives 1600 * 1920 / 2400 =
    // 1280.
    page_ = pictures::png_bytes(pictures::quadrants(800, 600));
    wide_ = pictures::jpeg_bytes(pictures::quadrants(2400, 1600));
    book_ = catalogue("book.zip", {{"001.png", page_},
                                   {"clip.mp4", std::string(5000, 'v')},
                                   {"wide.jpg", wide_},
                                   {"notes.txt", "hello"}});
    // The bytes are those of a proper ZIP with a servable page, so the refusal expected for this
    // item cannot come from its content.
    rar_ = catalogue("book.rar", {{"001.png", page_}});
    // A readable archive that is neither catalogued nor registered. Since nothing is wrong with
    // the file itself, a 403 for it can only be about its path being unknown.
    loose_zip_ = folder_ + "/loose.zip";
    zip_writer::write_zip(loose_zip_, {{"001.png", page_}});
    temp_zip_ = folder_ + "/preview.zip";
    zip_writer::write_zip(temp_zip_, {{"001.png", page_}});
    temp_id_ = item_id_for_path(temp_zip_);
  }

  void TearDown() override { invalidate_archive_cache(std::nullopt); }

  // Writes a ZIP into the test's folder, enters it in the catalog and returns the item's id. The
  // record carries the same size and time for each archive, whatever was written. The check is an
  // EXPECT because a fatal assertion cannot be used in a function that returns a value.
  std::string catalogue(const std::string& name, const std::vector<zip_writer::Entry>& entries) {
    zip_writer::write_zip(folder_ + "/" + name, entries);
    MediaItem item = test::scan_record(folder_, name, 1000, 1700000000, MediaType::Archive);
    EXPECT_TRUE(catalog::bulk_upsert_items(*db_, {item}).ok());
    return item.id;
  }

  // Builds one request and returns the handler's answer. A Range header is sent only if a range is
  // given, so that plain calls exercise the whole-entry answer.
  AssetResponse get(const std::string& query, const std::string& method = "GET",
                    std::optional<std::string> range = std::nullopt) {
    AssetRequest request;
    request.scheme = "archive-asset";
    request.method = method;
    request.query = query;
    if (range) request.headers.push_back({"Range", *range});
    return handle_archive_request(&state_, request);
  }

  // The pixel size of a JPEG answered 200; (0, 0) for any other answer.
  static std::pair<std::uint32_t, std::uint32_t> jpeg_size(AssetResponse response) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header_of(response, "Content-Type"), "image/jpeg");
    Result<images::DecodedImage> decoded = images::decode_image(body_of(response));
    // A body that does not decode gives (0, 0), which matches no expected size, so the caller's
    // comparison fails instead of an empty result being read.
    if (!decoded) return {0, 0};
    return {decoded->image.width, decoded->image.height};
  }

  commands::AppState state_;
  std::string folder_, page_, wide_, book_, rar_, loose_zip_, temp_zip_, temp_id_;
};

TEST_F(ArchiveAssetTest, EveryRefusalHasItsStatusAndText) {
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // cover=yes does not count as a cover request, so with no entry given either the request asks
  // for nothing. Index 9 lies past the end of an archive that has four entries in all.
  const Case cases[] = {
      {"", 400, "Missing archive 'id' query parameter"},
      {"entry=001.png&m=5", 400, "Missing archive 'id' query parameter"},
      {"id=0123&entry=001.png", 404, "Archive ID not found"},
      {"id=" + rar_ + "&entry=001.png", 400, "Unsupported archive format"},
      {"id=" + book_, 400, "Missing 'entry' or 'cover' parameter"},
      {"id=" + book_ + "&cover=yes", 400, "Missing 'entry' or 'cover' parameter"},
      {"id=" + book_ + "&entry=002.png", 404, "Archive entry or cover not found"},
      {"id=" + book_ + "&entry=..%2F001.png", 404, "Archive entry or cover not found"},
      {"id=" + book_ + "&cover=1&index=9", 404, "Archive entry or cover not found"},
      // A path nobody catalogued, previewed or opened is not read, whatever it holds.
      {"path=" + encoded(loose_zip_) + "&entry=001.png", 403, std::string(kArchivePathRefused)},
      {"path=" + encoded("/etc/passwd.zip") + "&entry=x", 403, std::string(kArchivePathRefused)},
      // Another spelling of a catalogued path shares its id but is another file on this disk.
      {"path=" + encoded(folder_ + "/BOOK.zip") + "&entry=001.png", 403, std::string(kArchivePathRefused)},
  };
  for (const Case& c : cases) {
    AssetResponse response = get(c.query);
    EXPECT_EQ(response.status, c.status) << c.query;
    EXPECT_EQ(body_of(response), c.body) << c.query;
    EXPECT_EQ(header_of(response, "Content-Type"), "text/plain; charset=utf-8") << c.query;
  }
  // The id is unknown, yet the answer is 204 and not 404: OPTIONS is answered without looking the
  // archive up.
  AssetResponse options = get("id=whatever", "OPTIONS");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(header_of(options, "Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(body_of(options), "");
}

TEST_F(ArchiveAssetTest, PathsAreServedForCataloguedPreviewedAndOpenArchivesOnly) {
  for (const std::string& path : {folder_ + "/book.zip", temp_zip_}) {
    AssetResponse response = get("path=" + encoded(path) + "&entry=001.png");
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(body_of(response), page_) << path;
  }
  EXPECT_EQ(get("id=" + temp_id_ + "&entry=001.png").status, 200);  // by id, from the temporary registry

  EXPECT_EQ(get("path=" + encoded(loose_zip_) + "&entry=001.png").status, 403);
  // Opening the archive is the only thing that changes between the 403 above and the 200 below.
  // Dropping this one session afterwards brings the 403 back, so the permission lasts only as long
  // as the session is cached.
  ASSERT_TRUE(archive_cache_get(loose_zip_).ok());  // opened by some archive operation
  EXPECT_EQ(get("path=" + encoded(loose_zip_) + "&entry=001.png").status, 200);
  invalidate_archive_cache(loose_zip_);
  EXPECT_EQ(get("path=" + encoded(loose_zip_) + "&entry=001.png").status, 403);
  // Without the application state only open archives are served.
  AssetRequest request;
  request.method = "GET";
  // The request is built by hand because get() passes the fixture's state. book.zip is catalogued,
  // but without a state that cannot be looked up, so the same request succeeds while the session
  // is cached and is refused once the cache is emptied.
  request.query = "path=" + encoded(folder_ + "/book.zip") + "&entry=001.png";
  EXPECT_EQ(handle_archive_request(nullptr, request).status, 200);  // still open from the requests above
  invalidate_archive_cache(std::nullopt);
  EXPECT_EQ(handle_archive_request(nullptr, request).status, 403);
}

TEST_F(ArchiveAssetTest, EntriesAreServedWholeOrOneRangeWithTheirNamesType) {
  // The keys m and retry have no effect on the answer.
  AssetResponse whole = get("id=" + book_ + "&entry=001.png&m=1700000000&retry=1");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header_of(whole, "Content-Type"), "image/png");
  EXPECT_EQ(header_of(whole, "Content-Length"), std::to_string(page_.size()));
  EXPECT_EQ(body_of(whole), page_);

  // Both ends of a range are included: bytes 1 to 3 of the five bytes "hello" are "ell", and the 5
  // after the slash is the length of the whole entry.
  AssetResponse part = get("id=" + book_ + "&entry=notes.txt", "GET", "bytes=1-3");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header_of(part, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header_of(part, "Content-Range"), "bytes 1-3/5");
  EXPECT_EQ(body_of(part), "ell");

  // A video is kept whole in the entry cache; each range of it is answered from there.
  const std::size_t blobs = archive_blob_cache().counts().entry_blobs;
  AssetResponse head = get("id=" + book_ + "&entry=clip.mp4", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header_of(head, "Content-Length"), "5000");
  EXPECT_EQ(header_of(head, "Content-Type"), "video/mp4");
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(archive_blob_cache().counts().entry_blobs, blobs);  // HEAD read nothing
  for (const char* range : {"bytes=0-99", "bytes=4990-"}) {
    AssetResponse clip = get("id=" + book_ + "&entry=clip.mp4", "GET", range);
    EXPECT_EQ(clip.status, 206) << range;
    // "bytes=" is six characters long, so range[6] is the first digit of the start. '0' stands for
    // 0-99, which is 100 bytes; the open range from 4990 runs to the end of the 5000 bytes and
    // gives 10.
    EXPECT_EQ(body_of(clip), std::string(range[6] == '0' ? 100 : 10, 'v')) << range;
  }
  // Two ranges were served but only one blob was added, so the second was answered from the entry
  // that the first had cached.
  EXPECT_EQ(archive_blob_cache().counts().entry_blobs, blobs + 1);
}

TEST_F(ArchiveAssetTest, RangesOfAnEntryTooLargeToHoldAreReadFromTheArchive) {
  // A stored video of 1 GiB and 100 bytes, most of it a hole in the file: marked at both ends.
  const std::uint64_t size = kMaxEntryBytes + 100;
  const std::string start = "movie start";
  const std::string movie = catalogue(
      "movie.zip", {{"movie.mp4", start, 0x5021, 0, 0, size - start.size()}, {"end.txt", "after the movie"}});
  const std::string query = "id=" + movie + "&entry=movie.mp4";
  const std::string total = "/" + std::to_string(size);
  const std::size_t blobs = archive_blob_cache().counts().entry_blobs;

  AssetResponse head = get(query, "HEAD", "bytes=0-99");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(header_of(head, "Content-Length"), "100");
  struct Case {
    std::string range;
    std::string content_range;
    std::string body;
  };
  // The marker "movie start" is 11 bytes long, so the first 100 bytes are the marker and 89 zeros
  // from the hole. Bytes 6 to 10 skip "movie " and give "start". The last range is open and covers
  // size - 3 to size - 1, three zeros.
  const Case cases[] = {
      {"bytes=0-99", "bytes 0-99" + total, start + std::string(89, '\0')},
      {"bytes=6-10", "bytes 6-10" + total, "start"},
      {"bytes=" + std::to_string(size - 3) + "-",
       "bytes " + std::to_string(size - 3) + "-" + std::to_string(size - 1) + total, std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    AssetResponse part = get(query, "GET", c.range);
    EXPECT_EQ(part.status, 206) << c.range << ": " << body_of(part);
    EXPECT_EQ(header_of(part, "Content-Type"), "video/mp4") << c.range;
    EXPECT_EQ(header_of(part, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(body_of(part, 7), c.body) << c.range;
  }
  // The whole answer is a stream too, its length stated, nothing of it held or cached.
  AssetResponse whole = get(query);
  EXPECT_EQ(whole.status, 200);
  // The length is checked on the response, and only the beginning of the stream is read below, so
  // the test never pulls more than a gigabyte through memory.
  EXPECT_EQ(whole.content_length, size);
  char first[11];
  ASSERT_TRUE(whole.body != nullptr);
  Result<std::size_t> read = whole.body->read(first, sizeof first);
  ASSERT_TRUE(read.ok()) << read.error();
  // The string is built from the count that read returned, since the buffer has no terminating
  // zero.
  EXPECT_EQ(std::string(first, *read), start);
  EXPECT_EQ(archive_blob_cache().counts().entry_blobs, blobs);
  // This entry is stored behind the movie, so reading it shows that positions past the long hole
  // are found correctly as well.
  AssetResponse after = get("id=" + movie + "&entry=end.txt");
  EXPECT_EQ(body_of(after), "after the movie");
}

TEST_F(ArchiveAssetTest, ACoverIsAThumbnailStoredOnceAndTheEntryNameIsIgnored) {
  // The unreadable index counts as 0, and the entry notes.txt, which is no picture, would not give
  // an image/jpeg answer if it were not ignored.
  AssetResponse head = get("id=" + book_ + "&cover=1&index=abc&entry=notes.txt", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header_of(head, "Content-Type"), "image/jpeg");
  EXPECT_EQ(body_of(head), "");
  // HEAD built the cover and stored it.
  Result<std::optional<std::int64_t>> stamp =
      catalog::archive_thumbnail_stamp(db(), folder_ + "/book.zip", 0);
  // Two things are checked: that the lookup itself worked, and that it found a row.
  ASSERT_TRUE(stamp && *stamp);

  EXPECT_EQ(jpeg_size(get("id=" + book_ + "&cover=1&index=0&entry=notes.txt")), (std::pair(512u, 384u)));

  // The same cover after a restart comes from the stored row, found by its entry's stamp.
  test::exec_sql(db(), "UPDATE archive_thumbnails SET data = 'stored bytes'");
  invalidate_archive_cache(std::nullopt);
  AssetResponse stored = get("id=" + book_ + "&cover=1");
  EXPECT_EQ(body_of(stored), "stored bytes");
  // `full` serves the cover entry itself.
  AssetResponse full = get("id=" + book_ + "&cover=1&full=1");
  EXPECT_EQ(header_of(full, "Content-Type"), "image/png");
  EXPECT_EQ(body_of(full), page_);
}

TEST_F(ArchiveAssetTest, AFailingCoverIs500AndAFailingEntry404WithTheTextAndNothingIsStored) {
  // Not an archive at all: resolving anything in it fails with the reader's text.
  {
    std::ofstream broken(folder_ + "/broken.zip", std::ios::binary);
    broken << "no archive here";
  }
  // 15 is the length in bytes of "no archive here".
  MediaItem item = test::scan_record(folder_, "broken.zip", 15, 1700000000, MediaType::Archive);
  ASSERT_TRUE(catalog::bulk_upsert_items(*db_, {item}).ok());
  AssetResponse cover = get("id=" + item.id + "&cover=1");
  AssetResponse entry = get("id=" + item.id + "&entry=001.png");
  EXPECT_EQ(cover.status, 500);
  EXPECT_EQ(entry.status, 404);
  const std::string cover_text = body_of(cover);
  EXPECT_NE(cover_text.find("Invalid zip archive"), std::string::npos) << cover_text;
  // Both requests fail for the same cause and carry the same text. Only the status depends on what
  // was asked: 500 for a cover, 404 for an entry.
  EXPECT_EQ(body_of(entry), cover_text);

  // A cover that is neither a picture to thumbnail nor one to serve as it is.
  const std::string path = folder_ + "/zeros.zip";
  std::filesystem::copy_file(zip_fixtures::zip_fixture("unservable_covers.zip"), path);
  MediaItem zeros = test::scan_record(folder_, "zeros.zip", 20000, 1700000000, MediaType::Archive);
  ASSERT_TRUE(catalog::bulk_upsert_items(*db_, {zeros}).ok());
  // The two methods must agree: HEAD reports the failure with the same status and text and does
  // not claim a cover that GET cannot deliver.
  for (const char* method : {"GET", "HEAD"}) {
    AssetResponse refused = get("id=" + zeros.id + "&cover=1", method);
    EXPECT_EQ(refused.status, 500) << method;
    EXPECT_EQ(body_of(refused), kCoverNotServable) << method;
  }
  Result<std::optional<std::int64_t>> stamp = catalog::archive_thumbnail_stamp(db(), path, 0);
  ASSERT_TRUE(stamp);
  // The lookup succeeds and finds no row. A failed cover therefore leaves nothing behind that a
  // later request could take for a thumbnail.
  EXPECT_EQ(*stamp, std::nullopt);
}

TEST_F(ArchiveAssetTest, ACoverWithoutAThumbnailIsServedAsItIsAndStoredOnlyBelowTheHeldSize) {
  // An honest GIF of 9 MiB, stored: too long to hold, so each answer streams it from the archive.
  const std::string gif = std::string("GIF89a") + pictures::u16le(800) + pictures::u16le(600) +
                          zip_fixtures::noise((9u << 20) - 10);
  const std::string large = catalogue("gif.zip", {{"cover.gif", gif}});
  AssetResponse whole = get("id=" + large + "&cover=1");
  EXPECT_EQ(whole.status, 200) << body_of(whole);
  EXPECT_EQ(header_of(whole, "Content-Type"), "image/gif");
  EXPECT_EQ(header_of(whole, "Content-Length"), std::to_string(gif.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of noise. The honest
  // JPEG further down is compared in the same way.
  EXPECT_TRUE(body_of(whole) == gif);
  AssetResponse part = get("id=" + large + "&cover=1", "GET", "bytes=100-199");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(body_of(part), gif.substr(100, 100));
  AssetResponse head = get("id=" + large + "&cover=1", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(gif.size()));
  EXPECT_EQ(body_of(head), "");
  Result<std::optional<std::int64_t>> stamp = catalog::archive_thumbnail_stamp(db(), folder_ + "/gif.zip", 0);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(*stamp, std::nullopt);

  // A small picture whose header cannot be read: served as it is, and stored.
  const std::string damaged = "\x89PNG\r\n\x1a\n" + zip_fixtures::noise(2000);
  const std::string small = catalogue("damaged.zip", {{"cover.png", damaged}});
  AssetResponse served = get("id=" + small + "&cover=1");
  EXPECT_EQ(served.status, 200) << body_of(served);
  EXPECT_EQ(header_of(served, "Content-Type"), "image/png");
  EXPECT_EQ(body_of(served), damaged);
  stamp = catalog::archive_thumbnail_stamp(db(), folder_ + "/damaged.zip", 0);
  ASSERT_TRUE(stamp);
  EXPECT_NE(*stamp, std::nullopt);
}

TEST_F(ArchiveAssetTest, LargeJpegPagesAreServedAsDisplayCopiesUnlessFullIsAsked) {
  // Below 8 MiB a page is reduced only when the session knows it is larger than 1920 on a side.
  AssetResponse unknown = get("id=" + book_ + "&entry=wide.jpg");
  EXPECT_EQ(body_of(unknown), wide_);

  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(folder_ + "/book.zip");
  ASSERT_TRUE(session.ok());
  // Writes the size into the session's index directly, so that the test does not depend on what
  // would normally fill it in. The handler finds it because it uses the same cached session.
  ASSERT_TRUE(with_index(**session, [](ZipIndex& index) -> Status {
                index.dimensions["wide.jpg"] = {2400, 1600};
                return {};
              }).ok());
  EXPECT_EQ(jpeg_size(get("id=" + book_ + "&entry=wide.jpg")), (std::pair(1920u, 1280u)));
  AssetResponse head = get("id=" + book_ + "&entry=wide.jpg", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(header_of(head, "Content-Length"), std::to_string(wide_.size()));  // the copy's length

  AssetResponse full = get("id=" + book_ + "&entry=wide.jpg&full=true");
  EXPECT_EQ(body_of(full), wide_);
}

// A progressive JPEG whose scans the decoder refuses (past 500 of them, or a few dozen over a large
// picture) is never handed to the page, however it is asked: as an entry, with or without a display copy,
// nor as a cover, which is refused rather than served as the entry; an honest progressive JPEG is served
// as it is and thumbnailed.
TEST_F(ArchiveAssetTest, AManyScanJpegIsRefusedOnEveryRoadAndAnHonestProgressiveOneServed) {
  const std::string honest = pictures::progressive_jpeg_bytes(pictures::quadrants(640, 480));
  for (const pictures::ScanRefusedJpeg& c : pictures::scan_refused_jpegs()) {
    SCOPED_TRACE(c.what);
    // Each refused picture gets an archive of its own, named after the case, so that nothing kept
    // for one case can answer for another.
    const std::string id = catalogue(std::string(c.what) + ".zip", {{"cover.jpg", c.bytes}});
    for (const char* road : {"&entry=cover.jpg", "&entry=cover.jpg&full=1", "&cover=1&full=1"}) {
      SCOPED_TRACE(road);
      AssetResponse response = get("id=" + id + road);
      EXPECT_EQ(response.status, 415);
      // Only the first 80 characters are compared. Should the picture be served by mistake, the
      // failure message then shows a short piece of it and not the whole JPEG.
      EXPECT_EQ(body_of(response).substr(0, 80), c.refusal);
    }
    // The second request meets whatever was kept from the first and must be refused in the same
    // way.
    for (int ask = 0; ask < 2; ++ask) {  // built, then kept
      AssetResponse cover = get("id=" + id + "&cover=1");
      EXPECT_EQ(cover.status, 500);
      EXPECT_EQ(body_of(cover).substr(0, 80), kCoverNotServable);
    }
  }
  const std::string id = catalogue("honest.zip", {{"cover.jpg", honest}});
  for (const char* road : {"&entry=cover.jpg", "&entry=cover.jpg&full=1", "&cover=1&full=1"}) {
    SCOPED_TRACE(road);
    AssetResponse response = get("id=" + id + road);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(body_of(response) == honest);
  }
  // 640x480 scaled to 512 gives a height of 480 * 512 / 640 = 384.
  EXPECT_EQ(jpeg_size(get("id=" + id + "&cover=1")), (std::pair(512u, 384u)));
}

// Records the one answer each request gets, and on which thread it came.
class Answers {
 public:
  // Ties one request to its number. It holds a plain reference, so the Answers object must outlive
  // the executor; the tests declare it before the block in which the executor lives.
  class Responder final : public platform::AssetResponder {
   public:
    Responder(Answers& answers, int n) : answers_(answers), n_(n) {}
    void respond(AssetResponse response) override { answers_.record(n_, std::move(response)); }

   private:
    Answers& answers_;
    int n_;
  };

  // May run on a worker thread or inside submit. Statuses are appended and not overwritten, so a
  // request that was answered twice shows two entries and fails the comparison with a vector of
  // one. Status and body are both set under the lock before a waiter can look.
  void record(int n, AssetResponse response) {
    std::lock_guard lock(mutex_);
    statuses_[n].push_back(response.status);
    bodies_[n] = body_of(response);
    answered_.notify_all();
  }
  // Counts requests that have an answer, not answers, since statuses_ has one key for each
  // request. There is no time limit: it blocks until enough requests are answered.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return statuses_.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can look through it while workers go on
  // recording.
  std::map<int, std::vector<int>> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::string body(int n) {
    std::lock_guard lock(mutex_);
    return bodies_[n];
  }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, std::vector<int>> statuses_;
  std::map<int, std::string> bodies_;
};

// The error records handed to the log hook.
class Records {
 public:
  // The returned hook points back at this object, which must therefore outlive the executor. It
  // can be called from several threads, hence the lock, and it copies the record because a
  // string_view does not keep its text alive.
  ErrorLogHook hook() {
    return [this](std::string_view record) {
      std::lock_guard lock(mutex_);
      records_.emplace_back(record);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// Blocks the four workers inside the handler, fills the queue of 128 behind them and then submits
// one more. Requests 0 to 131 (4 + 128) are accepted, so number 132 is the first that finds no
// room.
TEST(ArchiveAssetExecutor, TheRequestAfterAFullQueueIsRefusedAtOnceAndLogged) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool released = false;
  Records records;
  Answers answers;
  {
    ArchiveAssetExecutor executor(
        [&](const AssetRequest&) {
          std::unique_lock lock(mutex);
          ++running;
          changed.notify_all();
          // Waiting gives up the mutex, so the other workers can enter and be counted. The
          // condition is checked again after each wake-up, because the notification for `running`
          // reaches the handlers that already wait here too.
          changed.wait(lock, [&] { return released; });
          return platform::build_range_response(AssetRequest{}, "image/png", 2, std::string("ok"));
        },
        records.hook());
    const auto submit = [&](int n) {
      AssetRequest request;
      request.scheme = "archive-asset";
      request.query = "id=" + std::to_string(n);
      executor.submit(std::move(request), std::make_shared<Answers::Responder>(answers, n));
    };
    for (int n = 0; n < 4; ++n) submit(n);
    {
      std::unique_lock lock(mutex);
      // Without this wait some of the first four requests could still be in the queue, and the
      // queue would be full before request 131 was submitted.
      changed.wait(lock, [&] { return running == 4; });
    }
    for (int n = 4; n < 4 + 128; ++n) submit(n);
    submit(132);  // answered before submit returns
    EXPECT_EQ(answers.statuses()[132], std::vector<int>{503});
    EXPECT_EQ(answers.body(132), kArchiveQueueFull);
    // The refused request is the only one answered so far, as the other 132 are either held in the
    // handler or queued.
    EXPECT_EQ(answers.statuses().size(), 1u);
    const std::vector<std::string> logged = records.all();
    EXPECT_EQ(logged.size(), 1u);
    for (const std::string& record : logged) {
      // The details are JSON text inside JSON, so the quotes around "status" appear in the record
      // with a backslash before them.
      EXPECT_NE(record.find("\\\"status\\\":503"), std::string::npos) << record;
      EXPECT_NE(record.find("id=132"), std::string::npos) << record;
    }
    {
      std::lock_guard lock(mutex);
      released = true;  // no ASSERT before this line: the workers would never be let go
    }
    changed.notify_all();
    // 132 accepted requests and the refused one. Waiting here means that all of them are answered
    // before the executor is destroyed at the end of the block.
    answers.wait_for(133);
  }
  const std::map<int, std::vector<int>> statuses = answers.statuses();
  // Each accepted request has exactly one answer, a 200; `at` throws if a request was never
  // answered.
  for (int n = 0; n < 132; ++n) EXPECT_EQ(statuses.at(n), std::vector<int>{200}) << n;
  EXPECT_EQ(records.all().size(), 1u);  // successes leave no record
}

TEST(ArchiveAssetExecutor, FailedRequestsAreLoggedAndAThrowingHandlerAnswers500) {
  Records records;
  Answers answers;
  {
    ArchiveAssetExecutor executor(
        [](const AssetRequest& request) -> AssetResponse {
          // The exception leaves the handler, so the executor has to turn it into an answer.
          // Otherwise request 0 would stay unanswered and wait_for(2) would never return.
          if (request.query == "throw") throw std::runtime_error("broken input");
          return platform::text_error_response(404, "Archive entry or cover not found");
        },
        records.hook(), 2, 4);
    for (int n = 0; n < 2; ++n) {
      AssetRequest request;
      request.query = n == 0 ? "throw" : "missing";
      executor.submit(std::move(request), std::make_shared<Answers::Responder>(answers, n));
    }
    answers.wait_for(2);
  }
  // The two requests may finish in either order, so the answers are looked up by request number
  // and not by arrival.
  EXPECT_EQ(answers.statuses()[0], std::vector<int>{500});
  EXPECT_EQ(answers.statuses()[1], std::vector<int>{404});
  // One record for the exception and one for the ordinary 404. They are counted after the executor
  // is gone, since wait_for watches the answers and not the records.
  EXPECT_EQ(records.all().size(), 2u);
}

}  // namespace
}  // namespace lorvane::archive
