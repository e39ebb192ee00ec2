// Tests of the NovelAI settings object.
#include <gtest/gtest.h>

#include "metadata/parsers/novelai.h"
#include "metadata/parsers_test_json.h"

namespace lorvane::metadata {
namespace {

using testing::json_of;

// Turns small JSON literals into values with json_of, passes them to parse_novelai_json and
// compares the record that comes back. A full object comes first, then numbers of the wrong kind
// or size, then values with nothing usable in them.
TEST(ParseNovelaiJson, ReadsAllSixMembers) {
  const AiMetadata r = parse_novelai_json(json_of(
      R"({"prompt":"  1girl, {{best quality}} ","uc":"lowres","steps":28,"scale":5.5,"seed":3735928559,)"
      R"("sampler":"k_euler_ancestral","strength":0.7,"noise":0.2})"));
  EXPECT_EQ(r.tool_type, "novelai");
  EXPECT_EQ(r.positive_prompt, "  1girl, {{best quality}} ");  // kept exactly as written
  EXPECT_EQ(r.tags, (std::vector<std::string>{"1girl", "best quality"}));
  EXPECT_EQ(r.negative_prompt, "lowres");
  EXPECT_EQ(r.steps, 28u);
  EXPECT_EQ(r.cfg_scale, 5.5f);
  EXPECT_EQ(r.seed, 3735928559LL);
  EXPECT_EQ(r.sampler, "k_euler_ancestral");
  EXPECT_FALSE(r.model_name);
  EXPECT_TRUE(r.loras.empty());
  EXPECT_FALSE(r.raw_workflow_json);
  EXPECT_FALSE(r.raw_parameters_text);
}

// The rows pin the conversions: 28.0 is no integer for steps and gives nothing, 4294967297 keeps
// its low 32 bits and becomes 1, and 1e300 is too large for a float and becomes infinity.
// 9223372036854775808 is one past the 64-bit maximum, so seed stays empty.
TEST(ParseNovelaiJson, NumberKinds) {
  const struct {
    const char* json;
    std::optional<std::int64_t> seed;
    std::optional<std::uint32_t> steps;
    std::optional<float> scale;
  } cases[] = {
      {R"({"seed":-1,"steps":28.0,"scale":6})", -1, std::nullopt, 6.0f},
      {R"({"seed":0,"steps":0})", 0, 0u, std::nullopt},
      {R"({"seed":1.5,"steps":-2,"scale":"7"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"seed":9223372036854775808,"steps":4294967297})", std::nullopt, 1u, std::nullopt},
      {R"({"seed":-9223372036854775808,"scale":1e300})", INT64_MIN, std::nullopt,
       std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const AiMetadata r = parse_novelai_json(json_of(c.json));
    EXPECT_EQ(r.seed, c.seed);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.cfg_scale, c.scale);
  }
}

TEST(ParseNovelaiJson, AnyOtherValueGivesTheEmptyRecord) {
  // Comparing whole records also catches a member set by mistake, for example through "Prompt",
  // since keys match by exact case.
  AiMetadata empty;
  empty.tool_type = "novelai";
  for (const char* text : {"[1,2]", "42", R"("prompt")", "true", "null", "{}", R"({"Prompt":"x","UC":"y"})",
                           R"({"prompt":5,"uc":null,"sampler":[]})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_novelai_json(json_of(text)), empty);
  }
  // An empty string is still a string, so the prompt is present and empty here, not missing.
  const AiMetadata blank = parse_novelai_json(json_of(R"({"prompt":""})"));
  EXPECT_EQ(blank.positive_prompt, "");
  EXPECT_TRUE(blank.tags.empty());
}

}  // namespace
}  // namespace lorvane::metadata
