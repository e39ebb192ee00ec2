// Decodings without a declared encoding: UTF-8, UTF-16 after its mark, and Shift_JIS by the WHATWG decoder.
//
// The WHATWG decoder's two-byte table (index jis0208) is the one Windows code page 932 has, and glibc's
// iconv "CP932" holds it: the table is read from iconv once, pair by pair, and the decoder itself walks
// the bytes as the Encoding Standard does. Where iconv and the standard part (single bytes such as 0x80,
// which the standard reads as U+0080, and 0xA0 or 0xFD to 0xFF, which it refuses), the walk decides,
// since iconv is never asked about a single byte.
#include "common/text_encodings.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "common/text.h"

namespace lorvane::text {
namespace {

constexpr std::size_t kLeadCount = 60;    // 0x81 to 0x9F and 0xE0 to 0xFC
constexpr std::size_t kTrailCount = 188;  // 0x40 to 0x7E and 0x80 to 0xFC
constexpr std::size_t kPointerCount = kLeadCount * kTrailCount;
// Pointers of the user-defined area (lead bytes 0xF0 to 0xF9) map to the private use area by rule.
constexpr std::size_t kPrivateUseFirst = 8836;
constexpr std::size_t kPrivateUseLast = 10715;

bool is_lead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool is_trail(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

std::size_t pointer_of(unsigned char lead, unsigned char trail) {
  const std::size_t lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
  const std::size_t trail_offset = trail < 0x7F ? 0x40 : 0x41;
  return (lead - lead_offset) * kTrailCount + trail - trail_offset;
}

// Code points by pointer; 0 where the pair decodes to nothing.
using PairTable = std::array<char16_t, kPointerCount>;

PairTable read_pair_table() {
  PairTable table{};
  iconv_t converter = ::iconv_open("UTF-32LE", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return table;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!is_lead(static_cast<unsigned char>(lead))) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (!is_trail(static_cast<unsigned char>(trail))) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[16];
      char* in_at = in;
      char* out_at = out;
      std::size_t in_left = sizeof in;
      std::size_t out_left = sizeof out;
      ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
      const std::size_t converted = ::iconv(converter, &in_at, &in_left, &out_at, &out_left);
      if (converted == static_cast<std::size_t>(-1) || in_left != 0 || out_at - out != 4) continue;
      std::uint32_t code_point = 0;
      std::memcpy(&code_point, out, sizeof code_point);
      if (code_point == 0 || code_point > 0xFFFF) continue;
      table[pointer_of(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail))] =
          static_cast<char16_t>(code_point);
    }
  }
  ::iconv_close(converter);
  return table;
}

const PairTable& pair_table() {
  static const PairTable* table = new PairTable(read_pair_table());
  return *table;
}

// The bytes as UTF-16 without any further mark handling; nothing for an odd length or a lone surrogate.
std::optional<std::string> decode_utf16_strict(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  Result<std::string> decoded = decode_utf16(bytes, big_endian);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace

std::optional<std::string> decode_shift_jis(std::string_view bytes) {
  const PairTable& table = pair_table();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte <= 0x80) {
      append_utf8(out, byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      append_utf8(out, 0xFF61 + (byte - 0xA1));
    } else if (is_lead(byte)) {
      if (i + 1 >= bytes.size()) return std::nullopt;
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      if (!is_trail(trail)) return std::nullopt;
      const std::size_t pointer = pointer_of(byte, trail);
      char32_t code_point = 0;
      if (pointer >= kPrivateUseFirst && pointer <= kPrivateUseLast) {
        code_point = 0xE000 + static_cast<char32_t>(pointer - kPrivateUseFirst);
      } else {
        code_point = table[pointer];
      }
      if (code_point == 0) return std::nullopt;
      append_utf8(out, code_point);
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> decode_marked_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_strict(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16_strict(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16_strict(bytes.substr(2), true);
  return decode_shift_jis(bytes);
}

}  // namespace lorvane::text
