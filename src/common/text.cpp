// UTF-8 and UTF-16 decoding and the ICU-backed Unicode case, white space and word classes.
#include "common/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstring>

namespace lorvane::text {
namespace {

// The top two bits 10 mark a continuation byte, 0x80 to 0xBF.
constexpr bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool is_ascii(std::string_view bytes) {
  for (unsigned char byte : bytes) {
    if (byte >= 0x80) return false;
  }
  return true;
}

// Lower-cases valid, non-ASCII UTF-8 into out (appending), in the root locale: no language's special
// rules, SpecialCasing's unconditional mappings and Final_Sigma. The static ICU call keeps no state.
void append_lower_icu(std::string& out, std::string_view valid) {
  // The sink may have appended part of the result before ICU reports a failure. The old length
  // lets that part be cut off without touching what the caller already had in out.
  std::size_t start = out.size();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects the root locale, 0 the default options, and the null pointer
  // says that no record of the edits is wanted.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) {
    // ICU without its case data: keep the text with the ASCII mapping rather than lose it.
    out.resize(start);
    for (char c : valid) out.push_back(ascii_lower(c));
  }
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Whether a byte stands for itself in the form; in kBytes, bytes from 0x80 up are looked at as UTF-8.
template <Escapes kForm>
constexpr bool stands_for_itself(unsigned char c) {
  // These are escaped in every form; the forms differ only from 0x7F up. DEL stays raw in kJson
  // alone. In kBytes a byte from 0x80 up answers false here so that append_escaped_as gets to
  // decode it.
  if (c < 0x20 || c == '"' || c == '\\') return false;
  if constexpr (kForm == Escapes::kJson) return true;
  if constexpr (kForm == Escapes::kMessage) return c != 0x7F;
  return c < 0x7F;
}

void append_hex_pair(std::string& out, unsigned char c) {
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 0xF]);
}

void append_hex_escape(std::string& out, unsigned char c) {
  out += "\\x";
  append_hex_pair(out, c);
}

// The escape of one ASCII byte that does not stand for itself.
template <Escapes kForm>
void append_escape(std::string& out, unsigned char c) {
  // These five escapes are the same in every form, so they are settled before the forms part ways.
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if constexpr (kForm == Escapes::kJson) {
    if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00";
      append_hex_pair(out, c);
    }
  } else if constexpr (kForm == Escapes::kMessage) {
    if (c == 0) {
      out += "\\0";
    } else {
      out += "\\u{";
      if (c >= 0x10) out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0xF]);
      out.push_back('}');
    }
  } else {
    append_hex_escape(out, c);
  }
}

// Copies runs of bytes that stand for themselves whole; this is the JSON writer's inner loop.
template <Escapes kForm>
void append_escaped_as(std::string& out, std::string_view text) {
  // The bytes from run up to pos are accepted but not yet copied. For a"b, the quote at 1 flushes
  // a, its escape follows and run becomes 2; the append after the loop then copies b.
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (stands_for_itself<kForm>(c)) {
      ++pos;
      continue;
    }
    if constexpr (kForm == Escapes::kBytes) {
      if (c >= 0x80) {
        const DecodedChar d = decode_utf8_at(text, pos);
        if (d.valid) {
          // A valid character joins the pending run: pos moves past it whole while run stays where
          // it is.
          pos += d.length;
          continue;
        }
        // The pending run must go out before the escapes to keep the order. For the bytes E2 82
        // 41, the first two form one invalid sequence and become \xe2\x82, and a new run starts at
        // 41.
        out.append(text.data() + run, pos - run);
        for (std::size_t i = 0; i < d.length; ++i)
          append_hex_escape(out, static_cast<unsigned char>(text[pos + i]));
        pos += d.length;
        run = pos;
        continue;
      }
    }
    out.append(text.data() + run, pos - run);
    append_escape<kForm>(out, c);
    run = ++pos;
  }
  out.append(text.data() + run, pos - run);
}

// unit_at(i) gives the unit at index i, which lets 16-bit views and raw byte pairs share this
// loop. With lossy set the error return is never reached, and the lossy callers rely on that when
// they take value() unchecked.
template <typename NextUnit>
Result<std::string> decode_utf16_units(std::size_t count, NextUnit unit_at, bool lossy) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t unit = unit_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(out, unit);
      continue;
    }
    // The bound on i + 1 comes first, so a high surrogate in last place never reads past the end.
    if (unit <= 0xDBFF && i + 1 < count) {
      char32_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a low surrogate with no high one before it, and by a high one that is last or
    // followed by something else. Only this unit is used up; the next one is decoded in its own
    // right.
    if (!lossy) return make_error("invalid utf-16: lone surrogate found");
    append_utf8(out, kReplacementChar);
  }
  return out;
}

Result<std::string> decode_utf16_bytes(std::string_view bytes, bool big_endian, bool lossy) {
  auto unit_at = [&](std::size_t i) -> char32_t {
    // Going through unsigned char keeps a byte from 0x80 up from being sign-extended into the
    // upper bits of the unit.
    auto first = static_cast<unsigned char>(bytes[2 * i]);
    auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (char32_t{first} << 8) | second : (char32_t{second} << 8) | first;
  };
  return decode_utf16_units(bytes.size() / 2, unit_at, lossy);
}

}  // namespace

