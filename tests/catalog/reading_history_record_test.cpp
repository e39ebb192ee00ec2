// The JSON forms of ComicSpreadOffset and ReadingHistory: the reading rules shared by the command's
// argument and the column text, the written key order, and the stored extension filter.
#include "records/reading_history.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The input leaves out blank_before_first, which reads as false and is still written. The keys
// without a field of their own are kept in `other` and come after the three known ones. The input
// has outer_cover_swapped before outer_cover; sorting by bytes turns them round, because a shorter
// key precedes a longer one that starts with it.
TEST(SpreadOffsetJson, WritesKnownKeysFirstThenTheOthersInByteOrder) {
  Result<ComicSpreadOffset> read = parse_spread_offset(
      R"( {"outer_cover_swapped":false,"version":1,"outer_cover":true,"blank_before":["zip:a/1.jpg"]} )");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->blank_before_first);
  EXPECT_EQ(json::to_text(*read),
            R"({"version":1,"blank_before":["zip:a/1.jpg"],"blank_before_first":false,"outer_cover":true,)"
            R"("outer_cover_swapped":false})");
  // A default value already carries version 1, so its text reads back without a missing field.
  EXPECT_EQ(json::to_text(ComicSpreadOffset{}),
            R"({"version":1,"blank_before":[],"blank_before_first":false})");
}

TEST(SpreadOffsetJson, ReadingRules) {
  // The version cases sit on both sides of the u32 limit: 4294967295 reads and 4294967296 does
  // not. A repeated key is refused even when both values agree.
  struct Case {
    const char* text;
    const char* error;  // a part of the error text; null when the text reads
  } cases[] = {
      {R"({"version":4294967295,"blank_before":[],"blank_before_first":true})", nullptr},
      {R"({"version":2,"blank_before":[]})", nullptr},  // refused by the command only
      {R"({"blank_before":[]})", "missing field `version`"},
      {R"({"version":1})", "missing field `blank_before`"},
      {R"({"version":-1,"blank_before":[]})", "u32"},
      {R"({"version":1.5,"blank_before":[]})", "u32"},
      {R"({"version":"1","blank_before":[]})", "u32"},
      {R"({"version":4294967296,"blank_before":[]})", "u32"},
      {R"({"version":1,"blank_before":[1]})", "a string"},
      {R"({"version":1,"blank_before":[],"blank_before_first":"yes"})", "a boolean"},
      {R"({"version":1,"version":1,"blank_before":[]})", "duplicate field `version`"},
      {R"({"version":1,"blank_before":[]} x)", "trailing"},
      {R"([1,[]])", "struct ComicSpreadOffset"},
  };
  for (const Case& c : cases) {
    Result<ComicSpreadOffset> read = parse_spread_offset(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error();
    } else {
      // This check has to be fatal, as the next line asks for the error text that a successful
      // read does not have.
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << ": " << read.error();
    }
  }
}

TEST(ReadingHistoryJson, AbsentFieldsAreLeftOutAndNullReadsAsAbsent) {
  Result<ReadingHistory> read = json::from_text<ReadingHistory>(
      R"({"archive_path":"/c/a.zip","last_page":3,"total_pages":10,"progress_percent":30,)"
      R"("reading_direction":"left_to_right","sort_by":null,"max_dimension":256,"unknown":[1]})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->sort_by, std::nullopt);
  EXPECT_EQ(read->max_dimension, 256u);
  // The whole number 30 comes back as 30.0 because the percentage is a float. Unlike in
  // ComicSpreadOffset, the unknown key is dropped, and the null sort_by is not written.
  EXPECT_EQ(json::to_text(*read),
            R"({"archive_path":"/c/a.zip","last_page":3,"total_pages":10,)"
            R"("progress_percent":30.0,"reading_direction":"left_to_right","max_dimension":256})");

  // Every other required field is present, so the missing direction is what the error must name.
  EXPECT_NE(json::from_text<ReadingHistory>(R"({"archive_path":"a","last_page":0,"total_pages":0,)"
                                            R"("progress_percent":0})")
                .error()
                .find("missing field `reading_direction`"),
            std::string::npos);
  EXPECT_FALSE(json::from_text<ReadingHistory>(R"({"archive_path":"a","last_page":-1,"total_pages":0,)"
                                               R"("progress_percent":0,"reading_direction":"x"})")
                   .ok());
}

// Text that does not fit gives nullopt instead of an error, and one element that is no string
// discards the whole list. An empty array stays an empty list, which is different from absent.
TEST(ReadingHistoryJson, AStoredExtensionFilterIsAnArrayOfStringsOrAbsent) {
  EXPECT_EQ(parse_filter_extensions(R"(["png","jpg"])"), (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(parse_filter_extensions("[]"), std::vector<std::string>{});
  EXPECT_EQ(parse_filter_extensions("png,jpg"), std::nullopt);
  EXPECT_EQ(parse_filter_extensions(R"(["png",1])"), std::nullopt);
  EXPECT_EQ(parse_filter_extensions(R"({"a":"png"})"), std::nullopt);
}

}  // namespace
}  // namespace lorvane
