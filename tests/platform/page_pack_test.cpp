// The page pack: round trip, lookups, damage, and the pack the build made from the page.
#include "platform/page_pack.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace lorvane::platform {
namespace {

// Copies nothing: the span points into `s`, which has to outlive it and stay unchanged. A span
// kept from a temporary string would dangle at the end of the statement.
std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::vector<PageFileInput> sample_files() {
  // The length is given because the bytes contain NULs; without it the string would end at the
  // first one, after 8 bytes instead of 11. The sample thus covers binary data, and beside it
  // UTF-8 text and a file of no bytes.
  std::string binary("\x89PNG\r\n\x1a\n\0\0\xff", 11);
  return {
      {"index.html", "text/html; charset=utf-8", "<!doctype html><title>Lorvane</title>"},
      {"assets/index-1a2b.js", "text/javascript; charset=utf-8", "console.log('読み込み中...')"},
      {"favicon.png", "image/png", binary},
      {"empty.txt", "text/plain; charset=utf-8", ""},
  };
}

// Wraps any bytes in a valid zstd frame, so that a damaged pack gets past decompression and has to
// be refused for its contents. The buffer starts at the worst-case size and is then cut to what
// was written.
std::string zstd_frame(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}

TEST(PagePack, RoundTripsEveryFileWithItsTypeAndBytes) {
  Result<std::string> packed = encode_page_pack(sample_files(), 19);
  ASSERT_TRUE(packed) << packed.error();
  Result<PagePack> pack = PagePack::decode(as_bytes(*packed));
  ASSERT_TRUE(pack) << pack.error();
  // The loop below looks up only the files it expects, so the count is what catches an entry too
  // many.
  ASSERT_EQ(pack->entries().size(), 4u);
  for (const PageFileInput& file : sample_files()) {
    std::optional<PagePackEntry> entry = pack->find(file.path);
    ASSERT_TRUE(entry) << file.path;
    EXPECT_EQ(entry->content_type, file.content_type);
    EXPECT_EQ(entry->bytes, file.bytes);
  }
}

TEST(PagePack, EntriesOutliveAMoveOfThePack) {
  Result<std::string> packed = encode_page_pack(sample_files(), 3);
  ASSERT_TRUE(packed);
  Result<PagePack> decoded = PagePack::decode(as_bytes(*packed));
  ASSERT_TRUE(decoded);
  // The lookup comes after the move, so whatever the entries refer to has to travel with the pack.
  PagePack moved = std::move(decoded).value();
  EXPECT_EQ(moved.find("favicon.png")->bytes.size(), 11u);
}

TEST(PagePack, LooksPathsUpBelowThePageRoot) {
  Result<std::string> packed = encode_page_pack(sample_files(), 3);
  ASSERT_TRUE(packed);
  Result<PagePack> pack = PagePack::decode(as_bytes(*packed));
  ASSERT_TRUE(pack);
  struct Case {
    std::string_view path;
    // The stored path the lookup should lead to, or nothing if it should find no entry.
    std::optional<std::string_view> found;
  };
  // One leading slash is dropped and an empty path means index.html; beyond that the match is
  // exact. "//index.html" still has a slash left and finds nothing, folders have no index of their
  // own, and neither ".." nor a query is resolved, so a caller has to cut the query off first.
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"assets/index-1a2b.js", "assets/index-1a2b.js"},
      {"/assets/index-1a2b.js", "assets/index-1a2b.js"},
      {"assets", std::nullopt},
      {"assets/", std::nullopt},
      {"Index.html", std::nullopt},
      {"../index.html", std::nullopt},
      {"//index.html", std::nullopt},
      {"index.html?x=1", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PagePackEntry> entry = pack->find(c.path);
    if (c.found) {
      ASSERT_TRUE(entry) << c.path;
      EXPECT_EQ(entry->path, *c.found) << c.path;
    } else {
      EXPECT_FALSE(entry) << c.path;
    }
  }
}