// The lead byte fixes how many bytes must follow and the range allowed for the second; each
// following byte then adds six bits. E2 82 AC goes 0x2, 0x82, 0x20AC.
DecodedChar decode_utf8_at(std::string_view bytes, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
  std::size_t avail = bytes.size() - pos;
  unsigned char lead = s[0];
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  char32_t value;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. They fall to the
  // last branch with stray continuation bytes and F5 to FF, each one an invalid sequence of length
  // 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacementChar, 1, false};
  }

  // The maximal subpart ends at the first byte that cannot continue the sequence.
  for (std::size_t i = 1; i <= need; ++i) {
    // The text ends inside the sequence, so the i bytes that were there form one invalid sequence.
    if (i >= avail) return {kReplacementChar, i, false};
    unsigned char byte = s[i];
    // Checking the narrowed range on the second byte rejects a bad sequence at once. ED A0 80
    // fails at A0 with length 1, and A0 and 80 are then decoded separately, giving three
    // replacements.
    bool fits = i == 1 ? (byte >= second_min && byte <= second_max) : is_continuation(byte);
    // The byte that does not fit is not counted in the length, so the caller's next step starts on
    // it and a valid character there is not lost.
    if (!fits) return {kReplacementChar, i, false};
    value = (value << 6) | (byte & 0x3F);
  }
  return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  std::size_t size = bytes.size();
  while (pos < size) {
    // Skip ASCII eight bytes at a time: most paths and metadata texts are mostly ASCII.
    while (pos + 8 <= size) {
      std::uint64_t chunk;
      std::memcpy(&chunk, bytes.data() + pos, 8);
      // A set top bit means some byte of the eight is not ASCII, but not which one. The single
      // steps below walk up to it, and also cover a tail shorter than eight bytes.
      if ((chunk & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    if (pos >= size) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    DecodedChar decoded = decode_utf8_at(bytes, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The extra room is a guess, not a bound: U+FFFD takes three bytes and may replace a single one,
  // so the string can still grow.
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    DecodedChar decoded = decode_utf8_at(bytes, pos);
    if (decoded.valid) {
      out.append(bytes.data() + pos, decoded.length);
    } else {
      append_utf8(out, kReplacementChar);
    }
    pos += decoded.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replacing the value before its size is chosen makes the output valid UTF-8 for any input.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // The lead byte takes the bits above the low six. U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29
    // = A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    pos += byte < 0x80 ? 1 : decode_utf8_at(text, pos).length;
    ++count;
  }
  return count;
}

std::string decode_utf16_lossy(std::u16string_view units) {
  return decode_utf16_units(
             units.size(), [&](std::size_t i) { return char32_t{units[i]}; }, true)
      .value();
}

std::string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  return decode_utf16_bytes(bytes, big_endian, true).value();
}

Result<std::string> decode_utf16(std::u16string_view units) {
  return decode_utf16_units(
      units.size(), [&](std::size_t i) { return char32_t{units[i]}; }, false);
}

Result<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  return decode_utf16_bytes(bytes, big_endian, false);
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no character needs more UTF-16 units than it had bytes, and four bytes
  // become two units.
  out.reserve(text.size());
  for (char32_t cp : CodePoints(text)) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // The reverse of the pairing in decode_utf16_units: 0x1F600 leaves 0xF600, whose upper ten
      // bits 0x3D give D83D and lower ten 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string out;
  if (is_valid_utf8(text)) {
    append_lower_icu(out, text);
  } else {
    // append_lower_icu expects valid UTF-8, so the text is repaired first.
    append_lower_icu(out, decode_utf8_lossy(text));
  }
  return out;
}

void append_lower_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(cp)));
    return;
  }
  // Alone, a character has no context: the Final_Sigma condition cannot hold, so a capital sigma maps to
  // the small sigma, as it should here.
  std::string one;
  append_utf8(one, cp);
  append_lower_icu(out, one);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so different sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text, Escapes form) {
  // The form is chosen once here; the loop is compiled separately for each form and does not test
  // it per byte.
  switch (form) {
    case Escapes::kJson:
      append_escaped_as<Escapes::kJson>(out, text);
      break;
    case Escapes::kMessage:
      append_escaped_as<Escapes::kMessage>(out, text);
      break;
    case Escapes::kBytes:
      append_escaped_as<Escapes::kBytes>(out, text);
      break;
  }
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

std::string_view trim_start(std::string_view text) {
  for (auto it = CodePoints(text).begin(), end = CodePoints(text).end(); it != end; ++it) {
    // Invalid bytes read as U+FFFD, which is not white space, so they stop the trimming and stay
    // in the text.
    if (!is_white_space(*it)) return text.substr(it.offset());
  }
  return text.substr(text.size());
}

// Walks back from the end, so that a long text costs only its trailing white space. A character starts at
// the last byte that is not a continuation byte; when the bytes from there do not decode to exactly the
// rest, the last byte is an invalid unit, which is never white space.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Cutting the view at end keeps the decoder from seeing bytes already trimmed.
    const DecodedChar d = decode_utf8_at(text.substr(0, end), start);
    // For a followed by E2 80 83 (U+2003), start steps back from 3 to 1 and 1 + 3 equals end, so
    // the space goes. For a followed by a lone 80, start reaches 0 but 0 + 1 is not 2, so trimming
    // stops.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  }
  auto c = static_cast<UChar32>(cp);
  // Letters are accepted here, so the switch below only has to add marks, decimal digits and
  // connector punctuation.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

}  // namespace lorvane::text
