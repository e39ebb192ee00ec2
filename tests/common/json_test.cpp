// Tests of the JSON reader, the writers and the typed-record readers.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_record.h"

namespace lorvane::json {
namespace {

// Pins down the JSON code by exact results: parsed values, error messages with their positions,
// written text, and typed records. Tables of inputs are run through one check each, and
// parse_error turns a parse result into a string so that messages can be compared in full. The
// record tests define Sample and Pair with readers of their own and feed them from text and from
// parsed values. Errors found in text carry a line and column, those found in a value do not.
std::string parse_error(std::string_view text) {
  Result<Value> r = parse(text);
  // A text that parses gives "(no error)", so an unexpected success shows up as a mismatch with
  // the expected message.
  return r.ok() ? std::string("(no error)") : r.error();
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(JsonParse, MalformedTextGivesMessageWithPosition) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} \n\t x", "trailing characters at line 2 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e99999999999", "number out of range at line 1 column 16"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // Surrogate escapes must pair up.
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      // Strings must be well-formed UTF-8: stray, overlong, surrogate, too large and cut sequences.
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"ab\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe0\x80\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe3\x81\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe3\x81", "invalid unicode code point at line 1 column 2"},
      {"\"0123456789abcdef\xe3\x81\xe3\"", "invalid unicode code point at line 1 column 18"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << "input: " << c.text;
  }
}

// Wraps a 0 in the given number of levels: depth 2 gives "[[0]]" or {"k":{"k":0}}. An opening
// brace gets a key, any other opening character is taken as an array, and close has to match open.
std::string nested(std::size_t depth, char open, char close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"k\":" : "[";
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParse, NestingIsLimitedTo128Levels) {
  EXPECT_TRUE(parse(nested(128, '[', ']')).ok());
  EXPECT_TRUE(parse(nested(128, '{', '}')).ok());
  // The error stands at the opening bracket that goes one level too deep, here the 129th byte.
  EXPECT_EQ(parse_error(nested(129, '[', ']')), "recursion limit exceeded at line 1 column 129");
  // Each object level takes the five bytes {"k": so 128 levels fill 640 bytes and the brace of
  // level 129 is at column 641.
  EXPECT_EQ(parse_error(nested(129, '{', '}')), "recursion limit exceeded at line 1 column 641");

  // The record readers count their own levels as well.
  std::string inner = "{\"x\":" + nested(127, '[', ']') + "}";
  // The outer object counts as a level too, so with 127 arrays inside it the text is exactly at
  // the limit of 128.
  TextReader ok(inner);
  EXPECT_TRUE(ok.skip().ok());
  std::string deep = "{\"x\":" + nested(128, '[', ']') + "}";
  TextReader too_deep(deep);
  // The prefix {"x": takes five bytes and the 128th bracket inside it is the one too many, which
  // gives column 133.
  EXPECT_EQ(too_deep.skip().error(), "recursion limit exceeded at line 1 column 133");
  TextReader pulled(deep);
  // An object opened by hand with begin_object counts towards the limit as well: read_value starts
  // one level down and fails at the same column as skip did.
  ASSERT_TRUE(pulled.begin_object("a map").ok());
  bool more = false;
  std::string_view key;
  ASSERT_TRUE(pulled.next_key(more, key).ok());
  Value v;
  EXPECT_EQ(pulled.read_value(v).error(), "recursion limit exceeded at line 1 column 133");
}

