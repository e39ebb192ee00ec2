// The settings record: reading both shapes with their messages and positions, and both written forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"
#include "shell/settings.h"

namespace lorvane::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks that settings text, given as an object or an array, reads into the expected record, that
// refused text gives a set message and position, and that a record is written byte for byte in
// compact and pretty form. The constants serve as both input and expected output: kRequiredOnly
// holds just the four required keys, and kDefaultElements is cut to length for the array shape.
// Small helpers build the inputs from them, so a new key must go into the elements and both
// default texts at the same place. The tests share nothing but these constants and helpers.
constexpr const char* kRequiredOnly =
    R"({"is_sidebar_open":true,"layout_mode":"Tile","grid_size":"medium","sort_by":"date_desc"})";

// The 22 values of the defaults in declared order, without the brackets.
constexpr const char* kDefaultElements =
    R"("dark",true,"Tile","medium","date_desc",null,null,null,false,false,false,null,true,false,)"
    R"(1280.0,800.0,null,null,false,false,false,"mid")";

// Compared byte for byte, so key order and the ".0" of 1280.0 and 800.0 matter as much as the
// values.
constexpr const char* kDefaultsCompact =
    R"({"theme":"dark","is_sidebar_open":true,"layout_mode":"Tile","grid_size":"medium",)"
    R"("sort_by":"date_desc","selected_folder":null,"selected_media_types":null,"selected_extensions":null,)"
    R"("only_favorites":false,"only_with_metadata":false,"only_without_metadata":false,"max_dimension":null,)"
    R"("quick_scan_on_startup":true,"archive_default_comic_mode":false,"window_width":1280.0,)"
    R"("window_height":800.0,"window_x":null,"window_y":null,"is_maximized":false,"disable_gpu":false,)"
    R"("analysis_paused":false,"analysis_io_profile":"mid"})";

// The raw string keeps its line breaks and two-space indent and ends right at the closing brace,
// so the written form has no final newline. Re-indenting these lines would break the comparison.
constexpr const char* kDefaultsPretty = R"({
  "theme": "dark",
  "is_sidebar_open": true,
  "layout_mode": "Tile",
  "grid_size": "medium",
  "sort_by": "date_desc",
  "selected_folder": null,
  "selected_media_types": null,
  "selected_extensions": null,
  "only_favorites": false,
  "only_with_metadata": false,
  "only_without_metadata": false,
  "max_dimension": null,
  "quick_scan_on_startup": true,
  "archive_default_comic_mode": false,
  "window_width": 1280.0,
  "window_height": 800.0,
  "window_x": null,
  "window_y": null,
  "is_maximized": false,
  "disable_gpu": false,
  "analysis_paused": false,
  "analysis_io_profile": "mid"
})";

// The first `count` of the default elements as an array text.
std::string default_array(std::size_t count) {
  // Cutting at commas works because no default value contains one; a default list of two entries
  // or a text with a comma would be split in the middle.
  std::string elements = kDefaultElements;
  std::string out = "[";
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t comma = elements.find(',', start);
    if (i > 0) out += ',';
    out += elements.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last value `comma` is npos, and adding one wraps `start` to 0. That does no harm
    // at a count of 22, where the loop ends, but a count of 23 would begin again at "dark".
    start = comma + 1;
  }
  return out + "]";
}

// The required keys plus one member, as object text.
std::string with_member(const std::string& member) {
  // The closing brace is taken off, the member appended after a comma, and the brace put back, so
  // `member` is a bare "key":value pair with no comma of its own.
  std::string text = kRequiredOnly;
  text.pop_back();
  return text + "," + member + "}";
}

// The position suffix for inputs on a single line. The column counts the characters read so far:
// "{}" is refused once its brace is read, at column 2.
std::string at(std::size_t column) {
  return " at line 1 column " + std::to_string(column);
}

// The text and message are owned strings because many are joined at run time, for instance from
// default_array(20).
struct FailureCase {
  const char* label;
  std::string text;
  std::string message;  // exact
};

