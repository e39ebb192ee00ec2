// The natural comparator and its sort keys, on raw bytes without allocation.
#include "common/natural_order.h"

#include <array>
#include <cstdint>

namespace lorvane::text {
namespace {

constexpr bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters pass unchanged.
constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c;
}

std::size_t digit_run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_digit(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

// A run made only of zeros gives `end`, so zero counts as having no significant digits.
std::size_t skip_zeros(std::string_view text, std::size_t from, std::size_t end) {
  while (from < end && text[from] == '0') ++from;
  return from;
}

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (is_digit(x) && is_digit(y)) {
      const std::size_t i2 = digit_run_end(a, i);
      const std::size_t j2 = digit_run_end(b, j);
      const std::size_t si = skip_zeros(a, i, i2);
      const std::size_t sj = skip_zeros(b, j, j2);
      const std::size_t significant_a = i2 - si;
      const std::size_t significant_b = j2 - sj;
      // Without leading zeros the longer run is the larger number: 9 comes before 10. Nothing is
      // converted to an integer, so runs of any length compare without overflow.
      if (significant_a != significant_b) return significant_a < significant_b ? -1 : 1;
      // Digit runs are short: a loop beats a call.
      for (std::size_t k = 0; k < significant_a; ++k) {
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      }
      // Equal numbers with different zero padding are decided at once, before the text after them:
      // 7 sorts before 07.
      if (i2 - i != j2 - j) return i2 - i < j2 - j ? -1 : 1;
      i = i2;
      j = j2;
      continue;
    }
    const unsigned char fx = fold(x);
    const unsigned char fy = fold(y);
    if (fx != fy) return fx < fy ? -1 : 1;
    ++i;
    ++j;
  }
  const std::size_t rest_a = a.size() - i;
  const std::size_t rest_b = b.size() - j;
  // Zero means equal apart from ASCII case, not identical bytes.
  if (rest_a == rest_b) return 0;
  return rest_a < rest_b ? -1 : 1;
}

// Keys compare as two words, first word first. Where they differ, they order names as
// natural_compare does; equal keys decide nothing, since the form is cut at 16 bytes, and need the
// full comparison.
std::array<std::uint64_t, 2> natural_key(std::string_view name) {
  constexpr std::size_t kSize = 16;
  std::array<unsigned char, kSize> form{};
  std::size_t at = 0;
  auto put = [&](unsigned char byte) {
    if (at < kSize) form[at++] = byte;
  };
  std::size_t i = 0;
  while (i < name.size() && at < kSize) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!is_digit(c)) {
      put(fold(c));
      ++i;
      continue;
    }
    const std::size_t end = digit_run_end(name, i);
    const std::size_t significant = skip_zeros(name, i, end);
    const std::size_t digits = end - significant;
    const std::size_t zeros = significant - i;
    // Any byte from "0" to "9" orders a digit run against other bytes as natural_compare does.
    put('0');
    // The count has one byte, so 0xFF stands for 255 or more and the form ends there, leaving such
    // runs to the full comparison.
    if (digits >= 0xFF) {
      put(0xFF);
      break;
    }
    // The count goes before the digits so that 9 (count 1) sorts below 10 (count 2).
    put(static_cast<unsigned char>(digits));
    for (std::size_t d = significant; d < end; ++d) put(static_cast<unsigned char>(name[d]));
    if (zeros >= 0xFF) {
      put(0xFF);
      break;
    }
    // The zeros follow the digits because they only break ties between equal numbers.
    put(static_cast<unsigned char>(zeros));
    i = end;
  }
  std::array<std::uint64_t, 2> key{};
  // Packs the earliest byte highest, so integer comparison follows byte order.
  for (std::size_t b = 0; b < kSize; ++b) key[b / 8] = (key[b / 8] << 8) | form[b];
  return key;
}

}  // namespace lorvane::text
