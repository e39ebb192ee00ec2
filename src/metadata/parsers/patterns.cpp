// Hand-written matchers of the parsers' fixed patterns (key and brace, settings pairs).
#include "metadata/parsers/patterns.h"

#include "common/text.h"

namespace lorvane::metadata {
namespace {

// Byte offset after the run of Unicode white space that starts at `pos` (never beyond `end`).
std::size_t skip_white_space(std::string_view text, std::size_t pos, std::size_t end) {
  while (pos < end) {
    const text::DecodedChar c = text::decode_utf8_at(text, pos);
    if (!text::is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return pos;
}

// Matches one lower-case ASCII key letter at `pos` without regard to case; returns the bytes consumed, 0 for
// no match. Simple case folding pairs k with the Kelvin sign and s with the long s, as a Unicode
// case-insensitive pattern would.
std::size_t match_folded_letter(std::string_view text, std::size_t pos, char letter) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    return text::ascii_lower(static_cast<char>(b)) == letter ? 1 : 0;
  }
  if (letter == 'k' || letter == 's') {
    const text::DecodedChar c = text::decode_utf8_at(text, pos);
    if ((letter == 'k' && c.code_point == 0x212A) || (letter == 's' && c.code_point == 0x017F))
      return c.length;
  }
  return 0;
}

}  // namespace

std::optional<PatternMatch> KeyBracePattern::find(std::string_view text, std::size_t from) const {
  const std::size_t size = text.size();
  for (std::size_t start = from; start < size; ++start) {
    std::size_t pos = start;
    if (text[pos] == '"') ++pos;
    bool key_matched = true;
    for (char letter : key_) {
      const std::size_t used = pos < size ? match_folded_letter(text, pos, letter) : 0;
      if (used == 0) {
        key_matched = false;
        break;
      }
      pos += used;
    }
    if (!key_matched) continue;
    if (pos < size && text[pos] == '"') ++pos;
    pos = skip_white_space(text, pos, size);
    if (pos >= size || text[pos] != ':') continue;
    pos = skip_white_space(text, pos + 1, size);
    if (pos >= size || text[pos] != '{') continue;
    return PatternMatch{start, pos + 1, {}, {}};
  }
  return std::nullopt;
}

std::optional<PatternMatch> SettingPairPattern::find(std::string_view text, std::size_t from) const {
  const std::size_t size = text.size();
  std::size_t pos = from;
  while (pos < size) {
    const text::DecodedChar first = text::decode_utf8_at(text, pos);
    if (!text::is_word_char(first.code_point)) {
      pos += first.length;
      continue;
    }
    // Every start inside one run of [\w\s] reaches the same end of the run, so a failed run is skipped as a
    // whole; that keeps the search linear.
    const std::size_t key_begin = pos;
    std::size_t key_end = pos + first.length;
    while (key_end < size) {
      const text::DecodedChar c = text::decode_utf8_at(text, key_end);
      if (!text::is_word_char(c.code_point) && !text::is_white_space(c.code_point)) break;
      key_end += c.length;
    }
    if (key_end >= size || text[key_end] != ':') {
      pos = key_end;
      continue;
    }
    const std::size_t value_begin = key_end + 1;
    std::size_t value_end = text.find(',', value_begin);
    if (value_end == std::string_view::npos) value_end = size;
    if (value_end == value_begin) {
      pos = value_begin;
      continue;
    }
    // \s* takes the leading white space; when nothing else is left it gives back the last character, so
    // that [^,]+ still holds one.
    std::size_t group_begin = value_begin;
    while (group_begin < value_end) {
      const text::DecodedChar c = text::decode_utf8_at(text, group_begin);
      if (!text::is_white_space(c.code_point)) break;
      if (group_begin + c.length >= value_end) break;
      group_begin += c.length;
    }
    return PatternMatch{key_begin, value_end, text.substr(key_begin, key_end - key_begin),
                        text.substr(group_begin, value_end - group_begin)};
  }
  return std::nullopt;
}

}  // namespace lorvane::metadata
