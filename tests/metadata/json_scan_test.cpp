// Cutting embedded JSON objects out of container text, and the bounded forward scan.
#include <gtest/gtest.h>

#include "metadata/readers/json_scan.h"

namespace lorvane::readers {
namespace {

TEST(ExtractBalancedJson, Cuts) {
  struct Case {
    std::string text;
    std::optional<std::string> object;
  } cases[] = {
      {R"({"a":"}{","b":"\"}"} trailing})", R"({"a":"}{","b":"\"}"})"},
      {R"({"a":{"b":[{}]}}{"c":1})", R"({"a":{"b":[{}]}})"},
      {R"({"a":"\\"}x)", R"({"a":"\\"})"},
      {R"({"a":"unterminated})", std::nullopt},
      {R"({"a":{"b":1})", std::nullopt},
      {R"( {"a":1})", std::nullopt},
      {"", std::nullopt},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string_view> got = extract_balanced_json(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.object);
  }
}

TEST(FindJsonObjectStart, NeedsBraceThenQuote) {
  EXPECT_EQ(find_json_object_start(R"(xx{ "a"{"b")"), 7u);
  EXPECT_EQ(find_json_object_start(R"({ "a":1})"), std::nullopt);
  EXPECT_EQ(find_json_object_start(R"({"a"{"b")", 1), 4u);
}

TEST(TrimNulChars, OnlyTheEnds) {
  EXPECT_EQ(trim_nul_chars(std::string_view("\0\0a\0b\0", 6)), std::string_view("a\0b", 3));
  EXPECT_EQ(trim_nul_chars(std::string_view("\0\0", 2)), "");
  EXPECT_EQ(trim_nul_chars("abc"), "abc");
}

TEST(ScanJsonObjects, VisitsEachObjectOnceAndResumesAfterFailedCuts) {
  std::vector<std::string> seen;
  ScanBudget budget;
  scan_json_objects(R"({"a":{"b":1}} x {"c":2} {"open)", budget, [&](std::string_view o) {
    seen.emplace_back(o);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":{"b":1}})", R"({"c":2})"}));

  seen.clear();
  // The unbalanced outer object is retried from inside: the inner one is found.
  scan_json_objects(R"({"x":{"y":1})", budget, [&](std::string_view o) {
    seen.emplace_back(o);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"y":1})"}));
}

TEST(ScanJsonObjects, HostileTextStopsWithinTheBudget) {
  // Every start is unbalanced, so an unbounded scan would walk about n * n / 4 bytes.
  std::string hostile;
  for (int i = 0; i < 1 << 19; ++i) hostile += "{\"";
  ScanBudget budget(64u << 20);
  std::size_t visits = 0;
  scan_json_objects(hostile + R"({"late":1})", budget, [&](std::string_view) { return ++visits > 0; });
  // The budget counts the bytes walked: spent, it stopped the scan before the balanced object at the end.
  EXPECT_TRUE(budget.exhausted());
  EXPECT_EQ(visits, 0u);
}

}  // namespace
}  // namespace lorvane::readers
