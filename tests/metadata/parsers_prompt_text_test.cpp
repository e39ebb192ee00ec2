// Tests of the prompt tags and of the filter that tells prompt text from widget words and instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/parsers/prompt_tags.h"
#include "metadata/parsers/prompt_text_filter.h"

namespace lorvane::metadata {
namespace {

using Tags = std::vector<std::string>;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SplitPromptTags, Table) {
  const struct {
    std::string text;
    Tags tags;
  } cases[] = {
      {"masterpiece, best quality, (Blue Sky:1.2)", {"masterpiece", "best quality", "blue sky:1.2"}},
      {"Cat, cat ,CAT", {"cat"}},
      {"a, b", {}},
      {"", {}},
      {"<lora:detail_slider:0.8>, 1girl\u3001solo\u3002foo(bar)baz", {"1girl", "solo", "foo bar baz"}},
      {"LoRA:style, Speech Bubble: hello, speech bubbles", {"speech bubbles"}},
      {"one;two\nthree\r\nfour\u30fbfive", {"one", "two", "three", "four", "five"}},
      {"((masterpiece)), [[ x ]], {x}y, a\\b", {"masterpiece", "x y", "a b"}},
      {"\u3000tag\u3000, \u00a0 sky \u00a0", {"tag", "sky"}},
      // Each character is lower-cased by itself: no final-sigma form.
      {"\u03a3\u0391\u03a3", {"\u03c3\u03b1\u03c3"}},
      // Pieces are counted in characters, before lower-casing; the 2 to 40 bounds hold.
      {"\u00e9t\u00e9", {"\u00e9t\u00e9"}},
      {repeat("x", 40) + "," + repeat("y", 41), {repeat("x", 40)}},
      // U+0130 lower-cases to two characters: 40 of them still count as 40.
      {repeat("\u0130", 40), {repeat("i\u0307", 40)}},
      {repeat("\u0130", 41), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_prompt_tags(c.text), c.tags);
  }
}

TEST(SplitPromptTags, KeepsFirstOccurrenceOrderOverManyTags) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "tag" + std::to_string(i % 5000) + ", ";
  const Tags tags = split_prompt_tags(text);
  ASSERT_EQ(tags.size(), 5000u);
  EXPECT_EQ(tags.front(), "tag0");
  EXPECT_EQ(tags.back(), "tag4999");
}

TEST(IsNotPromptText, Table) {
  const struct {
    const char* text;
    bool rejected;
  } cases[] = {
      {"", true},
      {" \u3000\n", true},
      {"Euler", true},
      {"  randomize ", true},
      {"Target Dimensions", true},
      {"euler a", false},
      {"photo.PNG", true},
      {".png", true},
      {"clip.mp4 ", true},
      {"photo.png of a cat", false},
      {"You Are A Helpful Assistant. Rewrite the prompt.", true},
      {"system: be brief", true},
      {"<@input> describe", true},
      {"# System rules", true},
      {"# Backstage pass", true},  // "stage" is found inside a word
      {"# Sunset over the sea", false},
      {"Role: system", false},  // heading words count only after '#'
      {"1girl", false},
      {"ok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_not_prompt_text(c.text), c.rejected);
  }
}

}  // namespace
}  // namespace lorvane::metadata