TEST(JsonParse, NumbersKeepTheirClass) {
  struct Case {
    std::string text;
    Kind kind;
    double value;  // for every class, as a double
  };
  // Whole numbers from 0 up to the largest 64-bit unsigned value are kU64, negative ones down to
  // the smallest signed value are kI64, and anything beyond becomes a double. A fraction or an
  // exponent makes a double even when the value is whole, as in "2.0". "-0" is a double because an
  // integer could not keep the sign. Numbers too small for a double become a signed zero, whereas
  // "1e400" above is an error.
  const std::vector<Case> cases = {
      {"0", Kind::kU64, 0},
      {"42", Kind::kU64, 42},
      {"18446744073709551615", Kind::kU64, 18446744073709551615.0},
      {"18446744073709551616", Kind::kF64, 18446744073709551616.0},
      {"-1", Kind::kI64, -1},
      {"-9223372036854775808", Kind::kI64, -9223372036854775808.0},
      {"-9223372036854775809", Kind::kF64, -9223372036854775809.0},
      {"-0", Kind::kF64, -0.0},
      {"-0.0", Kind::kF64, -0.0},
      {"2.0", Kind::kF64, 2.0},
      {"1e2", Kind::kF64, 100.0},
      {"1E+2", Kind::kF64, 100.0},
      {"-2.5e-3", Kind::kF64, -0.0025},
      {"1e-400", Kind::kF64, 0.0},
      {"-1e-400", Kind::kF64, -0.0},
      {"0.0000000000000000000000000000001e-300", Kind::kF64, 0.0},
  };
  for (const Case& c : cases) {
    Result<Value> r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(*r->as_f64(), c.value) << c.text;
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(*r->as_f64()), std::signbit(c.value)) << c.text;
  }
  const Value big = *parse("18446744073709551615");
  EXPECT_EQ(big.as_u64(), std::numeric_limits<std::uint64_t>::max());
  // A value outside the range of the asked type gives nullopt instead of wrapping round.
  EXPECT_EQ(big.as_i64(), std::nullopt);
  const Value negative = *parse("-9223372036854775808");
  EXPECT_EQ(negative.as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(negative.as_u64(), std::nullopt);
  // A double is not turned into an integer even when it has no fraction.
  EXPECT_EQ(parse("2.0")->as_u64(), std::nullopt);
  // Values built from a C++ int follow the same split by sign as parsed ones.
  EXPECT_EQ(Value(5).kind(), Kind::kU64);
  EXPECT_EQ(Value(-5).kind(), Kind::kI64);
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000x")", std::string("\0x", 2)},
      {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
      {R"("\u65e5\ud83d\ude00")", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"\"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 long enough to pass the eight-byte runs\"",
       "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 long enough to pass the eight-byte runs"},
      {"\"0123456789abcdef\\n0123456789abcdef\"", "0123456789abcdef\n0123456789abcdef"},
  };
  for (const auto& [text, expected] : cases) {
    Result<Value> r = parse(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r->as_string(), expected) << text;
  }
}

TEST(JsonParse, ObjectsAreByteOrderedAndTheLastDuplicateWins) {
  // The key "2" is given twice, first as "two" and last as "again". Sorting goes by bytes, not by
  // number or alphabet, so "10" comes before "2" and "Seed" before "a".
  Result<Value> r = parse(R"({"2":"two","10":"ten","seed":1,"Seed":2,"b":[],"a":{},"2":"again"})");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> keys;
  for (const Member& m : *r->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"10", "2", "Seed", "a", "b", "seed"}));
  EXPECT_EQ(*r->find("2")->as_string(), "again");
  EXPECT_EQ(write(*r), R"({"10":"ten","2":"again","Seed":2,"a":{},"b":[],"seed":1})");

  // Larger objects take another sorting path; the rules stay.
  std::string text = "{";
  // Writes the keys from 39 down to 0, the reverse of what is wanted, and then repeats "7". Of the
  // 41 members 40 remain.
  for (int i = 39; i >= 0; --i) text += "\"" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"7\":\"last\"}";
  Result<Value> big = parse(text);
  ASSERT_TRUE(big.ok()) << big.error();
  ASSERT_EQ(big->as_object()->size(), 40u);
  // In byte order the keys begin "0", "1", "10", because a shorter key comes before a longer one
  // that starts with it.
  EXPECT_EQ(big->as_object()->begin()->key, "0");
  EXPECT_EQ((big->as_object()->begin() + 1)->key, "1");
  EXPECT_EQ((big->as_object()->begin() + 2)->key, "10");
  EXPECT_EQ(*big->find("7")->as_string(), "last");
  EXPECT_EQ(big->find("40"), nullptr);
}

TEST(JsonParse, PrefixStopsAfterTheValue) {
  std::size_t consumed = 0;
  Result<Value> r = parse_prefix("  {\"a\":[1,2]} trailing text", consumed);
  ASSERT_TRUE(r.ok()) << r.error();
  // Two leading spaces and the eleven bytes of the object make 13; the space after the object is
  // not consumed.
  EXPECT_EQ(consumed, 13u);
  EXPECT_EQ(write(*r), R"({"a":[1,2]})");
  EXPECT_EQ(parse_prefix("{\"a\":", consumed).error(), "EOF while parsing a value at line 1 column 5");
}

