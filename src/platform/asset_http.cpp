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
  // Must come first, as the loop indexes both texts by the length of a. The early return depends
  // on the length alone, which make_asset_token fixes at 32.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Collects every differing bit: 'a' against 'c' leaves 0x02, and no later match can clear it
    // again.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

class BytesBody final : public BodyStream {
 public:
  // Cuts the range to the bytes held. With 10 bytes, offset 8 and length 5 give 8 to 10, and
  // offset 20 gives an empty body. Comparing the length with what remains avoids an overflow in
  // offset + length.
  BytesBody(std::shared_ptr<const std::string> bytes, std::size_t offset, std::size_t length)
      : bytes_(std::move(bytes)),
        offset_(std::min(offset, bytes_->size())),
        end_(offset_ + std::min(length, bytes_->size() - offset_)) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // At the end the count is 0, which is the stream's end mark, and further reads keep giving 0.
    std::size_t count = std::min(capacity, end_ - offset_);
    std::memcpy(buffer, bytes_->data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  // The declaration order matters: offset_ is computed from bytes_, and end_ from both.
  std::shared_ptr<const std::string> bytes_;
  std::size_t offset_;
  std::size_t end_;
};

}  // namespace

// The view points into this request's header list and is valid only while that stays unchanged.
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
    // Moving on before the pair is examined lets the continues below go straight to the next one.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    if (form_decode(pair.substr(0, equals)) != key) continue;
    // "flag" gives an empty text, which differs from the nothing of an absent name, and "q=a=b"
    // gives "a=b".
    return form_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    // Both digits must be within the text, so the "%" in "100%" or "%4" stays as it is. For "%41"
    // the digits 4 and 1 make 65, the letter A.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += c;
  }
  // Decoded only once all bytes are together, because one character may span several escapes:
  // "%C3%A9" is a single é.
  return text::decode_utf8_lossy(bytes);
}

std::unique_ptr<BodyStream> body_from_bytes(std::string bytes) {
  // Read before the move, since the order in which a call's arguments are evaluated is not fixed.
  const std::size_t size = bytes.size();
  return body_from_bytes(std::move(bytes), 0, size);
}

std::unique_ptr<BodyStream> body_from_bytes(std::string bytes, std::size_t offset, std::size_t length) {
  return body_from_bytes(std::make_shared<const std::string>(std::move(bytes)), offset, length);
}

std::unique_ptr<BodyStream> body_from_bytes(std::shared_ptr<const std::string> bytes, std::size_t offset,
                                            std::size_t length) {
  // BytesBody dereferences the pointer at once, so null becomes an empty body here.
  if (!bytes) bytes = std::make_shared<const std::string>();
  return std::make_unique<BytesBody>(std::move(bytes), offset, length);
}

std::optional<AssetTarget> asset_target_of(std::string_view path, std::string_view token) {
  // An empty token must match nothing; otherwise "//lor-asset/" would pass with its empty first
  // segment.
  if (token.empty() || !path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !same_token(path.substr(0, slash), token)) return std::nullopt;
  path.remove_prefix(slash + 1);
  slash = path.find('/');
  // For "/TOKEN/lor-asset/item/x" the rest is "lor-asset/item/x" and the slash is at 9, which
  // splits it into "lor-asset" and "/item/x".
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  // The scheme's own "/" starts the path below it.
  return AssetTarget{std::string(path.substr(0, slash)), std::string(path.substr(slash))};
}

std::string make_asset_token() {
  std::array<unsigned char, 16> bytes{};
  // A short count is treated like an error: all 16 bytes are then drawn anew from the random
  // device.
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High digit first and always two per byte, so 0x0A becomes "0a" and the length stays at 32.
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0f];
  }
  return token;
}

}  // namespace lorvane::platform
