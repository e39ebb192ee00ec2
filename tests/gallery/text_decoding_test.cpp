// decode_text_bytes: valid UTF-8 unchanged, the marks choosing UTF-8 or UTF-16, Shift_JIS, and the lossy
// UTF-8 reading of the whole input whenever the chosen decoding meets one malformed sequence.
#include "gallery/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvane::gallery {
namespace {

const std::string kReplacement = "\uFFFD";

struct DecodeCase {
  std::string name;
  std::string bytes;
  std::string text;
};

TEST(DecodeTextBytes, FollowsTheOneRule) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"valid UTF-8 with its mark keeps the mark", "\xEF\xBB\xBFhi \xE3\x81\x82", "\uFEFFhi \u3042"},
      {"UTF-16LE after FF FE", std::string("\xFF\xFE\x41\x00", 4), "A"},
      {"UTF-16BE after FE FF", std::string("\xFE\xFF\x00\x41", 4), "A"},
      {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600"},
      {"UTF-16 with an odd final byte reads all bytes lossily", "\xFF\xFE\x41",
       kReplacement + kReplacement + "A"},
      {"UTF-16 with a lone surrogate reads all bytes lossily", std::string("\xFF\xFE\x00\xD8\x41\x00", 6),
       kReplacement + kReplacement + std::string(1, '\0') + kReplacement + "A" + std::string(1, '\0')},
      {"UTF-16LE letters without a mark are valid UTF-8", std::string("A\0B\0", 4), std::string("A\0B\0", 4)},
      {"the UTF-8 mark before invalid bytes",
       "\xEF\xBB\xBF"
       "a\xFF"
       "b",
       "\uFEFFa" + kReplacement + "b"},
      {"Shift_JIS hiragana a", "\x82\xA0", "\u3042"},
      {"a lone lead byte", "\x82", kReplacement},
      {"Shift_JIS text", "\x93\xFA\x96\x7B\x8C\xEA abc \xB1\xDD", "\u65E5\u672C\u8A9E abc \uFF71\uFF9D"},
      // One invalid pair makes the whole file lossy UTF-8, not Shift_JIS with one replacement.
      {"Shift_JIS with one bad pair", "\x82\xA0\x82\xA2\x85\x40",
       kReplacement + kReplacement + kReplacement + kReplacement + kReplacement + "@"},
      {"a lead byte before an ASCII byte that is no trail", "\x82\x20", kReplacement + " "},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text_bytes(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace lorvane::gallery