// Compares whole messages, so the wording, the backquotes and the column are all fixed here.
TEST(SettingsRecordTest, TextFailuresGiveTheMessageAndWhereReadingStopped) {
  // Ends with the closing quote of the second key, so its length, 24, is the expected column: the
  // repeat is refused before the colon and the second value are read.
  const std::string duplicate = R"({"sort_by":"a","sort_by")";
  // A null still counts as the first occurrence, so the reader has to remember that the key was
  // seen, not just whether it holds a value. The expected column is 21.
  const std::string duplicate_null = R"({"theme":null,"theme")";
  // The length in an array message is the index of the first missing element that may not be left
  // out, not always the number given. Indexes 0, 11 and 13 are passed over when absent: 11
  // elements lack max_dimension at 11, which is skipped, then fail at 12. With 20 elements nothing
  // is skipped, and the message says 20.
  const FailureCase cases[] = {
      {"empty object", "{}", "missing field `is_sidebar_open`" + at(2)},
      {"only the first required key", R"({"is_sidebar_open":true})", "missing field `layout_mode`" + at(24)},
      {"required keys tested in order after the brace", R"({"sort_by":"x","grid_size":"y"})",
       "missing field `is_sidebar_open`" + at(31)},
      {"sort_by twice", duplicate + R"(:"b"})", "duplicate field `sort_by`" + at(duplicate.size())},
      {"first occurrence null", duplicate_null + R"(:"b"})",
       "duplicate field `theme`" + at(duplicate_null.size())},
      {"empty array", "[]", "invalid length 1, expected struct AppSettings with 22 elements" + at(2)},
      {"array of 20", default_array(20),
       "invalid length 20, expected struct AppSettings with 22 elements" + at(default_array(20).size())},
      {"array of 11 skips max_dimension", default_array(11),
       "invalid length 12, expected struct AppSettings with 22 elements" + at(default_array(11).size())},
      {"array of 13 skips the comic mode", default_array(13),
       "invalid length 14, expected struct AppSettings with 22 elements" + at(default_array(13).size())},
      {"null record", "null", "invalid type: null, expected struct AppSettings" + at(4)},
      {"string record", R"("x")", R"(invalid type: string "x", expected struct AppSettings)" + at(3)},
  };
  for (const FailureCase& c : cases) {
    Result<AppSettings> read = app_settings_from_text(c.text);
    // Stops the test at the first case that reads, since the next line needs an error to compare.
    ASSERT_FALSE(read.ok()) << c.label;
    EXPECT_EQ(read.error(), c.message) << c.label;
  }
}

TEST(SettingsRecordTest, PositionsCountLinesOfAnIndentedFile) {
  Result<AppSettings> read = app_settings_from_text("{\n  \"sort_by\": \"a\",\n  \"sort_by\": \"b\"\n}");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "duplicate field `sort_by`" + std::string(" at line 3 column 11"));
}

