// Requests to the asset schemes and their answers, independent of the server carrying them.
#include "platform/asset_http.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "common/text.h"
#include "platform/page_routes.h"

namespace lorvane::platform {
namespace {

// Compares without stopping at the first difference, so the time taken tells nothing about the token.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

class BytesBody final : public BodyStream {
 public:
  explicit BytesBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    std::size_t count = std::min(capacity, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

std::optional<std::string_view> AssetRequest::header(std::string_view name) const {
  for (const HttpHeader& entry : headers) {
    if (text::ascii_equal_ignoring_case(entry.name, name)) return std::string_view(entry.value);
  }
  return std::nullopt;
}

std::optional<std::string> AssetRequest::query_value(std::string_view key) const {
  std::string_view rest(query);
  while (!rest.empty()) {
    std::size_t end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t equals = pair.find('=');
    std::string_view name = pair.substr(0, equals);
    if (name != key) continue;
    std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    std::replace(value.begin(), value.end(), '+', ' ');
    return percent_decode(value);
  }
  return std::nullopt;
}

std::unique_ptr<BodyStream> body_from_bytes(std::string bytes) {
  return std::make_unique<BytesBody>(std::move(bytes));
}

AssetResponse text_response(int status, std::string text) {
  AssetResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  response.content_length = text.size();
  response.body = body_from_bytes(std::move(text));
  return response;
}

std::optional<std::string> asset_scheme_of(std::string_view path, std::string_view token) {
  if (token.empty() || !path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !same_token(path.substr(0, slash), token)) return std::nullopt;
  path.remove_prefix(slash + 1);
  // The scheme is one segment followed by "/" (the query follows it) and nothing else.
  slash = path.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 != path.size()) return std::nullopt;
  return std::string(path.substr(0, slash));
}

std::string make_asset_token() {
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0f];
  }
  return token;
}

}  // namespace lorvane::platform