TEST(PagePack, RefusesFilesItCannotKeepApart) {
  std::vector<PageFileInput> twice = sample_files();
  // Same path, other bytes: the path alone makes it a duplicate, and the error names it.
  twice.push_back({"favicon.png", "image/png", "again"});
  Result<std::string> duplicate = encode_page_pack(twice, 3);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "page file twice: favicon.png");
  // An empty path is refused too: a lookup of "" means index.html, so such a file could not be
  // reached by its own name.
  EXPECT_FALSE(encode_page_pack({{"", "text/plain", "x"}}, 3));
}

TEST(PagePack, RefusesDamagedPacks) {
  Result<std::string> packed = encode_page_pack(sample_files(), 3);
  ASSERT_TRUE(packed);
  // These literals contain NUL bytes, so each passes its length; without the 12 this one would end
  // after its fifth byte.
  std::string header_only("LVPK\x01\0\0\0\x02\0\0\0", 12);
  std::string wrong_version("LVPK\x02\0\0\0\0\0\0\0", 12);
  // Keeps the first eight bytes of the header above and replaces its last four, then adds an entry
  // that claims more bytes than follow.
  std::string long_entry = header_only.substr(0, 8) + std::string("\x01\0\0\0", 4) +
                           std::string("\x0a\0\0\0\0\0\0\0\xff\xff\xff\x0f", 12) + "index.html";
  // The twelve bytes alone have no entries to read, so the four behind them are left over.
  std::string trailing = std::string("LVPK\x01\0\0\0\0\0\0\0", 12) + "junk";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The first three inputs are not whole zstd frames and fail at decompression. The others
  // decompress cleanly, so only the checks on the contents can refuse them.
  const Case cases[] = {
      {"empty input", ""},
      {"not zstd", "<!doctype html>"},
      {"truncated frame", packed->substr(0, packed->size() / 2)},
      {"fewer entries than counted", zstd_frame(header_only)},
      {"unknown version", zstd_frame(wrong_version)},
      {"entry longer than the pack", zstd_frame(long_entry)},
      {"bytes after the last entry", zstd_frame(trailing)},
      {"wrong magic", zstd_frame(std::string("LVPX\x01\0\0\0\0\0\0\0", 12))},
  };
  for (const Case& c : cases) {
    Result<PagePack> pack = PagePack::decode(as_bytes(c.bytes));
    EXPECT_FALSE(pack) << c.what;
  }
}

// The pack that this build made from frontend/: the document and everything it links are in it.
TEST(PagePack, BuiltPageHoldsTheDocumentAndWhatItLinks) {
  const std::filesystem::path path = std::filesystem::path(LORVANE_BINARY_DIR) / "page.pack";
  // A build without a page is a valid one, so the test is skipped there and does not fail.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "this build has no page pack";
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function named `bytes`.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<PagePack> pack = PagePack::decode(as_bytes(bytes));
  ASSERT_TRUE(pack) << pack.error();

  std::optional<PagePackEntry> index = pack->find("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  // Only the start of the tag is searched for, so further attributes may follow the language.
  EXPECT_NE(index->bytes.find("<html lang=\"ja\""), std::string_view::npos);
  ASSERT_TRUE(pack->find("favicon.png"));
  EXPECT_EQ(pack->find("favicon.png")->content_type, "image/png");

  int scripts = 0, styles = 0;
  for (const PagePackEntry& entry : pack->entries()) {
    if (!entry.path.starts_with("assets/")) continue;
    // The document links its assets relative to itself, so "assets/x.js" in the pack has to appear
    // as "./assets/x.js" in the HTML. An asset the document does not mention fails here.
    EXPECT_NE(index->bytes.find("./" + std::string(entry.path)), std::string_view::npos) << entry.path;
    // The comparison adds 1 or 0. Assets of other types must be linked as well but are not
    // counted.
    scripts += entry.content_type == "text/javascript; charset=utf-8";
    styles += entry.content_type == "text/css; charset=utf-8";
  }
  // Exactly one of each: a page build that splits its code into several scripts has to change this
  // test.
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
}

}  // namespace
}  // namespace lorvane::platform
