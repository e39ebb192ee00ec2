// Tests of the hand-written key and settings-pair patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/parsers/patterns.h"

namespace lorvane::metadata {
namespace {

struct KeyCase {
  const char* text;
  bool found;
  std::size_t begin;  // of the match; its end is always just past the brace
  std::size_t brace;
};

TEST(KeyBracePattern, FindsTheLeftmostKeyFollowedByABrace) {
  const KeyCase cases[] = {
      {R"(prompt:{)", true, 0, 7},
      {R"("prompt": {"a":1})", true, 0, 10},
      {R"(x PROMPT :  {)", true, 2, 12},          // any letter case, white space around the colon
      {R"(Prompt" : {)", true, 0, 10},            // closing quote without an opening one
      {"prompt\u3000:\u00a0{", true, 0, 12},      // Unicode white space
      {R"("negative_prompt": {)", true, 10, 19},  // no word boundary before the key
      {R"(prompt: [ {)", false, 0, 0},            // something other than white space before the brace
      {R"(prompt {)", false, 0, 0},               // no colon
      {R"(prompt:)", false, 0, 0},
      {R"(promp: {)", false, 0, 0},
      {R"(""prompt":{)", true, 1, 10},            // a single optional quotation mark
      {R"(prompt: x, prompt: {)", true, 11, 19},  // the first occurrence fails, the second matches
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<PatternMatch> m = PROMPT_KEY_RE.find(c.text);
    ASSERT_EQ(m.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(m->begin, c.begin);
    EXPECT_EQ(m->end, c.brace + 1);
    EXPECT_EQ(std::string(c.text)[m->end - 1], '{');
  }
}

TEST(KeyBracePattern, FoldsTheKelvinSignLikeAUnicodeCaseInsensitivePattern) {
  EXPECT_TRUE(WORKFLOW_KEY_RE.find("wor\u212Aflow: {").has_value());
  EXPECT_TRUE(WORKFLOW_KEY_RE.find("WORKFLOW:{").has_value());
  EXPECT_FALSE(PROMPT_KEY_RE.find("workflow: {").has_value());
}

std::vector<std::pair<std::string, std::string>> all_pairs(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (std::optional<PatternMatch> m = SDWEBUI_PARAM_RE.find(line, pos)) {
    pairs.emplace_back(std::string(m->group1), std::string(m->group2));
    pos = m->end;
  }
  return pairs;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(SettingPairPattern, SplitsASettingsLineIntoKeysAndValues) {
  EXPECT_EQ(all_pairs("Steps: 20, Sampler: Euler a, CFG scale: 7"),
            (Pairs{{"Steps", "20"}, {"Sampler", "Euler a"}, {"CFG scale", "7"}}));
  // The key keeps inner and trailing white space; the value runs to the next comma, colons included.
  EXPECT_EQ(all_pairs("Model hash : abc, Time: 12:30"), (Pairs{{"Model hash ", "abc"}, {"Time", "12:30"}}));
  // A key must start with a word character; quotation marks and dots are no part of it.
  EXPECT_EQ(all_pairs(R"(Lora hashes: "a: 1, b: 2")"), (Pairs{{"Lora hashes", R"("a: 1)"}, {"b", "2\""}}));
  // Nothing after the colon before the comma: no pair there, the search goes on.
  EXPECT_EQ(all_pairs("Seed:, Steps: 3"), (Pairs{{"Steps", "3"}}));
  // Only white space after the colon: the value is its last character.
  EXPECT_EQ(all_pairs("Seed:  , x: 1"), (Pairs{{"Seed", " "}, {"x", "1"}}));
  // Unicode word characters and white space.
  EXPECT_EQ(all_pairs("Größe\u3000x: 5"), (Pairs{{"Größe\u3000x", "5"}}));
  EXPECT_TRUE(all_pairs("no pairs here, none").empty());
}

TEST(SettingPairPattern, StaysLinearOnALongLineWithoutAColon) {
  std::string line;
  for (int i = 0; i < 40000; ++i) line += "word ";
  line += ": v";
  const Pairs pairs = all_pairs(line);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first.size(), 200000u);
  EXPECT_EQ(pairs[0].second, "v");
  line.resize(200000);  // the words alone, no colon anywhere
  EXPECT_TRUE(all_pairs(line).empty());
}

}  // namespace
}  // namespace lorvane::metadata
