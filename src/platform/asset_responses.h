// The answers both asset schemes share: plain-text errors, the MIME type of a file or entry name, and
// whole or partial answers of bytes held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/asset_http.h"

namespace lorvane::platform {

// Sent with every answer of both schemes but OPTIONS: a changed file gets a new URL, never a stale copy.
inline constexpr std::string_view kNoStoreCacheControl = "no-store, no-cache, must-revalidate";
inline constexpr std::string_view kExposedRangeHeaders = "Content-Range, Accept-Ranges";

// The status with which both schemes refuse a picture they will not hand to the page's decoder (a
// progressive JPEG whose scans cost too much): the media type, as this file is, is not served.
inline constexpr int kRefusedPictureStatus = 415;

// The error answer of both schemes: the status, the message as a plain UTF-8 body.
AssetResponse text_error_response(int status, std::string_view message);

// The answer of both schemes to OPTIONS: 204, no body, any origin, header and the methods they serve.
AssetResponse options_response();

// The Content-Type of a file or entry name by the lower-cased extension of its last component ('/' and
// '\' both separate); "application/octet-stream" for anything the table does not name.
std::string_view mime_for_extension(std::string_view name);

// Whether a header value may be read at all: every byte a tab or visible ASCII (0x20 to 0x7E).
bool is_plain_header_text(std::string_view value);

// One decimal number of a byte range: one or more digits, one leading '+' allowed, at most 2^64 - 1.
std::optional<std::uint64_t> parse_range_number(std::string_view text);

// The answer for bytes held in memory, with at most one range of the request's Range header served: 206
// for a range that fits, 200 with every byte for no usable header or a range that does not (never 416).
// `total` is the size reported and the length of `bytes`; `bytes` is absent only for a HEAD answered
// without reading anything. HEAD gets the same status and headers and no body.
AssetResponse build_range_response(const AssetRequest& request, std::string_view mime, std::uint64_t total,
                                   std::optional<std::string> bytes);
// The same over bytes shared with others (a cached blob): the body reads them where they are, however many
// answers are served from them at once. Null is no bytes.
AssetResponse build_range_response(const AssetRequest& request, std::string_view mime, std::uint64_t total,
                                   std::shared_ptr<const std::string> bytes);

// The body of `length` bytes from `offset` of something too large to hold in memory, made only once the
// answer is known to carry a body; its error is answered 500 with the error's text.
using RangeBodySource =
    std::function<Result<std::unique_ptr<BodyStream>>(std::uint64_t offset, std::uint64_t length)>;
// The same answers (statuses, headers, ranges) with the body made by `source`.
AssetResponse build_range_response(const AssetRequest& request, std::string_view mime, std::uint64_t total,
                                   const RangeBodySource& source);

}  // namespace lorvane::platform
