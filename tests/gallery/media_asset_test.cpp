// The lor-asset handler: the id from the query or the path, where the path comes from (temporary folders,
// the cache, the catalog), every status and header row, the range grammar with its 1,024,000-byte cap,
// and the scheme served by the loopback asset server.
#include "gallery/media_asset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gallery/support/item_files.h"
#include "platform/asset_responses.h"
#include "platform/linux/main_context.h"
#include "platform/soup/asset_server.h"
#include "platform/support/http_client.h"
#include "support/asset_answers.h"
#include "support/image_fixtures.h"

namespace lorvane::gallery {
namespace {

using platform::AssetRequest;
using platform::AssetResponse;

// The path cache as the handler sees it, with what was asked of it.
class RecordingCache final : public MediaPathCache {
 public:
  // Raises the count before the search, so a miss counts as well as a hit. A test can compare the
  // count before and after a request to prove that the cache was not asked at all.
  std::optional<std::string> get(std::string_view id) override {
    // The same lock guards both calls because under the loopback server they come from the pool's
    // threads.
    std::lock_guard<std::mutex> lock(mutex_);
    ++gets;
    auto found = paths.find(std::string(id));
    if (found == paths.end()) return std::nullopt;
    return found->second;
  }
  // A second put for the same id replaces the stored path, so the map holds the latest path for
  // each id.
  void put(std::string id, std::string path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths[std::move(id)] = std::move(path);
  }

  // Tests read this map and the counter directly, without the lock. That is sound only while no
  // request is running, as in the tests that call the handler on their own thread.
  std::map<std::string, std::string> paths;
  int gets = 0;

 private:
  std::mutex mutex_;
};

// Builds a lower-case text in which each run of 26 bytes is shifted by one letter: offset 0 gives
// 'a', offset 1 gives 'h' (7) and offset 26 gives 'b' (183 % 26 = 1). The text repeats every 676
// bytes, so two offsets that differ by a multiple of 676 cannot be told apart by their content.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

// One request and its expected answer. The offsets are inclusive at both ends and are not looked
// at for status 416. An absent range sends no header, which is a different case from an empty one.
struct SpanCase {
  std::optional<std::string> range;
  int status;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

using test::body_of;
using test::header_of;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Keeps order, spelling and repeats, so comparing the result with a list also fails on a header
// that is extra, doubled, moved or written in another case.
Headers headers_of(const AssetResponse& response) {
  Headers out;
  for (const platform::HttpHeader& header : response.headers) out.emplace_back(header.name, header.value);
  return out;
}

// Takes the query exactly as given, with no escaping, so tests can pass percent signs and plus
// signs through to the handler's own decoding.
AssetRequest request_for(std::string query, std::string method = "GET",
                         std::optional<std::string> range = std::nullopt, std::string path = "/") {
  AssetRequest request;
  request.scheme = "lor-asset";
  request.method = std::move(method);
  request.path = std::move(path);
  request.query = std::move(query);
  // An empty string still adds a header with an empty value. The grammar test depends on this: no
  // header gives 200, an empty one gives 416.
  if (range) request.headers.push_back({"Range", *range});
  return request;
}

// Calls the handler directly on the test's thread, with no server between. GoogleTest builds a new
// fixture for each test, so the cache starts empty every time.
class MediaAssetTest : public test::ItemFilesTest {
 protected:
  AssetResponse serve(const AssetRequest& request) { return handle_media_request(context(), request); }
  // The id is put into the query unescaped, so one holding '&', '%' or '+' would reach the handler
  // as a different id. The second parameter shows that other keys beside the id do no harm.
  AssetResponse serve_id(const std::string& id, std::optional<std::string> range = std::nullopt,
                         std::string method = "GET") {
    return serve(request_for("id=" + id + "&m=1700000000", std::move(method), std::move(range)));
  }
  // Carries bare pointers to the fixture's members, so whatever keeps a copy must be gone before
  // the fixture is destroyed.
  MediaAssetContext context() { return MediaAssetContext{&state_, &cache_}; }
  // Does not look at the status: an error would come back as its message text, and the caller's
  // comparison with the file's bytes would then fail.
  std::string body_for(const std::string& id) {
    AssetResponse response = serve_id(id);
    return body_of(response);
  }

