// The answers both asset schemes share: the error answer, the MIME table by name, and whole or partial
// answers of bytes in memory with the standard suffix form.
#include "platform/asset_responses.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/asset_answers.h"

namespace lorvane::platform {
namespace {

// Small pieces, so a body is read in several reads.
std::string body_of(AssetResponse& response) {
  return test::body_of(response, 7);
}
using test::header_of;

// Keeps the order and any repeats, so a comparison with a list also fixes the order in which
// headers are sent.
std::vector<std::string> header_names(const AssetResponse& response) {
  std::vector<std::string> names;
  for (const HttpHeader& header : response.headers) names.push_back(header.name);
  return names;
}

// Without a range no header is added at all, which is a different case from a range header with an
// empty value.
AssetRequest request_with_range(std::optional<std::string> range, std::string method = "GET") {
  AssetRequest request;
  request.method = std::move(method);
  if (range) request.headers.push_back({"range", *range});
  return request;
}

// digits(12) is "012345678901". The value of a byte shows its offset modulo ten, so a slice that
// starts one byte off does not compare equal.
std::string digits(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + i % 10);
  return out;
}

TEST(TextErrorResponse, IsPlainTextWithTheNoCacheHeadersInOrder) {
  AssetResponse response = text_error_response(404, "Item not found in database");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(header_names(response), (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type",
                                                              "Cache-Control", "Pragma", "Expires"}));
  EXPECT_EQ(header_of(response, "content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header_of(response, "cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(response.content_length, 26u);
  EXPECT_EQ(body_of(response), "Item not found in database");
  // An empty message still gives a complete answer with length 0.
  AssetResponse empty = text_error_response(500, "");
  EXPECT_EQ(empty.content_length, 0u);
  EXPECT_EQ(body_of(empty), "");
}

TEST(MimeForExtension, ReadsTheLowerCasedExtensionOfTheLastComponent) {
  // Only the part after the last slash or backslash counts, and within it only what follows the
  // last dot: "archive.tar.gz" is looked up as gz. A name that merely starts with a dot has no
  // extension. What has no extension, an unknown one or one that is not valid UTF-8 falls back to
  // application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"dir/sub/photo.jpeg", "image/jpeg"},
      {"a\\b\\c.webm", "video/webm"},
      {"notes.MD", "text/markdown; charset=utf-8"},
      {"clip.mkv", "video/x-matroska"},
      {"song.ogg", "audio/ogg"},
      {"data.json", "application/json; charset=utf-8"},
      {"x.avif", "image/avif"},
      // The Kelvin sign lower-cases to k.
      {"clip.m\u212Av", "video/x-matroska"},
      {".png", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"dir.png/", "application/octet-stream"},
      {"dir.png\\x", "application/octet-stream"},
      {"bad.p\xFFng", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mime_for_extension(name), mime);
  }
}

TEST(RangeNumbers, AreDigitsWithOneOptionalPlusWithinSixtyFourBits) {
  EXPECT_EQ(parse_range_number("0"), 0u);
  EXPECT_EQ(parse_range_number("+5"), 5u);
  // The largest 64-bit value is accepted; one more, in the list below, is refused and does not
  // wrap round to 0.
  EXPECT_EQ(parse_range_number("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad :
       {"", "+", "-", "++5", "-5", " 5", "5 ", "1,5", "18446744073709551616", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_range_number(bad));
  }
  // A tab counts as plain header text, while the delete character and bytes outside ASCII do not.
  // A range header that fails this check is answered with the whole content.
  EXPECT_TRUE(is_plain_header_text("bytes=0-\t5"));
  EXPECT_FALSE(is_plain_header_text("bytes=0-5\x7F"));
  EXPECT_FALSE(is_plain_header_text("bytes=0-\xC3\xA9"));
}

// Both ends are inclusive, as in Content-Range: 10 to 19 is ten bytes. Rows with status 200 give 0
// to 999, the whole content.
struct RangeCase {
  std::optional<std::string> range;
  int status;
  std::uint64_t start;  // of the bytes served
  std::uint64_t end;
};

TEST(BuildRangeResponse, ServesOneRangeOrEverythingButNever416) {
  const std::string bytes = digits(1000);
  // The odd rows follow from reading each side of the dash by itself. " 5" is not a number, so
  // "bytes= 5-9" starts at 0 and still ends at 9. "1,5" is not one either, so a list of ranges
  // runs from 0 to the end. In "10-20-30" the third part is ignored. An end past the content is
  // cut to 999, but a start past it, or an end before the start, drops the range and gives status
  // 200.
  const RangeCase cases[] = {
      {std::nullopt, 200, 0, 999},
      {"bytes=0-", 206, 0, 999},
      {"bytes=990-5000", 206, 990, 999},
      {"bytes=10-19", 206, 10, 19},
      {"bytes=+5-+9", 206, 5, 9},
      // The standard suffix form: the last N bytes, all of them when N exceeds the size.
      {"bytes=-500", 206, 500, 999},
      {"bytes=-1", 206, 999, 999},
      {"bytes=-5000", 206, 0, 999},
      {"bytes=-0", 200, 0, 999},
      // What is not a number reads as the start or the end of the content.
      {"bytes=abc", 206, 0, 999},
      {"bytes=-", 206, 0, 999},
      {"bytes=", 206, 0, 999},
      {"bytes=5-x", 206, 5, 999},
      {"bytes=0-1,5-9", 206, 0, 999},
      {"bytes=10-20-30", 206, 10, 20},
      {"bytes= 5-9", 206, 0, 9},
      {"bytes=1000-", 200, 0, 999},
      {"bytes=5-2", 200, 0, 999},
      {"Bytes=0-5", 200, 0, 999},
      {"items=0-5", 200, 0, 999},
      {"bytes", 200, 0, 999},
      {"bytes=0-5\xC3\xA9", 200, 0, 999},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.range.value_or("<none>"));
    AssetResponse response = build_range_response(request_with_range(c.range), "video/mp4", 1000, bytes);
    EXPECT_EQ(response.status, c.status);
    // The one is added because the end is inclusive: "bytes=-1" serves 999 to 999, a single byte.
    const std::uint64_t length = c.end - c.start + 1;
    EXPECT_EQ(response.content_length, length);
    EXPECT_EQ(header_of(response, "content-length"), std::to_string(length));
    EXPECT_EQ(body_of(response), bytes.substr(c.start, length));
    if (c.status == 206) {
      EXPECT_EQ(header_of(response, "content-range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000");
    } else {
      EXPECT_EQ(header_of(response, "content-range"), "<none>");
    }
  }
}

TEST(BuildRangeResponse, ListsItsHeadersInOrder) {
  AssetResponse partial =
      build_range_response(request_with_range("bytes=0-9"), "image/png", 1000, digits(1000));
  EXPECT_EQ(header_names(partial),
            (std::vector<std::string>{"Content-Type", "Content-Range", "Content-Length", "Accept-Ranges",
                                      "Cache-Control", "Access-Control-Allow-Origin",
                                      "Access-Control-Expose-Headers"}));
  EXPECT_EQ(header_of(partial, "content-type"), "image/png");
  EXPECT_EQ(header_of(partial, "access-control-expose-headers"), "Content-Range, Accept-Ranges");
  AssetResponse whole =
      build_range_response(request_with_range(std::nullopt), "image/png", 1000, digits(1000));
  EXPECT_EQ(
      header_names(whole),
      (std::vector<std::string>{"Content-Type", "Content-Length", "Accept-Ranges", "Cache-Control", "Pragma",
                                "Expires", "Access-Control-Allow-Origin", "Access-Control-Expose-Headers"}));
  EXPECT_EQ(header_of(whole, "pragma"), "no-cache");
  EXPECT_EQ(header_of(whole, "expires"), "0");
}

TEST(BuildRangeResponse, AnEmptyContentIsAlwaysAWholeEmptyAnswer) {
  for (std::optional<std::string> range :
       {std::optional<std::string>(), std::optional<std::string>("bytes=0-"),
        std::optional<std::string>("bytes=-5")}) {
    SCOPED_TRACE(range.value_or("<none>"));
    // Content of size 0 has no last byte that a Content-Range could name, so even a well-formed
    // range gets status 200.
    AssetResponse response = build_range_response(request_with_range(range), "image/png", 0, std::string());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_length, 0u);
    EXPECT_EQ(body_of(response), "");
  }
}

TEST(BuildRangeResponse, HeadStatesTheLengthWithoutABody) {
  // A HEAD request needs no bytes from the caller: the 100 comes from the range and the stated
  // size of 1000.
  AssetResponse partial =
      build_range_response(request_with_range("bytes=0-99", "HEAD"), "video/mp4", 1000, std::nullopt);
  EXPECT_EQ(partial.status, 206);
  EXPECT_EQ(partial.content_length, 100u);
  EXPECT_EQ(partial.body, nullptr);
  // Here the bytes are handed over and still no body is attached; the method decides, not whether
  // there is content.
  AssetResponse whole =
      build_range_response(request_with_range(std::nullopt, "HEAD"), "video/mp4", 1000, digits(1000));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header_of(whole, "content-length"), "1000");
  EXPECT_EQ(whole.body, nullptr);
}

