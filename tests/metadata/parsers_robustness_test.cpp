// The parsers on hostile input: truncated and corrupted documents, deep nesting, cycles and very long lines.
// Every call must return (a record or nothing) without crashing and in time linear in the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/json.h"
#include "metadata/parsers/comfyui_json.h"
#include "metadata/parsers/exif_xmp.h"
#include "metadata/parsers/prompt_tags.h"
#include "metadata/parsers/sdwebui.h"
#include "metadata/parsers_fixture_files.h"

namespace lorvane::metadata {
namespace {

using testing::read_fixture;

TEST(ParserRobustness, TruncatedAndCorruptedComfyuiDocuments) {
  for (const char* name : {"comfyui_sdxl_t2i_prompt.json", "comfyui_sdxl_t2i_workflow.json",
                           "comfyui_lora_concat_prompt.json"}) {
    SCOPED_TRACE(name);
    std::string doc = read_fixture(name);
    while (!doc.empty() && doc.back() == '\n') doc.pop_back();
    for (std::size_t cut = 0; cut < doc.size(); cut += 7) {
      EXPECT_EQ(parse_comfyui_json(doc.substr(0, cut)).tool_type, "comfyui");
      // The cut object never closes, so the EXIF search finds nothing in it.
      EXPECT_FALSE(parse_exif_xmp_text("prompt:" + doc.substr(0, cut), std::nullopt));
    }
    // Byte changes by a fixed pseudo-random sequence: still a record, never a crash.
    std::uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
      std::string damaged = doc;
      for (int k = 0; k < 4; ++k) {
        state = state * 1664525u + 1013904223u;
        damaged[state % damaged.size()] = static_cast<char>(state >> 24);
      }
      EXPECT_EQ(parse_comfyui_json(damaged).tool_type, "comfyui");
    }
  }
}

TEST(ParserRobustness, DeepNesting) {
  const std::string deep_arrays(200000, '[');
  EXPECT_FALSE(parse_comfyui_json(deep_arrays).positive_prompt);
  std::string deep_objects;
  for (int i = 0; i < 50000; ++i) deep_objects += R"({"prompt":)";
  EXPECT_FALSE(parse_comfyui_json(deep_objects).positive_prompt);
  EXPECT_FALSE(parse_exif_xmp_text(deep_objects, std::nullopt));

  // A prompt graph wrapped in strings again and again: each level is read as a text of its own.
  std::string doc = R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":"wrapped deep"}}})";
  for (int level = 0; level < 8; ++level) doc = R"({"prompt":)" + json::to_text(doc) + "}";
  EXPECT_EQ(parse_comfyui_json(doc).positive_prompt, "wrapped deep");

  // Nesting within the reader's limit inside a node's inputs is simply skipped.
  std::string nested = "1";
  for (int i = 0; i < 120; ++i) nested = "[" + nested + "]";
  EXPECT_EQ(parse_comfyui_json(R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":)" + nested + "}}}")
                .positive_prompt,
            std::nullopt);
}

TEST(ParserRobustness, LongParameterLines) {
  std::string prompt;
  while (prompt.size() < 200000) prompt += "masterpiece, (best quality:1.2), ";
  std::string settings = "Steps: 20";
  while (settings.size() < 200000) settings += ", Key " + std::to_string(settings.size()) + ": value";
  settings += ", Seed: 5";
  const AiMetadata r = parse_sdwebui_parameters(prompt + "\nNegative prompt: x\n" + settings);
  EXPECT_EQ(r.steps, 20u);
  EXPECT_EQ(r.seed, 5);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"masterpiece", "best quality:1.2"}));

  // No colon, no comma, nothing but words and spaces: the pair search must stay linear.
  std::string words;
  while (words.size() < 200000) words += "word ";
  EXPECT_FALSE(parse_sdwebui_parameters("p\nSteps" + words).steps);
  EXPECT_EQ(parse_sdwebui_parameters("p\nSteps:" + words).steps, std::nullopt);
  EXPECT_EQ(split_prompt_tags(words).size(), 0u);  // one piece of 200,000 characters

  // Many keys without braces after them, and a text full of NaN tokens for the repair pass.
  std::string keys;
  while (keys.size() < 200000) keys += "prompt : workflow: ";
  EXPECT_FALSE(parse_exif_xmp_text(keys, keys));
  std::string nans = "[";
  while (nans.size() < 200000) nans += "NaN,";
  nans += "NaN]";
  EXPECT_EQ(parse_comfyui_json(nans).tool_type, "comfyui");
  std::string braces(100000, '{');
  EXPECT_FALSE(find_json_after_key("prompt:" + braces, PROMPT_KEY_RE));
}

TEST(ParserRobustness, InvalidUtf8AndOddUtf16) {
  const std::string bad = "caf\xc3 \xff\xfe, ok tag\nNegative prompt: \xed\xa0\x80\nSteps: 3\xff, Seed: 1";
  const AiMetadata r = parse_sdwebui_parameters(bad);
  EXPECT_EQ(r.raw_parameters_text, bad);
  EXPECT_EQ(r.seed, 1);
  EXPECT_FALSE(r.steps);
  EXPECT_EQ(parse_comfyui_json("{\"6\":{\"class_type\":\"CLIPTextEncode\",\"inputs\":{\"text\":\"\xff\"}}}")
                .positive_prompt,
            std::nullopt);
  // A UTF-16 comment with an odd last byte and an unpaired surrogate.
  const std::string comment =
      std::string("UNICODE\0", 8) + std::string("\0S\0t\0e\0p\0s\0:\0 \0004\xd8\x00\x01", 19);
  const std::optional<AiMetadata> c = parse_exif_xmp_text(comment, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tool_type, "sdwebui");
}

}  // namespace
}  // namespace lorvane::metadata