  // Each Range value's status and the bytes served, against a file of `bytes`.
  void expect_spans(const std::string& id, const std::string& bytes, const std::vector<SpanCase>& cases) {
    const std::string size = std::to_string(bytes.size());
    for (const SpanCase& c : cases) {
      SCOPED_TRACE(c.range.value_or("<none>"));
      AssetResponse response = serve_id(id, c.range);
      // ASSERT leaves only this helper: the first wrong status skips the remaining cases, while
      // the calling test carries on after the call.
      ASSERT_EQ(response.status, c.status);
      // A refusal names only the file's size. The case has no offsets, so going on would compute a
      // length of 1 from the two zeros and check the wrong thing.
      if (c.status == 416) {
        EXPECT_EQ(header_of(response, "content-range"), "bytes */" + size);
        continue;
      }
      // Both ends are included, so 10 to 19 is 10 bytes and 99 to 99 is one.
      const std::uint64_t length = c.end - c.start + 1;
      EXPECT_EQ(header_of(response, "content-length"), std::to_string(length));
      // A whole answer (200) is checked through its length and body alone, since Content-Range
      // belongs to partial answers.
      if (c.status == 206) {
        EXPECT_EQ(header_of(response, "content-range"),
                  "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/" + size);
      }
      // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both texts,
      // which can be about a megabyte each.
      EXPECT_TRUE(body_of(response) == bytes.substr(c.start, length));
    }
  }