TEST(BuildRangeResponse, AMimeTheHttpLayerWouldRefuseIsA500) {
  // The line break would end the Content-Type header and start another one named X, so the answer
  // is refused as a whole.
  AssetResponse partial =
      build_range_response(request_with_range("bytes=0-1"), "text/plain\r\nX: y", 10, digits(10));
  EXPECT_EQ(partial.status, 500);
  EXPECT_EQ(body_of(partial), "Failed to build range response");
  // A single line feed is enough for the refusal. The error text differs from the one above
  // because whole and partial answers each report their own failure.
  AssetResponse whole =
      build_range_response(request_with_range(std::nullopt), "text/plain\n", 10, digits(10));
  EXPECT_EQ(whole.status, 500);
  EXPECT_EQ(body_of(whole), "Failed to build media response");
}

TEST(QueryValues, ReadTheQueryAsFormData) {
  AssetRequest request;
  // Tries many rules at once: empty pairs are skipped, names are decoded before they are compared,
  // so %69d is id, and names are case-sensitive. The first id counts, not the later "second". A
  // plus becomes a space, %2B a plus, and the cut-off %2 stays as it is. A byte that is not valid
  // UTF-8 becomes the replacement character.
  request.query = "&&m=5&%69d=a+b%2Bc%2&ID=caps&id=second&e=%FF";
  EXPECT_EQ(request.query_value("id"), "a b+c%2");
  EXPECT_EQ(request.query_value("ID"), "caps");
  EXPECT_EQ(request.query_value("e"), "\uFFFD");
  EXPECT_EQ(request.query_value("m"), "5");
  EXPECT_FALSE(request.query_value("missing"));
  // A name without an equals sign is present with an empty value, which callers can tell from a
  // name that is not there.
  request.query = "flag&id";
  EXPECT_EQ(request.query_value("flag"), "");
  EXPECT_EQ(request.query_value("id"), "");
}

}  // namespace
}  // namespace lorvane::platform