TEST(JsonValue, ObjectEditsKeepTheByteOrder) {
  Value record = *parse(R"({"timestamp":"t","message":"m","run_id":"old","category":"c"})");
  // An existing key gets the new value and no second member appears.
  record.as_object()->insert_or_assign("run_id", "R1");
  // A new key is put at its sorted place, here between "category" and "message", not at the end.
  record.as_object()->insert_or_assign("level", "error");
  EXPECT_EQ(write(record), R"({"category":"c","level":"error","message":"m","run_id":"R1","timestamp":"t"})");
  // The result tells whether the key was there, so erasing it a second time gives false.
  EXPECT_TRUE(record.as_object()->erase("level"));
  EXPECT_FALSE(record.as_object()->erase("level"));
  EXPECT_EQ(record.find("level"), nullptr);

  // An object built from a list follows the rules of the parser: sorted by bytes, and the later
  // "b" wins.
  const Object built{{"b", 1}, {"a", true}, {"b", 2}};
  EXPECT_EQ(write(Value(built)), R"({"a":true,"b":2})");
  // Looking up a key in a value that is no object gives null, as does an index past the end of an
  // array, so lookups need no check of the kind first.
  EXPECT_EQ(Value(5).find("a"), nullptr);
  EXPECT_EQ(Value(Array{1, 2}).at(2), nullptr);
  EXPECT_EQ(*Value(Array{1, 2}).at(1)->as_u64(), 2u);
}

