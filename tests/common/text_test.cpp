// Tests of the UTF-8 / UTF-16 decoders, ASCII folding, the escaper and the Unicode case, white space and
// word classes.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lorvane::text {
namespace {

// U+FFFD, the replacement character, in UTF-8. The expected strings spell it through this name,
// and the UTF-16 test also searches for it to tell which inputs the strict decoder must refuse.
const std::string kFffd = "\xEF\xBF\xBD";

// One input and its lossy decoding. Where both are the same text, the input is also expected to
// pass as valid UTF-8.
struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A replacement covers the longest run that could still begin a valid sequence. F0 90 80 before
// "W" is such a run, so it gives one. C0 can start nothing, E0 needs A0 to BF next, ED needs 80 to
// 9F and F4 needs 80 to 8F, so in those cases every byte is replaced by itself. In Unicode's
// example F1 80 80, E1 80 and C2 give one each.
TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  const std::vector<LossyCase> cases = {
      {"valid text unchanged", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"truncated four-byte sequence is one replacement", "Hello \xF0\x90\x80World",
       "Hello " + kFffd + "World"},
      {"overlong two-byte lead and its continuation", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte form", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"lead bytes that never start a sequence", "\xF5\xFF", kFffd + kFffd},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"truncated sequence at the end", "ab\xE1\x80", "ab" + kFffd},
      {"Unicode's own example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
      {"largest scalar value is valid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
    // Lossy decoding leaves a text unchanged exactly when it is valid, so the expected validity
    // needs no field of its own.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8Lossy, FindsInvalidByteBehindLongAsciiRun) {
  // The validator skips ASCII in 8-byte strides; an invalid byte at every offset of a stride must be seen.
  for (std::size_t at = 0; at < 24; ++at) {
    // 24 bytes are three strides, so the bad byte visits each offset of a first, a middle and a
    // last stride.
    std::string text(24, 'x');
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    // The single bad byte becomes one character, which leaves 23 letters and one replacement.
    EXPECT_EQ(count_code_points(decode_utf8_lossy(text)), 24u) << at;
  }
}

// Offsets count bytes of the source, not of the decoded text: "a" at 0, the two-byte U+00E9 at 1,
// the invalid FF at 3 and the four-byte character at 4. The invalid byte advances by one although
// its replacement would take three bytes in UTF-8.
TEST(CodePoints, IteratesCharactersWithOffsets) {
  std::string text = "a\xC3\xA9\xFF\xF0\x9F\x98\x80";
  std::vector<char32_t> seen;
  std::vector<std::size_t> offsets;
  // begin() and end() come from separate temporary views, so an iterator must stay usable after
  // its view is gone, and iterators of two views over the same text must compare by position.
  for (auto it = CodePoints(text).begin(); it != CodePoints(text).end(); ++it) {
    seen.push_back(*it);
    offsets.push_back(it.offset());
  }
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00E9', kReplacementChar, U'\U0001F600'}));
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(count_code_points(text), 4u);
}

TEST(AppendUtf8, EncodesEveryLengthAndRefusesNonScalars) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u65E5', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  std::string bad;
  // The first surrogate and the first value past U+10FFFF. Each must leave a replacement character
  // rather than nothing or malformed bytes.
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, kFffd + kFffd);
}

// A high surrogate followed by a low one forms a character: D83D DE00 is 0x10000 + 0x3D * 0x400 +
// 0x200 = U+1F600. After D800 the unit D83D must be looked at again as a possible start, or the
// pair behind it would be lost.
TEST(Utf16, DecodesPairsAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"plain", u"A\u65E5", "A\xE6\x97\xA5"},
      {"pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high then letter", std::u16string{0xD800, u'B'}, kFffd + "B"},
      {"lone low", std::u16string{u'A', 0xDC00}, "A" + kFffd},
      {"high at the end", std::u16string{u'A', 0xDBFF}, "A" + kFffd},
      {"two highs then a low: one replacement and one pair", std::u16string{0xD800, 0xD83D, 0xDE00},
       kFffd + "\xF0\x9F\x98\x80"},
      {"reversed pair", std::u16string{0xDE00, 0xD83D}, kFffd + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf16_lossy(c.units), c.lossy) << c.name;
    Result<std::string> strict = decode_utf16(c.units);
    // The strict result is derived from the lossy text: a replacement in it means the strict
    // decoder must fail. A case with a genuine U+FFFD in its input would therefore be judged
    // wrongly here.
    if (c.lossy.find(kFffd) == std::string::npos) {
      ASSERT_TRUE(strict.ok()) << c.name;
      EXPECT_EQ(*strict, c.lossy) << c.name;
    } else {
      ASSERT_FALSE(strict.ok()) << c.name;
      EXPECT_EQ(strict.error(), "invalid utf-16: lone surrogate found");
    }
  }
}

