// Plain-text errors, the MIME table and answers of bytes in memory, shared by both asset schemes.
#include "platform/asset_responses.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace lorvane::platform {
namespace {

// Builds HTTP-style answers for bytes at hand and picks their Content-Type from a name. Three
// overloads of build_range_response form a chain: an owned string becomes a shared one, a shared
// one becomes a source callback, and the last overload reads the Range header and chooses between
// 206 and 200. Both outcomes end in with_body, which calls the source only when a body is wanted
// and turns its error into a 500. There is no mutable shared state, so calls do not depend on one
// another or on their order.
constexpr std::string_view kOctetStream = "application/octet-stream";

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

// Extensions are written in lower case without the dot, because the lookup compares them with a
// lower-cased extension. The views point at string literals, so a returned type stays valid for
// the whole run.
constexpr std::array<MimeEntry, 18> kMimeTable{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
}};

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// What the HTTP layer would refuse in a header value: a control character other than a tab.
bool is_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// Takes a response with its status and headers already set. For HEAD, or with an empty source, the
// length is still recorded but no body is made.
AssetResponse with_body(AssetResponse response, std::uint64_t length, const RangeBodySource& source,
                        std::uint64_t offset, bool head) {
  response.content_length = length;
  if (!head && source) {
    Result<std::unique_ptr<BodyStream>> body = source(offset, length);
    // The half-built 206 or 200 is dropped whole, so none of its range or length headers leak into
    // the error answer.
    if (!body) return text_error_response(500, body.error());
    response.body = std::move(body).value();
  }
  return response;
}

}  // namespace

// The message is copied into the body, so the caller's view need not outlive the call.
AssetResponse text_error_response(int status, std::string_view message) {
  AssetResponse response;
  response.status = status;
  response.headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Content-Type", "text/plain; charset=utf-8"},
      {"Cache-Control", std::string(kNoStoreCacheControl)},
      {"Pragma", "no-cache"},
      {"Expires", "0"},
  };
  response.content_length = message.size();
  response.body = body_from_bytes(std::string(message));
  return response;
}

AssetResponse options_response() {
  AssetResponse response;
  response.status = 204;
  response.headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
      {"Access-Control-Allow-Headers", "*"},
  };
  return response;
}

std::string_view mime_for_extension(std::string_view name) {
  std::size_t separator = name.find_last_of("/\\");
  std::string_view component = separator == std::string_view::npos ? name : name.substr(separator + 1);
  if (component == "..") return kOctetStream;
  std::size_t dot = component.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".png" gets the fallback type,
  // while "a.b/photo.PNG" gives "image/png".
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  std::string_view extension = component.substr(dot + 1);
  if (extension.empty() || !text::is_valid_utf8(extension)) return kOctetStream;
  // Full lower-casing, so that an extension written with a letter such as the Kelvin sign still matches.
  const std::string lowered = is_ascii(extension) ? text::ascii_lower(extension) : text::to_lower(extension);
  for (const MimeEntry& entry : kMimeTable) {
    if (entry.extension == lowered) return entry.mime;
  }
  return kOctetStream;
}

bool is_plain_header_text(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 gives exactly 2^64 - 1 and passes; digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

AssetResponse build_range_response(const AssetRequest& request, std::string_view mime, std::uint64_t total,
                                   std::optional<std::string> bytes) {
  std::shared_ptr<const std::string> shared;
  // Absent bytes leave the pointer null, which stays distinct from a present but empty string.
  if (bytes) shared = std::make_shared<const std::string>(std::move(*bytes));
  return build_range_response(request, mime, total, std::move(shared));
}

AssetResponse build_range_response(const AssetRequest& request, std::string_view mime, std::uint64_t total,
                                   std::shared_ptr<const std::string> bytes) {
  RangeBodySource source;
  if (bytes) {
    // The callback holds its own reference to the string, so the bytes live at least as long as
    // the source does.
    source = [bytes = std::move(bytes)](std::uint64_t offset,
                                        std::uint64_t length) -> Result<std::unique_ptr<BodyStream>> {
      return body_from_bytes(bytes, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    };
  }
  return build_range_response(request, mime, total, source);
}

AssetResponse build_range_response(const AssetRequest& request, std::string_view mime, std::uint64_t total,
                                   const RangeBodySource& source) {
  const bool head = request.method == "HEAD";
  // Without the zero case, total - 1 would wrap to 2^64 - 1. An empty file then fails the start <
  // total test and is answered 200 with length 0.
  const std::uint64_t last = total == 0 ? 0 : total - 1;
  std::optional<std::string_view> range = request.header("Range");
  if (range && is_plain_header_text(*range) && range->size() > 5 && range->starts_with("bytes=")) {
    std::string_view spec = range->substr(6);
    // Pieces after a second '-' are ignored, and a comma is only a character that is not a digit.
    std::size_t dash = spec.find('-');
    std::string_view start_text = spec.substr(0, dash);
    std::optional<std::string_view> end_text;
    if (dash != std::string_view::npos) {
      std::string_view rest = spec.substr(dash + 1);
      end_text = rest.substr(0, rest.find('-'));
    }
    std::optional<std::uint64_t> start_number = parse_range_number(start_text);
    std::optional<std::uint64_t> end_number = end_text ? parse_range_number(*end_text) : std::nullopt;
    // A number that is missing or does not parse takes its default. With total 1000,
    // "bytes=0-99,200-299" yields the end text "99,200", which does not parse, so the range
    // becomes 0 to 999.
    std::uint64_t start = start_number.value_or(0);
    std::uint64_t end = std::min(end_number.value_or(last), last);
    if (start_text.empty() && end_number) {
      // A suffix range names the last N bytes; bytes=-0 names none, which no range can serve.
      if (*end_number == 0) {
        // Puts the start past the last byte, so the check below fails and the full 200 answer
        // follows.
        start = total;
      } else {
        // With total 1000, "bytes=-300" gives 700 to 999; "bytes=-5000" asks for more than there
        // is and starts at 0. The end must be reset because it was first computed from the suffix
        // length.
        start = *end_number < total ? total - *end_number : 0;
        end = last;
      }
    }
    // Reversed ranges such as "bytes=5-2" and starts at or past the total fall through to the 200
    // answer.
    if (start < total && end >= start) {
      if (!is_header_value(mime)) return text_error_response(500, "Failed to build range response");
      // Both ends are inclusive: "bytes=900-5000" of 1000 is clamped to 900-999, which is 100
      // bytes. As end is at most total - 1, the sum cannot overflow.
      const std::uint64_t length = end - start + 1;
      AssetResponse response;
      response.status = 206;
      response.headers = {
          {"Content-Type", std::string(mime)},
          {"Content-Range",
           "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total)},
          {"Content-Length", std::to_string(length)},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", std::string(kNoStoreCacheControl)},
          {"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Expose-Headers", std::string(kExposedRangeHeaders)},
      };
      return with_body(std::move(response), length, source, start, head);
    }
  }
  if (!is_header_value(mime)) return text_error_response(500, "Failed to build media response");
  AssetResponse response;
  response.status = 200;
  response.headers = {
      {"Content-Type", std::string(mime)},
      {"Content-Length", std::to_string(total)},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", std::string(kNoStoreCacheControl)},
      {"Pragma", "no-cache"},
      {"Expires", "0"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", std::string(kExposedRangeHeaders)},
  };
  return with_body(std::move(response), total, source, 0, head);
}

}  // namespace lorvane::platform
