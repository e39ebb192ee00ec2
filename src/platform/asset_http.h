// Requests to the asset schemes and their answers as the handlers see them, whatever serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lorvane::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One request: the scheme it was made to ("lor-asset", "archive-asset"), its method, the path below the
// scheme ("/" for ".../lor-asset/", "/item/x" for ".../lor-asset/item/x", as sent: not percent-decoded),
// its raw query text and its headers.
struct AssetRequest {
  std::string scheme;
  std::string method;
  std::string path = "/";
  std::string query;
  std::vector<HttpHeader> headers;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The value of the first query pair whose decoded name is `key`, the query read as form data: pairs
  // split at "&" (empty ones skipped), name and value at the first "=" (none: an empty value), both
  // form_decode'd. Nothing when no pair has that name.
  std::optional<std::string> query_value(std::string_view key) const;
};

// One name or value of form data: "+" is a blank, each "%" with two hexadecimal digits that byte (any
// other "%" stays), and bytes that are no UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

// The body of an answer, pulled piece by piece on a thread of the server's while the client takes it.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Fills up to `capacity` bytes; 0 is the end. An error ends the answer early.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// A body held in memory: all of it, or `length` bytes from `offset` (cut to what the bytes hold).
std::unique_ptr<BodyStream> body_from_bytes(std::string bytes);
std::unique_ptr<BodyStream> body_from_bytes(std::string bytes, std::size_t offset, std::size_t length);
// The same over bytes shared with others (a cached blob), which are never copied.
std::unique_ptr<BodyStream> body_from_bytes(std::shared_ptr<const std::string> bytes, std::size_t offset,
                                            std::size_t length);

struct AssetResponse {
  int status = 200;
  // Content-Type among them; the server adds Access-Control-Allow-Origin when the handler did not.
  std::vector<HttpHeader> headers;
  // The answer's length when known; the server never sends more than that, whatever the stream holds.
  std::optional<std::uint64_t> content_length;
  std::unique_ptr<BodyStream> body;
};

// Answers one request, once, from any thread. One dropped unanswered answers 500 itself.
class AssetResponder {
 public:
  virtual ~AssetResponder() = default;
  virtual void respond(AssetResponse response) = 0;
};

// Takes the request and returns at once; the answer follows through the responder from the handler's
// own threads.
using AssetHandler = std::function<void(AssetRequest request, std::shared_ptr<AssetResponder> responder)>;

// Something serving the asset schemes where the web view reaches them; serves while it is held.
class AssetService {
 public:
  virtual ~AssetService() = default;
  // The prefix the page puts before "lor-asset/" and "archive-asset/", ending in "/".
  virtual std::string base_url() const = 0;
};

// Starts serving the named schemes, each by its handler; the program's executables give the assembly the
// one they build on (the loopback server).
using AssetServiceStarter = std::function<Result<std::unique_ptr<AssetService>>(
    std::vector<std::pair<std::string, AssetHandler>> handlers)>;

// What a path below the server's root names, with the per-run token in front: "/TOKEN/lor-asset/" gives
// the scheme "lor-asset" and the path "/", "/TOKEN/lor-asset/item/x" the path "/item/x".
struct AssetTarget {
  std::string scheme;
  std::string path;
};

// Empty for a wrong token, an empty scheme segment or a scheme without its "/".
std::optional<AssetTarget> asset_target_of(std::string_view path, std::string_view token);

// A fresh random token of 32 hexadecimal digits.
std::string make_asset_token();

}  // namespace lorvane::platform