// The second argument is true for big-endian bytes. The lengths are given explicitly because the
// literals contain NUL bytes, at which a plain conversion would stop.
TEST(Utf16, ReadsBytesInEitherOrderAndIgnoresAnOddLastByte) {
  EXPECT_EQ(decode_utf16_lossy(std::string("\x41\x00\x00\xD8\x42\x00", 6), false), "A" + kFffd + "B");
  EXPECT_EQ(decode_utf16_lossy(std::string("\x00\x41\x65\xE5\x00", 5), true), "A\xE6\x97\xA5");
  EXPECT_EQ(decode_utf16_lossy(std::string("\x3D\xD8\x00\xDE", 4), false), "\xF0\x9F\x98\x80");
  // One byte makes no complete unit, so the result is empty, not a replacement.
  EXPECT_EQ(decode_utf16_lossy(std::string("\x41", 1), false), "");
  Result<std::string> strict = decode_utf16(std::string("\x00\xD8", 2), false);
  EXPECT_FALSE(strict.ok());
  EXPECT_EQ(to_utf16("A\xF0\x9F\x98\x80"), (std::u16string{u'A', 0xD83D, 0xDE00}));
}

TEST(ToLower, FullUnicodeMappingIndependentOfLanguage) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Sigma depends on its neighbours: it becomes U+03C2 (CF 82) after a letter with no letter
  // following, as before the full stop, and U+03C3 (CF 83) otherwise.
  const std::vector<Case> cases = {
      {"ASCII", "C:/Photos/Cat.PNG", "c:/photos/cat.png"},
      {"umlauts", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"dotted capital I lengthens by one character", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"dotless i untouched, capital I is plain i", "I\xC4\xB1", "i\xC4\xB1"},
      {"final sigma after a Greek word", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"sigma standing alone", "a \xCE\xA3 b", "a \xCF\x83 b"},
      {"sigma inside a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      {"final sigma before a full stop", "\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"full-width letters", "\xEF\xBC\xA1", "\xEF\xBD\x81"},
      {"Japanese unchanged", "\xE3\x83\x8D\xE3\x82\xAC", "\xE3\x83\x8D\xE3\x82\xAC"},
      {"invalid bytes read lossily", "A\xFF", "a" + kFffd},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.name;
}

TEST(ToLower, LongTextThatGrows) {
  // U+0130 and U+023A each grow from 2 to 3 bytes when lower-cased.
  std::string input;
  std::string expected;
  // Each round adds 4 bytes of input and 6 of output, 4000 against 6000 in the end, so a result
  // buffer of the input's size would be too small.
  for (int i = 0; i < 1000; ++i) {
    input += "\xC4\xB0\xC8\xBA";          // U+0130, U+023A
    expected += "i\xCC\x87\xE2\xB1\xA5";  // i + U+0307, U+2C65
  }
  EXPECT_EQ(to_lower(input), expected);
}

TEST(AppendLowerChar, MapsOneCharacterWithoutContext) {
  std::string out;
  // Sigma gives CF 83 even though out already ends in a letter and its mark: the text appended so
  // far must not influence the mapping. U+0130 still yields two characters.
  for (char32_t cp : {U'A', U'\u0130', U'\u03A3', U'\u00C4', U'\u3042'}) append_lower_char(out, cp);
  EXPECT_EQ(out, "ai\xCC\x87\xCF\x83\xC3\xA4\xE3\x81\x82");
}