TEST(JsonWrite, DoublesUseTheShortestPlainOrExponentForm) {
  // The plain form reaches from 0.00001 to below 1e16, and outside it the exponent form is used:
  // 0.0000099 is written as 9.9e-6 and 1e16 as 1e+16. Whole numbers keep a ".0", so that they read
  // back as doubles and not as integers. NaN and the infinities have no JSON form and become null.
  const std::vector<std::pair<double, std::string>> cases = {
      {1280.0, "1280.0"},
      {-8.0, "-8.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.0000099, "9.9e-6"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, expected] : cases) {
    // append_f64 adds to what the string holds, so each case starts with an empty one.
    std::string out;
    append_f64(out, value);
    EXPECT_EQ(out, expected);
    // NaN and the infinities were written as null, which has no number to read back.
    if (std::isfinite(value)) {
      // The text reads back as the same double.
      EXPECT_EQ(*parse(out)->as_f64(), value) << out;
    }
  }
}

TEST(JsonWrite, FloatsUseTheShortestTextOfTheFloat) {
  // The digits are the fewest that identify the float itself. Written as a double, 1.1f would need
  // a long tail of digits because its nearest float is not the double 1.1. The plain form also
  // ends earlier than for doubles: 1e12f is still plain while 1e13f takes an exponent, and
  // 0.000001f is plain while 1e-7f is not.
  const std::vector<std::pair<float, std::string>> cases = {
      {1.1f, "1.1"},
      {7.0f, "7.0"},
      {5.5f, "5.5"},
      {0.8f, "0.8"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e20f, "1e+20"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    append_f32(out, value);
    EXPECT_EQ(out, expected);
  }
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
  std::string out;
  static constexpr char kText[] = "q\"b\\ \b\f\n\r\t \x01\x1f\x7f /\xc3\xa9\xe6\x97\xa5\0";
  append_string(out, std::string_view(kText, sizeof kText - 1));
  EXPECT_EQ(out, "\"q\\\"b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f /\xc3\xa9\xe6\x97\xa5\\u0000\"");
  out.clear();
  append_string(out, "C:\\Users\\a");
  EXPECT_EQ(out, R"("C:\\Users\\a")");
}

// The value writers pick the form by the member's type: integers keep their sign class whatever their
// width, a literal stays a string, absent optionals are null.
TEST(JsonWrite, MembersAreWrittenByTheirType) {
  std::string out;
  // The writer appends to the string it is given and keeps the order of the calls. Unlike a parsed
  // object it does not sort: "literal" stays before "byte" in the expected text.
  Writer w(out);
  w.begin_object();
  w.member("literal", "text");
  // A byte has to come out as the number 200, although std::uint8_t is a character type to C++
  // streams.
  w.member("byte", std::uint8_t{200});
  w.member("negative", -3);
  w.member("u64", std::numeric_limits<std::uint64_t>::max());
  w.member("f32", 1.1f);
  w.member("f64", 1.1);
  w.member("flag", false);
  w.member("none", std::optional<std::int64_t>());
  // Covers nesting of the type rules: the vector holds an absent list, which becomes null, and a
  // list with one string.
  w.member("lists", std::vector<std::optional<std::vector<std::string>>>{std::nullopt, {{"a"}}});
  w.member("value", Value(Array{Value(nullptr)}));
  w.end_object();
  EXPECT_EQ(out, R"({"literal":"text","byte":200,"negative":-3,"u64":18446744073709551615,"f32":1.1,)"
                 R"("f64":1.1,"flag":false,"none":null,"lists":[null,["a"]],"value":[null]})");
}

TEST(JsonWrite, PrettyAndCompactLayouts) {
  const Value v = *parse(R"({"list":["a","b"],"empty":[],"none":{},"n":null,"o":{"x":1,"y":[[]]}})");
  EXPECT_EQ(write(v), R"({"empty":[],"list":["a","b"],"n":null,"none":{},"o":{"x":1,"y":[[]]}})");
  // The pretty form indents by two spaces a level and puts each member on its own line, but an
  // empty array or object stays on one line as [] or {}.
  EXPECT_EQ(write(v, Style::kPretty),
            "{\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"n\": null,\n"
            "  \"none\": {},\n"
            "  \"o\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": [\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(write(Value(Array{}), Style::kPretty), "[]");
  EXPECT_EQ(write(Value(-3)), "-3");
}

// A record of the kind other modules read: both shapes, a required/optional/defaulted mix.
struct Sample {
  std::optional<std::string> label;  // may be left out of the array shape
  bool visible = false;              // required
  std::string mode;                  // required
  std::optional<std::vector<std::string>> tags;
  std::optional<std::uint32_t> limit;  // may be left out of the array shape
  std::optional<double> ratio;
  std::optional<float> weight;
  // Not an optional: a Value that was never set is itself null and is written that way.
  Value extra;
  std::optional<std::string> note;  // may be left out of the array shape
};

// Describes Sample once for both reading and writing. The static is built on the first call and
// shared by later ones.
const RecordType<Sample>& sample_type() {
  // The order of the fields is the order of the elements in the array shape and of the keys when
  // written, so moving one changes both. A field without a Missing argument may be left out of an
  // object but not out of an array; one with kDefault may be left out of either.
  static const RecordType<Sample> type("Sample", {
                                                     field<&Sample::label>("label", Missing::kDefault),
                                                     field<&Sample::visible>("visible", Missing::kRequired),
                                                     field<&Sample::mode>("mode", Missing::kRequired),
                                                     field<&Sample::tags>("tags"),
                                                     field<&Sample::limit>("limit", Missing::kDefault),
                                                     field<&Sample::ratio>("ratio"),
                                                     field<&Sample::weight>("weight"),
                                                     field<&Sample::extra>("extra"),
                                                     field<&Sample::note>("note", Missing::kDefault),
                                                 });
  return type;
}

// Connects Sample to the generic readers: from_text<Sample> and from_value<Sample> are called
// below without a reader argument, and read_pair reads its optional Sample through read_into as
// well.
Status read_into(Reader& r, Sample& out) {
  return read_record(r, sample_type(), out);
}

// The written form: declared order, every key, null for what is not set.
std::string write_sample(const Sample& s, Style style) {
  std::string out;
  Writer w(out, style);
  sample_type().write(w, s);
  return out;
}

// One input with the answers expected from both readers. value_error is compared just when the
// text parses as JSON; for malformed text it stays empty and is not looked at. The two answers can
// differ, since a repeated "mode" is an error in text but not in a value.
struct RecordCase {
  std::string text;
  std::string text_error;   // empty when the text reads
  std::string value_error;  // the same input as a parsed value; empty when it reads
  std::string written;      // compact form of the record read from text, when it reads
};

TEST(JsonRecord, SameRulesOverTextAndValue) {
  // The two required members without the braces, so that a case can put further members in front
  // of them.
  const std::string kMin = R"("visible":true,"mode":"m")";
  const std::string kMinWritten =
      R"({"label":null,"visible":true,"mode":"m","tags":null,"limit":null,"ratio":null,"weight":null,"extra":null,"note":null})";
  // A missing field is noticed at the closing brace, so "{}" fails at column 2. A repeated key
  // fails as soon as it has been read: in the first such case the second "mode" ends at column 33.
  // For a short array the message gives the zero-based index of the first absent element that may
  // not be left out. With four elements, limit at index 4 may be absent and ratio at index 5 may
  // not, hence "invalid length 5".
  const std::vector<RecordCase> cases = {
      {"{" + kMin + "}", "", "", kMinWritten},
      {"{}", "missing field `visible` at line 1 column 2", "missing field `visible`", ""},
      {R"({"visible":true})", "missing field `mode` at line 1 column 16", "missing field `mode`", ""},
      {R"({"mode":"m","label":null})", "missing field `visible` at line 1 column 25",
       "missing field `visible`", ""},
      // A known key given twice fails in text, also when the first was null; a value holds it once.
      {R"({"visible":true,"mode":"m","mode":"n"})", "duplicate field `mode` at line 1 column 33", "",
       R"({"label":null,"visible":true,"mode":"m","tags":null,"limit":null,"ratio":null,"weight":null,"extra":null,"note":null})"},
      {R"({"label":null,"label":"x",)" + kMin + "}", "duplicate field `label` at line 1 column 21", "", ""},
      // Unknown keys are skipped whatever they hold, and may repeat.
      {R"({"zz":{"a":[1,{"b":null}]},"zz":1,)" + kMin + "}", "", "", kMinWritten},
      {R"({"Mode":"x",)" + kMin + "}", "", "", kMinWritten},
      // Types.
      {R"({"visible":null,"mode":"m"})", "invalid type: null, expected a boolean at line 1 column 15",
       "invalid type: null, expected a boolean", ""},
      {R"({"visible":1,"mode":"m"})", "invalid type: integer `1`, expected a boolean at line 1 column 12",
       "invalid type: integer `1`, expected a boolean", ""},
      {R"({"visible":true,"mode":5})", "invalid type: integer `5`, expected a string at line 1 column 24",
       "invalid type: integer `5`, expected a string", ""},
      {R"({"visible":true,"mode":["m"]})", "invalid type: sequence, expected a string at line 1 column 23",
       "invalid type: sequence, expected a string", ""},
      {R"({"visible":true,"mode":{}})", "invalid type: map, expected a string at line 1 column 23",
       "invalid type: map, expected a string", ""},
      {R"({"tags":"a\"b",)" + kMin + "}",
       "invalid type: string \"a\\\"b\", expected a sequence at line 1 column 14",
       "invalid type: string \"a\\\"b\", expected a sequence", ""},
      {R"({"tags":[1],)" + kMin + "}", "invalid type: integer `1`, expected a string at line 1 column 10",
       "invalid type: integer `1`, expected a string", ""},
      {R"({"label":true,)" + kMin + "}",
       "invalid type: boolean `true`, expected a string at line 1 column 13",
       "invalid type: boolean `true`, expected a string", ""},
      // Unsigned 32-bit bounds.
      {R"({"limit":256,)" + kMin + "}", "", "",
       R"({"label":null,"visible":true,"mode":"m","tags":null,"limit":256,"ratio":null,"weight":null,"extra":null,"note":null})"},
      {R"({"limit":4294967295,)" + kMin + "}", "", "",
       R"({"label":null,"visible":true,"mode":"m","tags":null,"limit":4294967295,"ratio":null,"weight":null,"extra":null,"note":null})"},
      {R"({"limit":256.5,)" + kMin + "}",
       "invalid type: floating point `256.5`, expected u32 at line 1 column 14",
       "invalid type: floating point `256.5`, expected u32", ""},
      {R"({"limit":-1,)" + kMin + "}", "invalid value: integer `-1`, expected u32 at line 1 column 11",
       "invalid value: integer `-1`, expected u32", ""},
      {R"({"limit":4294967296,)" + kMin + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19",
       "invalid value: integer `4294967296`, expected u32", ""},
      {R"({"limit":"8",)" + kMin + "}", "invalid type: string \"8\", expected u32 at line 1 column 12",
       "invalid type: string \"8\", expected u32", ""},
      // Any number for floats; an integer -8 reads as -8.0 and is written so.
      {R"({"ratio":-8,"weight":1.1,"tags":[],"extra":{"k":[1]},)" + kMin + "}", "", "",
       R"({"label":null,"visible":true,"mode":"m","tags":[],"limit":null,"ratio":-8.0,"weight":1.1,"extra":{"k":[1]},"note":null})"},
      {R"({"ratio":"1",)" + kMin + "}", "invalid type: string \"1\", expected f64 at line 1 column 12",
       "invalid type: string \"1\", expected f64", ""},
      {R"({"weight":null,"ratio":null,"label":null,"note":null,)" + kMin + "}", "", "", kMinWritten},
      // Other values in place of the record.
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1",
       "invalid type: integer `5`, expected struct Sample", ""},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample", ""},
      {"\"abc\"", "invalid type: string \"abc\", expected struct Sample at line 1 column 5",
       "invalid type: string \"abc\", expected struct Sample", ""},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct Sample at line 1 column 4",
       "invalid type: floating point `-1.5`, expected struct Sample", ""},
      // The array shape: by position; trailing defaulted elements may be left out.
      {R"(["l",true,"m",["t"],7,0.5,2,[1],"n"])", "", "",
       R"({"label":"l","visible":true,"mode":"m","tags":["t"],"limit":7,"ratio":0.5,"weight":2.0,"extra":[1],"note":"n"})"},
      {R"([null,true,"m",null,null,null,null,null])", "", "", kMinWritten},
      {R"([null,true,"m",null,null,null,null])",
       "invalid length 7, expected struct Sample with 9 elements at line 1 column 35",
       "invalid length 7, expected struct Sample with 9 elements", ""},
      // The defaulted `limit` may be absent; the first element that may not is reported.
      {R"([null,true,"m",null])",
       "invalid length 5, expected struct Sample with 9 elements at line 1 column 20",
       "invalid length 5, expected struct Sample with 9 elements", ""},
      {"[]", "invalid length 1, expected struct Sample with 9 elements at line 1 column 2",
       "invalid length 1, expected struct Sample with 9 elements", ""},
      {"[ null ]", "invalid length 1, expected struct Sample with 9 elements at line 1 column 8",
       "invalid length 1, expected struct Sample with 9 elements", ""},
      {R"([null,true,"m",null,null,null,null,null,null,1])", "trailing characters at line 1 column 46",
       "invalid length 10, expected fewer elements in array", ""},
      {R"([null,true,"m",null,null,null,null,null,null,])", "trailing comma at line 1 column 46", "", ""},
      {R"([null,1,"m",null,null,null,null,null])",
       "invalid type: integer `1`, expected a boolean at line 1 column 7",
       "invalid type: integer `1`, expected a boolean", ""},
      // Text after the record, and malformed text inside it.
      {"{" + kMin + "} x", "trailing characters at line 1 column 29", "", ""},
      {"{\n  \"visible\": true,\n  \"mode\": \"m\"\n}\n\n", "", "", kMinWritten},
      {"{\n  \"visible\": true,\n  \"mode\": tru\n}", "expected ident at line 4 column 0", "", ""},
      {"{\n  \"visible\": true,\n  \"mode\" \"m\"\n}", "expected `:` at line 3 column 10", "", ""},
      {"{\"x\":[1,2,}," + kMin + "}", "expected value at line 1 column 11", "", ""},
      {"", "EOF while parsing a value at line 1 column 0", "", ""},
  };
  for (const RecordCase& c : cases) {
    // Adds the input text to each failure message within this round of the loop.
    SCOPED_TRACE(c.text);
    Result<Sample> from_text_result = from_text<Sample>(c.text);
    if (c.text_error.empty()) {
      ASSERT_TRUE(from_text_result.ok()) << from_text_result.error();
      // Comparing the written form checks each field of the record at once, including those that
      // were left at their defaults.
      EXPECT_EQ(write_sample(*from_text_result, Style::kCompact), c.written);
    } else {
      EXPECT_EQ(from_text_result.ok() ? "(no error)" : from_text_result.error(), c.text_error);
    }
    // The same text goes through the general parser first. There repeated keys have been reduced
    // to one and positions are gone before the record reader sees them.
    Result<Value> parsed = parse(c.text);
    if (!parsed.ok()) continue;  // malformed text has no value form
    Result<Sample> from_value_result = from_value<Sample>(*parsed);
    if (c.value_error.empty()) {
      ASSERT_TRUE(from_value_result.ok()) << from_value_result.error();
    } else {
      EXPECT_EQ(from_value_result.ok() ? "(no error)" : from_value_result.error(), c.value_error);
    }
  }
}

