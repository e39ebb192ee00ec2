// Requests to the asset schemes and their answers as the handlers see them, whatever serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One request: the scheme it was made to ("lor-asset", "archive-asset"), its method, its raw query
// text and its headers.
struct AssetRequest {
  std::string scheme;
  std::string method;
  std::string query;
  std::vector<HttpHeader> headers;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first query value of that key, percent-decoded with "+" as a blank; empty when absent or malformed.
  std::optional<std::string> query_value(std::string_view key) const;
};

// The body of an answer, pulled piece by piece on a thread of the server's while the client takes it.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Fills up to `capacity` bytes; 0 is the end. An error ends the answer early.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// A body held in memory.
std::unique_ptr<BodyStream> body_from_bytes(std::string bytes);

struct AssetResponse {
  int status = 200;
  // Content-Type among them; the server adds Access-Control-Allow-Origin when the handler did not.
  std::vector<HttpHeader> headers;
  // The answer's length when known; the server never sends more than that, whatever the stream holds.
  std::optional<std::uint64_t> content_length;
  std::unique_ptr<BodyStream> body;
};

// A plain-text answer with its status.
AssetResponse text_response(int status, std::string text);

// Answers one request, once, from any thread. One dropped unanswered answers 500 itself.
class AssetResponder {
 public:
  virtual ~AssetResponder() = default;
  virtual void respond(AssetResponse response) = 0;
};

// Takes the request and returns at once; the answer follows through the responder from the handler's
// own threads.
using AssetHandler = std::function<void(AssetRequest request, std::shared_ptr<AssetResponder> responder)>;

// The scheme a path below the server's root names, with the per-run token in front:
// "/TOKEN/lor-asset/" gives "lor-asset". Empty for a wrong token or any other shape.
std::optional<std::string> asset_scheme_of(std::string_view path, std::string_view token);

// A fresh random token of 32 hexadecimal digits.
std::string make_asset_token();

}  // namespace lorvane::platform