TEST(AsciiLower, LeavesNonAsciiAlone) {
  EXPECT_EQ(ascii_lower("AbC\xC3\x84"), "abc\xC3\x84");
  EXPECT_EQ(ascii_lower('@'), '@');  // the bytes either side of A-Z stay
  EXPECT_EQ(ascii_lower('['), '[');
  EXPECT_EQ(ascii_lower('Z'), 'z');
  // This byte is negative where char is signed, so the range check must not mistake it for a
  // letter.
  EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

// Both the lengths and the bytes count: "inf" is a prefix of "infinity" and still unequal. "@"
// (0x40) and "`" (0x60) differ only in the bit that separates the cases of a letter, so masking
// that bit without checking for letters would call them equal.
TEST(AsciiLower, EqualityIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(ascii_equal_ignoring_case("Content-TYPE", "content-type"));
  EXPECT_TRUE(ascii_equal_ignoring_case("", ""));
  EXPECT_FALSE(ascii_equal_ignoring_case("inf", "infinity"));
  EXPECT_FALSE(ascii_equal_ignoring_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
  EXPECT_FALSE(ascii_equal_ignoring_case("@", "`"));                // one below A, one below a
}

struct EscapeCase {
  const char* name;
  std::string input;
  std::string json;
  std::string message;
  std::string bytes;
};

// One escaper writes the three forms; the same input shows where they part.
TEST(AppendEscaped, EachFormWritesItsOwnEscapes) {
  // The forms part mainly at control characters. Backspace is \b in JSON, unpadded hex in braces
  // in a message and two hex digits in the byte form; DEL stays raw only in JSON.
  const std::vector<EscapeCase> cases = {
      {"empty", "", "", "", ""},
      {"quotation mark and reverse solidus", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"line feed, return, tab", "\n\r\t", "\\n\\r\\t", "\\n\\r\\t", "\\n\\r\\t"},
      {"backspace and form feed", "\b\f", "\\b\\f", "\\u{8}\\u{c}", "\\x08\\x0c"},
      {"NUL", std::string("\0", 1), "\\u0000", "\\0", "\\x00"},
      {"other control characters", "\x01\x1f", "\\u0001\\u001f", "\\u{1}\\u{1f}", "\\x01\\x1f"},
      {"DEL", "\x7f", "\x7f", "\\u{7f}", "\\x7f"},
      {"valid UTF-8", "\xc3\xa9\xe6\x97\xa5 /", "\xc3\xa9\xe6\x97\xa5 /", "\xc3\xa9\xe6\x97\xa5 /",
       "\xc3\xa9\xe6\x97\xa5 /"},
      // Only the byte form looks at UTF-8: a lone byte and a cut sequence, each byte escaped.
      {"invalid UTF-8", "a\xff\xe2\x82z", "a\xff\xe2\x82z", "a\xff\xe2\x82z", "a\\xff\\xe2\\x82z"},
      {"invalid UTF-8 at the end", "\xe6\x97", "\xe6\x97", "\xe6\x97", "\\xe6\\x97"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<Escapes, const std::string*> forms[] = {
        {Escapes::kJson, &c.json}, {Escapes::kMessage, &c.message}, {Escapes::kBytes, &c.bytes}};
    for (const auto& [form, expected] : forms) {
      // The text already present shows that the escaper appends and does not overwrite.
      std::string out = "<";
      append_escaped(out, c.input, form);
      EXPECT_EQ(out, "<" + *expected) << static_cast<int>(form);
    }
  }
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  for (char32_t cp : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                      U'\u2028', U'\u2029', U'\u202F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
  // U+200B, U+FEFF and U+180E are invisible or space-like but lack the property, as does the
  // control character 0x1C.
  for (char32_t cp : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\u180E', U'\x1C'}) {
    EXPECT_FALSE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    std::string input;
    std::string both;
    std::string start;
    std::string end;
  };
  const std::string ideographic = "\xE3\x80\x80";
  const std::string nbsp = "\xC2\xA0";
  // The zero width space literals are split before "a" because a hex escape would otherwise take
  // the letter as a further digit.
  const std::vector<Case> cases = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {ideographic + "tag" + nbsp + "\n", "tag", "tag" + nbsp + "\n", ideographic + "tag"},
      {" \t\r\n ", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "x", "x"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero width space stays
      // invalid bytes are kept and stop the trim; a cut-off character is not white space
      {" a\xC2 ", "a\xC2", "a\xC2 ", " a\xC2"},
      {"a\x80\x80 \n", "a\x80\x80", "a\x80\x80 \n", "a\x80\x80"},
      {"a\xE3\x80", "a\xE3\x80", "a\xE3\x80", "a\xE3\x80"},
      {"\xA0 ", "\xA0", "\xA0 ", "\xA0"},
      {"a" + nbsp + ideographic + " ", "a", "a" + nbsp + ideographic + " ", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.both) << c.input;
    EXPECT_EQ(trim_start(c.input), c.start) << c.input;
    // Trimming from the end has to step back over whole characters: a lone A0 is the last byte of
    // a no-break space but is not one itself.
    EXPECT_EQ(trim_end(c.input), c.end) << c.input;
  }
}

TEST(WordChar, MatchesPerlWordClass) {
  for (char32_t cp : {U'a', U'Z', U'0', U'_', U'\u00E9', U'\u65E5', U'\u3042', U'\u0301', U'\u0663',
                      U'\u203F', U'\u200D', U'\u2160'}) {
    EXPECT_TRUE(is_word_char(cp)) << static_cast<unsigned>(cp);
  }
  // U+00BD is a number but not a decimal digit, so it is no word character, while the Roman
  // numeral U+2160 above counts as alphabetic.
  for (char32_t cp : {U' ', U'-', U'.', U'\u3000', U'\u00BD', U'\u2603', U'\u3001'}) {
    EXPECT_FALSE(is_word_char(cp)) << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace lorvane::text