  RecordingCache cache_;
};

// Any id key in the query settles the matter, even when its value is empty. Only without one is
// the path read: after "/item/" the whole rest is the id, slashes included, so "/item/a/b" gives
// "a/b". Without that prefix a single segment is accepted, which is why "/a/b" gives nothing.
TEST_F(MediaAssetTest, TakesTheIdFromTheQueryOrElseThePath) {
  struct Case {
    std::string query;
    std::string path;
    std::optional<std::string> id;
  };
  // Query values are form-decoded: in the second row %2F becomes a slash, the plus sign a space
  // and %2B a plus sign. A key with no equals sign counts as present with an empty value, and of
  // two id keys the first counts.
  const Case cases[] = {
      {"id=abc&m=5", "/", "abc"},
      {"m=5&id=a%2Fb+c%2Bd", "/", "a/b c+d"},
      {"id=&m=5", "/item/X", std::nullopt},  // an empty id ends it, whatever the path says
      {"id", "/item/X", std::nullopt},
      {"m=5", "/item/abc", "abc"},
      {"m=5", "/abc", "abc"},
      {"", "///abc", "abc"},
      {"m=5", "/item/a/b", "a/b"},
      {"m=5", "/item/a%2Fb", "a%2Fb"},  // the path is taken as sent
      {"m=5", "/a/b", std::nullopt},
      {"m=5", "/item/", std::nullopt},
      {"m=5", "/", std::nullopt},
      {"ID=abc", "/", std::nullopt},  // only the name id in lower case is the key
      {"retry=1&id=first&id=second", "/", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.path);
    EXPECT_EQ(media_request_id(request_for(c.query, "GET", std::nullopt, c.path)), c.id);
  }
  // The same rule seen through the handler: the path names an item, yet the empty id in the query
  // leads to 400 instead of a lookup of X.
  AssetResponse missing = serve(request_for("id=&m=5", "GET", std::nullopt, "/item/X"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body_of(missing), "Missing 'id' parameter");
}

TEST_F(MediaAssetTest, AWholeFileIsStreamedWithTheFullHeaders) {
  const std::string bytes = pattern(300'000);
  const std::string id = add_file("clip.webm", bytes);
  AssetResponse response = serve_id(id);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(headers_of(response),
            (Headers{{"Content-Type", "video/webm"},
                     {"Content-Length", "300000"},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-store, no-cache, must-revalidate"},
                     {"Pragma", "no-cache"},
                     {"Expires", "0"},
                     {"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}}));
  // The length is given twice, as a header and as a field of the response, and the two must agree.
  EXPECT_EQ(response.content_length, 300'000u);
  EXPECT_EQ(body_of(response), bytes);
  // POST and any other method are served as GET.
  for (std::string method : {"POST", "PUT"}) {
    AssetResponse other = serve_id(id, std::nullopt, method);
    EXPECT_EQ(other.status, 200) << method;
    EXPECT_EQ(body_of(other), bytes) << method;
  }
}

TEST_F(MediaAssetTest, APartialAnswerCarriesItsRange) {
  const std::string bytes = pattern(1000);
  const std::string id = add_file("song.ogg", bytes);
  // Both offsets are inclusive, so this asks for ten bytes out of a thousand.
  AssetResponse response = serve_id(id, "bytes=10-19");
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(headers_of(response),
            (Headers{{"Content-Type", "audio/ogg"},
                     {"Content-Range", "bytes 10-19/1000"},
                     {"Content-Length", "10"},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-store, no-cache, must-revalidate"},
                     {"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}}));
  EXPECT_EQ(body_of(response), bytes.substr(10, 10));
}

// The request carries a valid range, which a GET would answer with 206 and ten bytes. HEAD must
// instead describe the whole file.
TEST_F(MediaAssetTest, HeadStatesTheSizeAndIgnoresTheRange) {
  const std::string id = add_file("photo.png", pattern(1000));
  AssetResponse response = serve_id(id, "bytes=0-9", "HEAD");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(headers_of(response),
            (Headers{{"Content-Type", "image/png"},
                     {"Content-Length", "1000"},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-store, no-cache, must-revalidate"},
                     {"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}}));
  EXPECT_EQ(response.content_length, 1000u);
  // The body is absent, not an empty stream, so the size can only be learned from the length field
  // and the header.
  EXPECT_EQ(response.body, nullptr);
}

TEST_F(MediaAssetTest, AnUnsatisfiableRangeIs416AndOptionsIs204) {
  const std::string id = add_file("photo.png", pattern(100));
  // The last offset of a 100-byte file is 99, so 100 is the first start that cannot be satisfied.
  AssetResponse refused = serve_id(id, "bytes=100-");
  EXPECT_EQ(refused.status, 416);
  // Content-Range here has a star in place of the offsets and gives the size, from which a client
  // can work out a valid range. No Content-Type is sent, as the body is empty.
  EXPECT_EQ(headers_of(refused), (Headers{{"Content-Range", "bytes */100"},
                                          {"Cache-Control", "no-store, no-cache, must-revalidate"},
                                          {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(body_of(refused), "");

  // OPTIONS reads nothing else of the request: no id is needed.
  AssetResponse options = serve(request_for("", "OPTIONS"));
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(headers_of(options), (Headers{{"Access-Control-Allow-Origin", "*"},
                                          {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                                          {"Access-Control-Allow-Headers", "*"}}));
  EXPECT_EQ(body_of(options), "");
}

// The responses are produced while the table is being built, so the files and the folder item must
// be added before it.
TEST_F(MediaAssetTest, ErrorsAreTextAnswersWithTheirStatus) {
  struct Case {
    std::string name;
    AssetResponse response;
    int status;
    std::string text;
  };
  // The item is in the catalog and its file exists, so the lookup succeeds; it is the size of zero
  // that brings 503 for GET and HEAD alike.
  const std::string empty = add_file("empty.png", "");
  const std::string folder_id = "folder-item";
  // The item's path is a folder. The lookup hands it on, and the system's own error, EISDIR (21),
  // ends up in the text with status 500.
  add_temp_item(folder_id, dir_.path().string());
  Case cases[] = {
      {"unknown id", serve_id("0123456789abcdef0123456789abcdef"), 404, "Item not found in database"},
      {"empty file", serve_id(empty), 503, "File is empty or temporarily unavailable"},
      {"empty file, HEAD", serve_id(empty, std::nullopt, "HEAD"), 503,
       "File is empty or temporarily unavailable"},
      {"a folder", serve_id(folder_id), 500, "Failed to open file: Is a directory (os error 21)"},
      {"no state", handle_media_request(MediaAssetContext{nullptr, &cache_}, request_for("id=abc")), 500,
       "AppState not initialized"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.response.status, c.status);
    EXPECT_EQ(header_of(c.response, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header_of(c.response, "access-control-allow-origin"), "*");
    EXPECT_EQ(body_of(c.response), c.text);
  }
}

// The steps build on each other: the first request fills the cache, then the catalog row goes,
// then the file goes, and last a temporary item takes over the same id. Changing their order would
// make later checks pass or fail for another reason.
TEST_F(MediaAssetTest, CatalogPathsAreCachedAndTemporaryOnesNever) {
  const std::string id = add_file("a.png", pattern(10));
  // This first request finds the path in the catalog and stores it; the steps below need that
  // entry.
  EXPECT_EQ(serve_id(id).status, 200);
  EXPECT_EQ(cache_.paths.at(id), (dir_ / "a.png").string());

  // Once cached, the catalog is not asked: the row may go and the file is still served.
  ASSERT_TRUE(db().conn().lock()->execute_batch("DELETE FROM items").ok());
  EXPECT_EQ(body_for(id), pattern(10));

  // A cached path whose file is gone answers from the failed open and stays cached.
  std::filesystem::remove(dir_ / "a.png");
  AssetResponse gone = serve_id(id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(body_of(gone), "Failed to open file: No such file or directory (os error 2)");
  EXPECT_EQ(cache_.paths.count(id), 1u);

  // A temporary folder's item wins over the cache and the catalog, and is never cached.
  const std::string temp_path = write_file("t.png", "temporary");
  add_temp_item(id, temp_path);
  add_temp_item("temp-only", temp_path);
  // The requests above have already raised the counter, so the check compares with its present
  // value and not with zero.
  const int gets_before = cache_.gets;
  EXPECT_EQ(body_for(id), "temporary");
  EXPECT_EQ(body_for("temp-only"), "temporary");
  EXPECT_EQ(cache_.gets, gets_before);
  EXPECT_EQ(cache_.paths.count("temp-only"), 0u);
  // The entry from the catalog is untouched: the temporary path served under the same id has not
  // overwritten it.
  EXPECT_EQ(cache_.paths.at(id), (dir_ / "a.png").string());
}

TEST_F(MediaAssetTest, AFolderOnThePathIsNotFoundAndOtherOpenFailuresAre500) {
  const std::string file = write_file("plain.png", "x");
  // The parent of this path is a plain file, so the system reports ENOTDIR (20). The handler
  // treats that like a missing file and answers 404.
  add_temp_item("below-a-file", file + "/x.png");
  AssetResponse below = serve_id("below-a-file");
  EXPECT_EQ(below.status, 404);
  EXPECT_EQ(body_of(below), "Failed to open file: Not a directory (os error 20)");

  // A folder on the path that links to itself cannot be opened, and that is no missing file.
  const std::filesystem::path loop = dir_ / "loop";
  // The link points at itself, so resolving the folder fails with ELOOP (40). The loop is in the
  // middle of the path here; when the last part is the link, the next test expects 404 with the
  // same text.
  std::filesystem::create_symlink(loop, loop);
  add_temp_item("looping", (loop / "a.png").string());
  AssetResponse looping = serve_id("looping");
  EXPECT_EQ(looping.status, 500);
  EXPECT_EQ(body_of(looping), "Failed to open file: Too many levels of symbolic links (os error 40)");
}

// An item's file replaced by a link is gone, wherever the link points: the outside file is never served.
TEST_F(MediaAssetTest, AnItemWhoseFileIsNowALinkIsNotFound) {
  const std::string outside = write_file("secret.png", "outside bytes");
  const std::filesystem::path swapped = dir_ / "a.png";
  std::filesystem::create_symlink(outside, swapped);
  const std::filesystem::path self = dir_ / "self.png";
  std::filesystem::create_symlink(self, self);
  // One link leads to a readable file and the other to itself, yet both must give the same answer.
  // ELOOP for a link with a good target is what an open with O_NOFOLLOW reports, so the target
  // plays no part.
  for (const std::filesystem::path& link : {swapped, self}) {
    add_temp_item(link.filename().string(), link.string());
    AssetResponse response = serve_id(link.filename().string());
    EXPECT_EQ(response.status, 404) << link;
    EXPECT_EQ(body_of(response), "Failed to open file: Too many levels of symbolic links (os error 40)")
        << link;
  }
}

// A progressive JPEG whose scans the decoder refuses (past 500 of them, or a few dozen over a large
// picture) is never handed to the page, whatever its name and however it is asked; an honest progressive
// JPEG is, and a file that changed is judged again.
TEST_F(MediaAssetTest, AManyScanJpegIsRefusedAndAnHonestProgressiveOneServed) {
  namespace pictures = images::fixtures;
  // Serves twice: as the replacement content inside the loop and as a file of its own at the end.
  const std::string honest = pictures::progressive_jpeg_bytes(pictures::quadrants(640, 480));
  for (const pictures::ScanRefusedJpeg& c : pictures::scan_refused_jpegs()) {
    SCOPED_TRACE(c.what);
    // Named as another picture: the page's decoder goes by the bytes.
    const std::string name = std::string(c.what) + ".png";
    const std::string id = add_file(name, c.bytes);
    // Four requests per file, with and without a range. "bytes=0-" would otherwise bring 206, so
    // the refusal has to come before any partial answer.
    for (const std::optional<std::string>& range :
         {std::optional<std::string>(), std::optional<std::string>("bytes=0-")}) {
      for (int ask = 0; ask < 2; ++ask) {  // judged, then remembered
        AssetResponse response = serve_id(id, range);
        EXPECT_EQ(response.status, 415);
        // Only the first 80 characters of the message are compared, so whatever follows them may
        // vary.
        EXPECT_EQ(body_of(response).substr(0, 80), c.refusal);
      }
    }
    // The same path with other bytes is another file.
    write_file(name, honest);
    // Id and path are the same as in the refused requests, so a verdict remembered by path alone
    // would wrongly give 415 here.
    AssetResponse now = serve_id(id);
    EXPECT_EQ(now.status, 200);
    EXPECT_TRUE(body_of(now) == honest);
  }
  const std::string id = add_file("honest.jpg", honest);
  AssetResponse response = serve_id(id);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(body_of(response) == honest);
}

TEST_F(MediaAssetTest, TheRangeGrammarOnAHundredBytes) {
  const std::string bytes = pattern(100);
  const std::string id = add_file("clip.mp4", bytes);
  // Offsets run from 0 to 99. A suffix counts from the end (100 - 10 = 90) and stops at the start
  // of the file when it is too long; an end past the file is cut to 99. One plus sign and blanks
  // around a number are accepted. Malformed values, several ranges, another unit or a number of
  // 2^64 give 416 and not the whole file.
  expect_spans(id, bytes,
               {
                   {std::nullopt, 200, 0, 99},
                   {"bytes=0-", 206, 0, 99},
                   {"bytes=-10", 206, 90, 99},
                   {"bytes=-500", 206, 0, 99},
                   {"bytes=-100", 206, 0, 99},
                   {"bytes=50-1000", 206, 50, 99},
                   {"bytes=+5-+9", 206, 5, 9},
                   {"bytes= 5 - 9", 206, 5, 9},
                   {"bytes=\t5-9\t", 206, 5, 9},
                   {"bytes=99-99", 206, 99, 99},
                   {"bytes=100-", 416},
                   {"bytes=60-50", 416},
                   {"bytes=-0", 416},
                   {"bytes=-", 416},
                   {"bytes=0-5,10-15", 416},
                   {"bytes=5", 416},
                   {"bytes=a-5", 416},
                   {"bytes=5-b", 416},
                   {"bytes=++5-9", 416},
                   {"bytes=18446744073709551616-", 416},
                   {"items=0-5", 416},
                   {"Bytes=0-5", 416},
                   {"", 416},
                   // A byte outside visible ASCII makes the header unreadable: the whole file.
                   {"bytes=0-5\xC3\xA9", 200, 0, 99},
                   {"bytes=0-5\x01", 200, 0, 99},
               });
}

TEST_F(MediaAssetTest, APartialAnswerCarriesAtMost1024000Bytes) {
  const std::string bytes = pattern(5'000'000);
  const std::string id = add_file("long.mp4", bytes);
  // The end is at most start + 1,023,999: from 1,000,000 that is 2,023,999. From 4,500,000 only
  // 500,000 bytes remain, so the file's end decides. The cap cuts a suffix from its far side, so
  // asking for the last 2,000,000 bytes yields 3,000,000 to 4,023,999 and not the tail. The
  // largest 64-bit end must not overflow.
  expect_spans(id, bytes,
               {
                   {"bytes=0-", 206, 0, 1'023'999},
                   {"bytes=1000000-", 206, 1'000'000, 2'023'999},
                   {"bytes=4500000-", 206, 4'500'000, 4'999'999},
                   {"bytes=-2000000", 206, 3'000'000, 4'023'999},
                   {"bytes=10-20", 206, 10, 20},
                   {"bytes=0-18446744073709551615", 206, 0, 1'023'999},
               });
}

TEST(MediaRanges, AreReadOnlyFromAPlainBytesValue) {
  EXPECT_EQ(media_range(std::nullopt, 10).kind, MediaRange::Kind::kWhole);
  // 0x7F is the DEL character, just past visible ASCII, so the header counts as absent and the
  // whole file is meant.
  EXPECT_EQ(media_range("bytes=0-\x7F", 10).kind, MediaRange::Kind::kWhole);
  // The last byte of ten is a valid start and gives a span of one byte; one further, at 10,
  // nothing is left to serve.
  MediaRange last = media_range("bytes=9-", 10);
  EXPECT_EQ(last.kind, MediaRange::Kind::kPartial);
  EXPECT_EQ(last.start, 9u);
  EXPECT_EQ(last.end, 9u);
  EXPECT_EQ(media_range("bytes=10-", 10).kind, MediaRange::Kind::kUnsatisfiable);
}

// The scheme on the real loopback server: the pool's threads answer, and only the right token and Host
// reach the handler.
class MediaAssetServerTest : public MediaAssetTest {
 protected:
  void SetUp() override {
    MediaAssetTest::SetUp();
    // The server is started on the loop's thread, and the call returns only when that is done, so
    // reading the pointer afterwards needs no lock.
    loop_.run_and_wait([this] {
      auto started = platform::AssetServer::start({{"lor-asset", media_asset_protocol(context())}});
      if (started.ok()) server_ = std::move(started).value();
    });
    // A failed start leaves the pointer empty. This stops the test before its body would use the
    // port.
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    // Ends the server on the thread that started it, while the state and cache its handler points
    // to still exist. After a failed start the pointer is empty and the reset does nothing.
    loop_.run_and_wait([this] { server_.reset(); });
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string target(std::string_view rest) const {
    const std::string base = server_->base_url();
    return base.substr(base.find('/', 7)) + std::string(rest);
  }

  // Declared before the server so that it is destroyed after it.
  platform::LoopThread loop_;
  std::unique_ptr<platform::AssetServer> server_;
};

TEST_F(MediaAssetServerTest, ServesItemsByIdOnlyUnderItsTokenAndHost) {
  const std::string bytes = pattern(5'000'000);
  const std::string id = add_file("long.webm", bytes);
  // The cap holds for partial answers only: without a range all 5,000,000 bytes arrive in one
  // answer.
  testing::HttpAnswer whole =
      testing::http_get(server_->port(), target("lor-asset/?id=" + id + "&m=1"), host());
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(whole.headers["content-type"], "video/webm");
  EXPECT_TRUE(whole.body == bytes);

  // Uses the path form of the id together with a suffix range: 5,000,000 - 1,000 = 4,999,000 is
  // the first byte.
  testing::HttpAnswer part =
      testing::http_get(server_->port(), target("lor-asset/item/" + id), host(), "Range: bytes=-1000\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers["content-range"], "bytes 4999000-4999999/5000000");
  EXPECT_TRUE(part.body == bytes.substr(4'999'000));

  testing::HttpAnswer options =
      testing::http_get(server_->port(), target("lor-asset/"), host(), {}, "OPTIONS");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.headers["access-control-allow-methods"], "GET, HEAD, OPTIONS");

  // Token and id are right here, so the Host alone causes the 403.
  EXPECT_EQ(testing::http_get(server_->port(), target("lor-asset/?id=" + id), "evil.example:80").status, 403);
  std::string wrong_token = "/00000000000000000000000000000000/lor-asset/?id=" + id;
  EXPECT_EQ(testing::http_get(server_->port(), wrong_token, host()).status, 404);
  // A wrong token gives 404 too, so the body is checked as well: this text is the handler's, which
  // shows that the request got through to it.
  testing::HttpAnswer unknown = testing::http_get(server_->port(), target("lor-asset/?id=nope"), host());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Item not found in database");
}

}  // namespace
}  // namespace lorvane::gallery
