// Strict readers of decimal numbers written as text.
#include "metadata/parsers/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/text.h"

namespace lorvane::metadata {
namespace {

// Reads numbers in two stages: a hand-written check settles the grammar, then std::from_chars
// converts the digits. Signs are taken off first and put back at the end, so the conversion sees
// unsigned text. The integer readers give nothing when the value is out of range, while the float
// reader goes on to choose between infinity and zero. White space is not skipped, so callers trim
// first.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Refusing empty text here is what rejects a lone sign, since the callers strip the sign before
// asking. It also rejects a second sign, as in "+-5".
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The decimal exponent of the leading significant digit of a well-formed decimal (digits, optional point,
// optional exponent), or nothing when every digit is zero. It tells an overflow from an underflow.
std::optional<long long> leading_digit_exponent(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  // Without an exponent, e is npos and substr takes the whole number.
  const std::string_view mantissa = number.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    long long value = 0;
    for (char c : digits) {
      // Stops taking digits once the value reaches 10^12, so it stays below 10^13 and a very long
      // exponent cannot overflow long long.
      value = value < 1'000'000'000'000LL ? value * 10 + (c - '0') : value;
    }
    exponent = negative ? -value : value;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    // The power of ten of this digit: in "250" the 2 is at index 0 of 3 integer digits, giving 2;
    // in "0.004" the 4 is at index 4 with 1 integer digit, giving -3.
    const long long position = i < integer_digits ? static_cast<long long>(integer_digits - i - 1)
                                                  : -static_cast<long long>(i - integer_digits);
    return exponent + position;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further: -9223372036854775808 has the magnitude 2^63.
    // Negating in unsigned arithmetic keeps that case free of signed overflow.
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  // A minus sign is left in place and fails the digit check, so even "-0" gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_decimal_f32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (text::ascii_equal_ignoring_case(text, "inf") || text::ascii_equal_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  // The sign of a nan is dropped.
  if (text::ascii_equal_ignoring_case(text, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // Grammar check first: from_chars alone would accept hexadecimal floats and words like "infinite".
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." does not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  float value = 0.0f;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same error and leaves the value untouched,
  // so the size is worked out from the text. "1e39" gives 39 and becomes infinity, "1e-50" gives
  // -50 and becomes zero, and "0.001e42" gives -3 + 42 = 39, again infinity.
  if (error == std::errc::result_out_of_range) {
    const std::optional<long long> exponent = leading_digit_exponent(text);
    value = exponent && *exponent >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace lorvane::metadata
