// Tests of the SD WebUI parameter text and its number readings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "metadata/parsers/number_text.h"
#include "metadata/parsers/sdwebui.h"

namespace lorvane::metadata {
namespace {

// Checks how a parameter text becomes a record, then tries the decimal readers behind its numbers
// on their own. The text tests go from one complete example to the rules that assign lines to the
// prompt, the negative prompt or the settings, and on to how setting keys and values are read.
// Most expected values are optionals, so a missing value is a different result from an empty
// string or a zero.
TEST(ParseSdwebuiParameters, ReadsPromptNegativeAndSettings) {
  const std::string text =
      "a photo\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 512x512, "
      "Model: base";
  const AiMetadata r = parse_sdwebui_parameters(text);
  EXPECT_EQ(r.tool_type, "sdwebui");
  EXPECT_EQ(r.positive_prompt, "a photo");
  EXPECT_EQ(r.negative_prompt, "blurry");
  EXPECT_EQ(r.steps, 20u);
  EXPECT_EQ(r.sampler, "Euler a");
  EXPECT_EQ(r.cfg_scale, 7.0f);
  EXPECT_EQ(r.seed, 42);
  EXPECT_EQ(r.model_name, "base");
  EXPECT_EQ(r.raw_parameters_text, text);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a photo"}));
  EXPECT_TRUE(r.loras.empty());
  EXPECT_FALSE(r.raw_workflow_json);
}

TEST(ParseSdwebuiParameters, LineForms) {
  // The first line that starts with "Steps:" ends the prompt parts, which is why the last row has
  // no negative prompt although one follows. Parts are trimmed at their ends and a part left empty
  // counts as missing: "\n\na\n\nb\n\n" gives "a\n\nb", while " \n\t\n" gives nothing.
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> positive;
    std::optional<std::string> negative;
    std::optional<std::uint32_t> steps;
  } cases[] = {
      {"empty text", "", std::nullopt, std::nullopt, std::nullopt},
      {"no settings line", "a\nNegative prompt: b", "a", "b", std::nullopt},
      {"indented Steps is a prompt line", "a\n Steps: 5", "a\n Steps: 5", std::nullopt, std::nullopt},
      {"lines after the settings line are ignored", "a\nSteps: 5\nSeed: 3\nmore text", "a", std::nullopt, 5u},
      {"empty lines inside a part stay", "\n\na\n\nb\n\n", "a\n\nb", std::nullopt, std::nullopt},
      {"carriage returns before line feeds go", "a\r\nb\r\nSteps: 2\r\n", "a\nb", std::nullopt, 2u},
      {"a bare carriage return stays", "a\rb", "a\rb", std::nullopt, std::nullopt},
      {"second negative line is appended", "p\nNegative prompt: x\nNegative prompt: y", "p", "x\ny",
       std::nullopt},
      {"repeated prefix is removed", "Negative prompt:Negative prompt: z", std::nullopt, "z", std::nullopt},
      {"lines after the negative prefix are negative", "p\nNegative prompt: x\nmore\nSteps: 1", "p",
       "x\nmore", 1u},
      {"an empty negative prefix line", "p\nNegative prompt:\nrest", "p", "rest", std::nullopt},
      {"only white space", " \n\t\n", std::nullopt, std::nullopt, std::nullopt},
      {"Steps: first", "Steps: 9\nNegative prompt: x", std::nullopt, std::nullopt, 9u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AiMetadata r = parse_sdwebui_parameters(c.text);
    EXPECT_EQ(r.positive_prompt, c.positive);
    EXPECT_EQ(r.negative_prompt, c.negative);
    EXPECT_EQ(r.steps, c.steps);
    // The raw text must come back byte for byte, so the row with carriage returns keeps them here
    // even though its prompt loses them.
    EXPECT_EQ(r.raw_parameters_text, c.text);
    // Tags come from the positive prompt alone; a row with just a negative part, such as "z", must
    // leave the list empty.
    if (!c.positive) {
      EXPECT_TRUE(r.tags.empty());
    }
  }
}

// Pairs apply in order and the last one decides, even when its value is unreadable: "Seed: 5,
// Seed: abc" ends with no seed. Keys are compared whole, so "Model hash" does not set the model.
// The comma inside the quoted Lora hashes splits that value, but the stray pair with key "b"
// matches no setting and Seed: 3 is still read.
TEST(ParseSdwebuiParameters, SettingKeysAndValues) {
  const struct {
    const char* line;
    std::optional<std::int64_t> seed;
    std::optional<std::uint32_t> steps;
    std::optional<float> cfg;
    std::optional<std::string> model;
  } cases[] = {
      {"Steps: 5, Seed: 5, Seed: abc", std::nullopt, 5u, std::nullopt, std::nullopt},  // later key resets
      {"Steps: 5, Seed: -1", -1, 5u, std::nullopt, std::nullopt},
      {"Steps: -3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Steps: 1, CFG scale: 7.5", std::nullopt, 1u, 7.5f, std::nullopt},
      {"Steps: 1, SEED: 77", 77, 1u, std::nullopt, std::nullopt},  // keys lower-cased
      {"Steps: 1, Model hash: abc", std::nullopt, 1u, std::nullopt, std::nullopt},
      {"Steps: 1, Model: a, Model: b", std::nullopt, 1u, std::nullopt, "b"},
      {"Steps: 1, Lora hashes: \"a: 1, b: 2\", Seed: 3", 3, 1u, std::nullopt, std::nullopt},
      {"Steps: 1, cfg  scale: 4", std::nullopt, 1u, std::nullopt, std::nullopt},  // inner spaces stay
      {"Steps: 1, CFG scale : 4", std::nullopt, 1u, 4.0f, std::nullopt},          // trailing ones do not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The settings go on a line of their own after the prompt "p"; that line is recognised because
    // every row begins with "Steps:".
    const AiMetadata r = parse_sdwebui_parameters(std::string("p\n") + c.line);
    EXPECT_EQ(r.seed, c.seed);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.cfg_scale, c.cfg);
    EXPECT_EQ(r.model_name, c.model);
  }
}

TEST(ParseSdwebuiParameters, LoraTagsStayInThePrompt) {
  const AiMetadata r = parse_sdwebui_parameters("1girl, <lora:add_detail:0.6>\nSteps: 20");
  EXPECT_EQ(r.positive_prompt, "1girl, <lora:add_detail:0.6>");
  EXPECT_TRUE(r.loras.empty());
  // The LoRA piece is dropped from the tags although the prompt above keeps it.
  EXPECT_EQ(r.tags, (std::vector<std::string>{"1girl"}));
}

// The whole text must be a number, so "12 " and "1.0" give nothing. The unsigned reader refuses a
// minus sign even on zero, hence the two results for "-0". Values out of range give nothing
// instead of wrapping: 4294967296 is one past the 32-bit maximum and is read as 64-bit only.
TEST(DecimalNumbers, SignedAndUnsignedIntegers) {
  const struct {
    const char* text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint32_t> u32;
  } cases[] = {
      {"42", 42, 42u},
      {"+42", 42, 42u},
      {"-42", -42, std::nullopt},
      {"-0", 0, std::nullopt},
      {"007", 7, 7u},
      {"4294967295", 4294967295LL, 4294967295u},
      {"4294967296", 4294967296LL, std::nullopt},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"12 ", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal_i64(c.text), c.i64);
    EXPECT_EQ(parse_decimal_u32(c.text), c.u32);
  }
}

// Unlike the integers, a float out of range still gives a value: 1e39 lies above the largest
// float, about 3.4e38, and becomes infinity, while 1e-50 is too small and becomes zero.
TEST(DecimalNumbers, Floats) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"7", 7.0f},
      {"7.5", 7.5f},
      {"+7.5", 7.5f},
      {"-2", -2.0f},
      {"5.", 5.0f},
      {".5", 0.5f},
      {"1e3", 1000.0f},
      {"1E-2", 0.01f},
      {"1.1", 1.1f},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"1e39", inf},
      {"-1e400", -inf},
      {"1e-50", 0.0f},
      {".", std::nullopt},
      {"", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x1p3", std::nullopt},
      {"infinite", std::nullopt},
      {"7,5", std::nullopt},
      {" 7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, so "1.1" must round to the very float that the literal 1.1f has.
    EXPECT_EQ(parse_decimal_f32(c.text), c.value);
  }
  // NaN is unequal to itself and would fail the comparison in the table, so it is checked apart.
  const std::optional<float> nan = parse_decimal_f32("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // -0.0 == 0.0 holds, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(*parse_decimal_f32("-0.0")));
}

}  // namespace
}  // namespace lorvane::metadata