// One bad value refuses the record even when the key is optional; it is not dropped or replaced by
// a default.
TEST(SettingsRecordTest, WrongValuesFailTheWholeRead) {
  // Only a part of each message is compared. The case {"is_sidebar_open":0} also shows the order
  // of checks: the wrong type is reported although three required keys are missing too. The last
  // case nests 128 arrays inside the record's own object, so the depth limit holds even for values
  // under an unknown key.
  const struct {
    const char* label;
    std::string text;
    const char* found;  // part of the reader's type or value message
  } cases[] = {
      {"required key null", R"({"is_sidebar_open":true,"layout_mode":null,"grid_size":"m","sort_by":"s"})",
       "invalid type: null"},
      {"boolean as 1", with_member(R"("only_favorites":1)"), "invalid type: integer `1`"},
      {"boolean as 0 for the required flag", R"({"is_sidebar_open":0})", "invalid type: integer `0`"},
      {"list of numbers", with_member(R"("selected_extensions":[1])"), "invalid type: integer `1`"},
      {"list as text", with_member(R"("selected_media_types":"image")"), R"(invalid type: string "image")"},
      {"max_dimension fractional", with_member(R"("max_dimension":256.5)"), "256.5"},
      {"max_dimension negative", with_member(R"("max_dimension":-1)"), "-1"},
      {"max_dimension past u32", with_member(R"("max_dimension":4294967296)"), "4294967296"},
      {"window width as text", with_member(R"("window_width":"1280")"), R"(invalid type: string "1280")"},
      {"theme as number", with_member(R"("theme":5)"), "invalid type: integer `5`"},
      {"unknown key nested past the limit",
       with_member("\"x\":" + std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    Result<AppSettings> read = app_settings_from_text(c.text);
    ASSERT_FALSE(read.ok()) << c.label;
    EXPECT_THAT(read.error(), HasSubstr(c.found)) << c.label;
    // Errors about values carry a position as well, here without fixing the column.
    EXPECT_THAT(read.error(), HasSubstr(" at line 1 column ")) << c.label;
  }
}

TEST(SettingsRecordTest, ObjectShapeReadsKnownKeysAndSkipsTheRest) {
  Result<AppSettings> only_required = app_settings_from_text(kRequiredOnly);
  ASSERT_TRUE(only_required.ok()) << only_required.error();
  // A plain AppSettings rather than default_app_settings(): keys absent from the text stay unset,
  // so the theme is empty here and not "dark".
  AppSettings expected;
  expected.is_sidebar_open = true;
  expected.layout_mode = "Tile";
  expected.grid_size = "medium";
  expected.sort_by = "date_desc";
  EXPECT_EQ(*only_required, expected);

  // The unknown value is an object holding a list and another object, so skipping has to pass over
  // a whole nested value to reach the closing brace.
  Result<AppSettings> extra = app_settings_from_text(with_member(R"("future_key":{"a":[1,{"b":null}]})"));
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ(*extra, expected);

  // For an optional key, null means the same as leaving it out.
  Result<AppSettings> theme_null = app_settings_from_text(with_member(R"("theme":null)"));
  ASSERT_TRUE(theme_null.ok()) << theme_null.error();
  EXPECT_FALSE(theme_null->theme.has_value());

  // Keys match by exact case, so "Theme" is skipped as unknown and the theme stays unset.
  Result<AppSettings> case_differs = app_settings_from_text(with_member(R"("Theme":"light")"));
  ASSERT_TRUE(case_differs.ok()) << case_differs.error();
  EXPECT_FALSE(case_differs->theme.has_value());
}

TEST(SettingsRecordTest, NumbersReadByTheirRules) {
  // Window numbers accept integer, fraction and exponent forms and all become floating point: -8
  // reads as -8.0 and 1e3 as 1000.0. max_dimension stays an unsigned integer.
  Result<AppSettings> read = app_settings_from_text(with_member(
      R"("max_dimension":256,"window_x":-8,"window_y":1e3,"window_width":0.5,"window_height":4294967295)"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->max_dimension, 256u);
  EXPECT_EQ(read->window_x, -8.0);
  EXPECT_EQ(read->window_y, 1000.0);
  EXPECT_EQ(read->window_width, 0.5);
  EXPECT_EQ(read->window_height, 4294967295.0);

  // Both ends of the 32-bit range are accepted; 4294967296, one more, is refused in
  // WrongValuesFailTheWholeRead.
  for (const char* bound : {"0", "4294967295"}) {
    Result<AppSettings> edge =
        app_settings_from_text(with_member(std::string(R"("max_dimension":)") + bound));
    ASSERT_TRUE(edge.ok()) << bound << ": " << edge.error();
    EXPECT_EQ(edge->max_dimension, std::stoull(bound));
  }
}

TEST(SettingsRecordTest, ArrayShapeTakesTwentyOneOrTwentyTwoElements) {
  Result<AppSettings> full = app_settings_from_text(default_array(22));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, default_app_settings());

  // The missing 22nd element leaves analysis_io_profile unset instead of giving it the default
  // "mid", hence the reset in the expected record.
  Result<AppSettings> without_profile = app_settings_from_text(default_array(21));
  ASSERT_TRUE(without_profile.ok()) << without_profile.error();
  AppSettings expected = default_app_settings();
  expected.analysis_io_profile.reset();
  EXPECT_EQ(*without_profile, expected);

  // Inserting before the closing bracket makes a 23rd element, and even a null there is refused.
  std::string longer = default_array(22);
  longer.insert(longer.size() - 1, ",null");
  EXPECT_FALSE(app_settings_from_text(longer).ok());
}

TEST(SettingsRecordTest, TrailingTextAfterTheRecord) {
  // Spaces, tabs and line ends may follow the record, but a second value may not.
  EXPECT_TRUE(app_settings_from_text(std::string(kRequiredOnly) + " \t\r\n\n").ok());
  EXPECT_FALSE(app_settings_from_text(std::string(kRequiredOnly) + " {}").ok());
  // A UTF-8 byte order mark in front is not skipped, so a file saved with one does not read.
  EXPECT_FALSE(app_settings_from_text("\xEF\xBB\xBF" + std::string(kRequiredOnly)).ok());
  EXPECT_FALSE(app_settings_from_text("").ok());
}

// The same refusals as for text, but a parsed value no longer knows where it stood, so the
// messages must end without " at line".
TEST(SettingsRecordTest, ParsedValuesReadByTheSameRulesWithoutPosition) {
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"{}", "missing field `is_sidebar_open`"},
      {"[]", "invalid length 1, expected struct AppSettings with 22 elements"},
      {"null", "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    Result<json::Value> value = json::parse(c.text);
    // The text itself has to parse, so that the failure below comes from reading the record and
    // not from the JSON parser.
    ASSERT_TRUE(value.ok());
    Result<AppSettings> read = app_settings_from_value(*value);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }

  Result<json::Value> twenty = json::parse(default_array(20));
  ASSERT_TRUE(twenty.ok());
  Result<AppSettings> short_array = app_settings_from_value(*twenty);
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error(), "invalid length 20, expected struct AppSettings with 22 elements");

  Result<json::Value> object = json::parse(with_member(R"("window_x":-8,"theme":null)"));
  ASSERT_TRUE(object.ok());
  Result<AppSettings> read = app_settings_from_value(*object);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->window_x, -8.0);
  EXPECT_FALSE(read->theme.has_value());
}