TEST(JsonRecord, IndentedFormOfARecord) {
  Sample s;
  s.visible = true;
  s.mode = "Tile";
  // The backslashes and quotes check that escaping also takes place inside a record.
  s.label = "C:\\a \"b\"";
  s.tags = std::vector<std::string>{"image", "video"};
  s.limit = 512;
  // A whole ratio is written as 1280.0, and the weight 0.8f as 0.8, because each field is written
  // by its own type.
  s.ratio = 1280.0;
  s.weight = 0.8f;
  s.extra = Value(Array{});
  EXPECT_EQ(write_sample(s, Style::kPretty),
            "{\n"
            "  \"label\": \"C:\\\\a \\\"b\\\"\",\n"
            "  \"visible\": true,\n"
            "  \"mode\": \"Tile\",\n"
            "  \"tags\": [\n"
            "    \"image\",\n"
            "    \"video\"\n"
            "  ],\n"
            "  \"limit\": 512,\n"
            "  \"ratio\": 1280.0,\n"
            "  \"weight\": 0.8,\n"
            "  \"extra\": [],\n"
            "  \"note\": null\n"
            "}");
  // What is written reads back equal.
  Result<Sample> back = from_text<Sample>(write_sample(s, Style::kPretty));
  ASSERT_TRUE(back.ok()) << back.error();
  // Sample has no equality operator, so the compact forms of both records are compared instead.
  EXPECT_EQ(write_sample(*back, Style::kCompact), write_sample(s, Style::kCompact));
}

