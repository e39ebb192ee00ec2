// Text helpers: UTF-8 validation and lossy decoding, UTF-16 decoding, ASCII folding, escaping for quoted
// text, and Unicode case, white space and word classes through ICU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lorvane::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of UTF-8 decoding. An invalid sequence decodes to U+FFFD with `length` covering its maximal
// subpart (the longest prefix of a well-formed sequence, at least one byte), the rule of WHATWG and
// Unicode 3.9, so lossy decoding and code point iteration agree on where each replacement goes.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;  // bytes consumed, >= 1 unless at the end
  bool valid;
};

// Decodes the character starting at byte `pos` of `bytes` (pos < bytes.size()).
DecodedChar decode_utf8_at(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with each invalid sequence replaced by U+FFFD (maximal-subpart rule). Valid input is
// returned unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Iterates the code points of a text; invalid bytes read as U+FFFD per maximal subpart.
//   for (char32_t c : CodePoints(s)) ...
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) : text_(text) {}

  class Iterator {
   public:
    Iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { load(); }
    char32_t operator*() const { return current_.code_point; }
    std::size_t offset() const { return pos_; }  // byte offset of the current character
    std::size_t length() const { return current_.length; }
    Iterator& operator++() {
      pos_ += current_.length;
      load();
      return *this;
    }
    bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

   private:
    void load() { current_ = pos_ < text_.size() ? decode_utf8_at(text_, pos_) : DecodedChar{0, 0, true}; }
    std::string_view text_;
    std::size_t pos_;
    DecodedChar current_{};
  };

  Iterator begin() const { return Iterator(text_, 0); }
  Iterator end() const { return Iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

// Number of characters (code points; invalid bytes counted as their replacements).
std::size_t count_code_points(std::string_view text);

// UTF-16 code units to UTF-8; a high surrogate followed by a low one forms one character, any unpaired
// surrogate becomes U+FFFD and decoding goes on with the next unit.
std::string decode_utf16_lossy(std::u16string_view units);

// Bytes read as 16-bit units (big-endian when the flag is set, else little-endian; an odd last byte is
// ignored), then decoded as above.
std::string decode_utf16_lossy(std::string_view bytes, bool big_endian);

// As above, but an unpaired surrogate fails with "invalid utf-16: lone surrogate found".
Result<std::string> decode_utf16(std::u16string_view units);
Result<std::string> decode_utf16(std::string_view bytes, bool big_endian);

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string to_utf16(std::string_view text);

// Full Unicode lower-casing, independent of language (ICU root locale): SpecialCasing's unconditional
// mappings (U+0130 becomes "i" + U+0307) and the Final_Sigma rule apply. Invalid UTF-8 is read lossily.
std::string to_lower(std::string_view text);

// Lower-cases one character by itself, without context: its full lower-case mapping, which may be several
// characters; a capital sigma always becomes U+03C3.
void append_lower_char(std::string& out, char32_t code_point);

// ASCII A-Z lower-cased, every other byte unchanged: the folding of names compared without regard to
// case (extensions, header and host names, keywords), never of what people write.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
// Whether the two are equal once both are ASCII-lower-cased.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// How append_escaped writes the bytes that cannot stand for themselves between quotation marks.
enum class Escapes : std::uint8_t {
  // JSON strings: \" \\ \b \f \n \r \t, the other control characters as \u00XX; every other byte as it is.
  kJson,
  // The JSON reader's messages: \" \\ \n \r \t \0, the other control characters and DEL as \u{X}
  // (lower-case hex, no leading zero); every other byte as it is.
  kMessage,
  // Previews of raw bytes: \" \\ \n \r \t, the other control characters, DEL and each byte of an
  // invalid UTF-8 sequence (maximal-subpart rule) as \xHH; valid characters as they are.
  kBytes,
};

// Appends the text escaped in the given form, without the quotation marks around it.
void append_escaped(std::string& out, std::string_view text, Escapes form);

// Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without Unicode white space at its start, its end, or both.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The `\w` class: Alphabetic, Mark, Decimal_Number, Connector_Punctuation or Join_Control.
bool is_word_char(char32_t code_point);

}  // namespace lorvane::text