// Whole-text comparison, which also fixes the order of all 22 keys in both styles.
TEST(SettingsRecordTest, DefaultsWrittenInBothForms) {
  EXPECT_EQ(write_app_settings(default_app_settings(), json::Style::kCompact), kDefaultsCompact);
  EXPECT_EQ(write_app_settings(default_app_settings(), json::Style::kPretty), kDefaultsPretty);
}

// Unset keys are written out instead of left out, so a written object has the full set of keys
// whatever was read.
TEST(SettingsRecordTest, UnsetKeysAreWrittenAsNull) {
  Result<AppSettings> read = app_settings_from_text(kRequiredOnly);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(write_app_settings(*read, json::Style::kCompact),
            R"({"theme":null,"is_sidebar_open":true,"layout_mode":"Tile","grid_size":"medium",)"
            R"("sort_by":"date_desc","selected_folder":null,"selected_media_types":null,)"
            R"("selected_extensions":null,"only_favorites":null,"only_with_metadata":null,)"
            R"("only_without_metadata":null,"max_dimension":null,"quick_scan_on_startup":null,)"
            R"("archive_default_comic_mode":null,"window_width":null,"window_height":null,"window_x":null,)"
            R"("window_y":null,"is_maximized":null,"disable_gpu":null,"analysis_paused":null,)"
            R"("analysis_io_profile":null})");
}

TEST(SettingsRecordTest, ValuesWrittenInTheFileForm) {
  AppSettings settings = default_app_settings();
  settings.selected_folder = "C:\\Pictures\\\"AI\"\n\x01";
  settings.selected_media_types = std::vector<std::string>{"image", "video"};
  settings.selected_extensions = std::vector<std::string>{};
  settings.max_dimension = 4294967295u;
  settings.window_width = 1e16;
  settings.window_height = 0.00001;
  settings.window_x = -8.0;
  // JSON has no form for NaN, so it is written as null, and reading that back would leave window_y
  // unset.
  settings.window_y = std::numeric_limits<double>::quiet_NaN();
  std::string pretty = write_app_settings(settings, json::Style::kPretty);
  // Each expected piece starts with the line break and indent and ends with the comma and line
  // break, so it matches only a complete line at the first level.
  EXPECT_THAT(pretty, HasSubstr("\n  \"selected_folder\": \"C:\\\\Pictures\\\\\\\"AI\\\"\\n\\u0001\",\n"));
  EXPECT_THAT(pretty, HasSubstr("\n  \"selected_media_types\": [\n    \"image\",\n    \"video\"\n  ],\n"));
  // An empty list stays on one line and is kept apart from an unset one, which would be null.
  EXPECT_THAT(pretty, HasSubstr("\n  \"selected_extensions\": [],\n"));
  EXPECT_THAT(pretty, HasSubstr("\n  \"max_dimension\": 4294967295,\n"));
  // Large and small numbers differ in form: 1e16 gets an exponent with a plus sign, while 0.00001
  // is written out in full.
  EXPECT_THAT(pretty, HasSubstr("\n  \"window_width\": 1e+16,\n"));
  EXPECT_THAT(pretty, HasSubstr("\n  \"window_height\": 0.00001,\n"));
  EXPECT_THAT(pretty, HasSubstr("\n  \"window_x\": -8.0,\n"));
  EXPECT_THAT(pretty, HasSubstr("\n  \"window_y\": null,\n"));
  EXPECT_THAT(write_app_settings(settings, json::Style::kCompact),
              HasSubstr(R"("selected_media_types":["image","video"],"selected_extensions":[],)"));
}

// The number's original spelling is not kept: -8 is stored as floating point and written as -8.0.
TEST(SettingsRecordTest, IntegerWindowPositionComesBackAsFloat) {
  Result<AppSettings> read = app_settings_from_text(with_member(R"("window_x":-8)"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_THAT(write_app_settings(*read, json::Style::kCompact), HasSubstr(R"("window_x":-8.0,)"));
}

TEST(SettingsRecordTest, WrittenFormReadsBackToTheSameRecord) {
  AppSettings settings = default_app_settings();
  settings.selected_folder = "/home/user/写真";
  settings.selected_extensions = std::vector<std::string>{"png", "webp"};
  settings.max_dimension = 512;
  settings.window_x = -32000.0;
  // The sum is not exactly 0.3 but about 0.30000000000000004, so a writer that rounds to fewer
  // digits would fail the comparison below.
  settings.window_y = 0.1 + 0.2;
  // Both styles must give back an equal record, including the keys that were written as null.
  for (json::Style style : {json::Style::kPretty, json::Style::kCompact}) {
    Result<AppSettings> back = app_settings_from_text(write_app_settings(settings, style));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, settings);
  }
  // The text starts with the theme, the first key in declared order.
  EXPECT_THAT(write_app_settings(settings, json::Style::kCompact), StartsWith(R"({"theme":"dark",)"));
}

}  // namespace
}  // namespace lorvane::shell