// A two-element pair of an optional record and an optional [width, height], read with read_tuple.
struct Pair {
  std::optional<Sample> sample;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};

// Reads the outer pair element by element: index 0 is the optional Sample, index 1 the size.
// read_tuple calls the function with each index and checks the length itself, so the function
// handles elements alone.
Status read_pair(Reader& r, Pair& out) {
  return read_tuple(r, 2, "a tuple of size 2", [&](Reader& rr, std::size_t index) -> Status {
    if (index == 0) return read_into(rr, out.sample);
    bool was_null = false;
    // Returns on an error, but also after a null, where s is a success and out.size simply stays
    // unset.
    if (Status s = rr.read_null_if(was_null); !s || was_null) return s;
    // The numbers go into a local first, so a size such as [1,-2] that fails on its second number
    // leaves out.size unset.
    std::pair<std::uint32_t, std::uint32_t> size;
    Status s = read_tuple(rr, 2, "a tuple of size 2", [&](Reader& re, std::size_t i) {
      return read_into(re, i == 0 ? size.first : size.second);
    });
    if (s) out.size = size;
    return s;
  });
}

TEST(JsonRecord, TuplesHaveAFixedLength) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Too few elements are reported as a length, at the closing bracket: "[null]" fails at column 6.
  // One too many shows up in text as trailing characters after the last expected element. An
  // object in place of the tuple is refused before its brace is consumed, which gives column 0.
  const std::vector<Case> cases = {
      {"[null,null]", ""},
      {"[null,[512,768]]", ""},
      {R"([{"visible":false,"mode":"x"},null])", ""},
      {"[null]", "invalid length 1, expected a tuple of size 2 at line 1 column 6"},
      {"[null,[512]]", "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
      {"[null,null,null]", "trailing characters at line 1 column 12"},
      {"[null,[1,2,3]]", "trailing characters at line 1 column 12"},
      {"[null,[1,-2]]", "invalid value: integer `-2`, expected u32 at line 1 column 11"},
      {"{}", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
      {"[null,null] ,", "trailing characters at line 1 column 13"},
  };
  for (const Case& c : cases) {
    // Pair has no read_into overload, so its reader is passed along explicitly.
    Result<Pair> r = from_text<Pair>(c.text, read_pair);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.text;
  }
  Result<Pair> full = from_text<Pair>("[null,[512,768]]", read_pair);
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(full->sample.has_value());
  ASSERT_TRUE(full->size.has_value());
  EXPECT_EQ(full->size->first, 512u);
  EXPECT_EQ(full->size->second, 768u);

  // In a parsed value the number of elements is known, so the surplus one is reported as length 3
  // and not as trailing characters.
  Result<Pair> from_parsed = from_value<Pair>(*parse("[null,[1,2,3]]"), read_pair);
  EXPECT_EQ(from_parsed.error(), "invalid length 3, expected fewer elements in array");
}

TEST(JsonRecord, FieldReadersOnTheirOwn) {
  EXPECT_EQ(from_text<std::string>(R"("a\u00e9")").value(), "a\xc3\xa9");
  EXPECT_EQ(from_value<std::string>(Value(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(from_value<std::int64_t>(*parse("1.5")).error(),
            "invalid type: floating point `1.5`, expected i64");
  // The number is one above the largest signed 64-bit value. It is an integer, so the message says
  // "invalid value", while the fraction 1.5 before it is an "invalid type".
  EXPECT_EQ(from_value<std::int64_t>(*parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(from_value<std::int64_t>(*parse("-1")).value(), -1);
  EXPECT_EQ(from_value<std::uint64_t>(*parse("-1")).error(), "invalid value: integer `-1`, expected u64");
  // Number fields of type float accept an integer text.
  EXPECT_EQ(from_text<float>("7").value(), 7.0f);
  EXPECT_EQ(from_text<std::vector<std::string>>("[]").value(), std::vector<std::string>{});
  EXPECT_EQ(from_text<std::vector<std::string>>(" [\"a\" , \"b\"] ").value(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(from_text<std::optional<bool>>("null").value(), std::nullopt);
  EXPECT_EQ(from_text<bool>("0").error(), "invalid type: integer `0`, expected a boolean at line 1 column 1");
  EXPECT_EQ(from_text<std::string>("\"a\nb\"").error(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0");
  EXPECT_EQ(describe(Value("a\tb\x01")), "string \"a\\tb\\u{1}\"");

  std::uint64_t bounded = 0;
  TextReader r("3");
  // The value 3 lies just below the lower bound of 4. The range in the message is the text passed
  // by the caller, not one made from the bounds, so the two have to be kept in step.
  EXPECT_EQ(read_unsigned(r, bounded, 4, 10, "a size from 4 to 10").error(),
            "invalid value: integer `3`, expected a size from 4 to 10 at line 1 column 1");
}

TEST(JsonRecord, RawValuesAndSkipping) {
  TextReader r(R"({"a": [1, {"b": "\u0041"}], "c": 2})");
  ASSERT_TRUE(r.begin_object("a map").ok());
  bool more = false;
  std::string_view key;
  ASSERT_TRUE(r.next_key(more, key).ok());
  EXPECT_EQ(key, "a");
  std::string_view raw;
  ASSERT_TRUE(r.raw_value(raw).ok());
  EXPECT_EQ(raw, R"([1, {"b": "\u0041"}])");
  ASSERT_TRUE(r.next_key(more, key).ok());
  EXPECT_EQ(key, "c");
  // A value has to be consumed, by reading or skipping it, before the next key is asked for.
  ASSERT_TRUE(r.skip().ok());
  ASSERT_TRUE(r.next_key(more, key).ok());
  // At the closing brace next_key still succeeds and reports the end through more.
  EXPECT_FALSE(more);
  EXPECT_TRUE(r.finish().ok());
  // The whole text is 35 bytes long, so after finish nothing is left unread.
  EXPECT_EQ(r.offset(), 35u);
}

}  // namespace
}  // namespace lorvane::json
