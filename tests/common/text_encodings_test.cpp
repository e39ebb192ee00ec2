// decode_shift_jis: the WHATWG decoder's single bytes and the pair table of code page 932.
#include "common/text_encodings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lorvane::text {
namespace {

TEST(DecodeShiftJis, ReadsSingleBytesAsTheEncodingStandardDoes) {
  // 0x80 is U+0080 there, though code page 932 has no character for it; 0xA0 and 0xFD to 0xFF are errors.
  EXPECT_EQ(decode_shift_jis("a\x80z"), "a\u0080z");
  EXPECT_EQ(decode_shift_jis("\x5C\x7E"), "\\~");
  EXPECT_EQ(decode_shift_jis("\xA1\xDF"), "\uFF61\uFF9F");
  for (std::string_view bad : {"\xA0", "\xFD", "\xFE", "\xFF", "a\xA0z"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(decode_shift_jis(bad));
  }
}

TEST(DecodeShiftJis, ReadsPairsByTheWindowsTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\x81\x40", "\u3000"}, {"\x81\x60", "\uFF5E"},  // the wave dash of code page 932
      {"\x81\x7C", "\uFF0D"}, {"\x81\x80", "\u00F7"},  // 0x80 as a trail byte
      {"\x87\x40", "\u2460"},                          // NEC row 13
      {"\xED\x40", "\u7E8A"},                          // NEC-selected IBM extensions
      {"\xFA\x40", "\u2170"},                          // IBM extensions
      {"\xF0\x40", "\uE000"},                          // the user-defined area maps to private use
      {"\xF9\xFC", "\uE757"}, {"\xFC\x4B", "\u9ED1"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    EXPECT_EQ(decode_shift_jis(bytes), std::string(text));
  }
  // A pair the table does not hold, and trail bytes out of range.
  for (std::string_view bad : {"\x85\x40", "\x81\x7F", "\x81\xFD", "\x81\x3F", "\xEF\x40"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(decode_shift_jis(bad));
  }
}

}  // namespace
}  // namespace lorvane::text
