// Tests of the AiMetadata and LoraInfo JSON forms and the stored archive-entry analysis pair.
#include "records/ai_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lorvane {
namespace {

// JSON has no number for infinity or NaN, so the writers are expected to put null in their place;
// the tests below use this constant with both signs.
constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so a value read back as NaN has to be checked with
// std::isnan and kept out of whole-record comparisons.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets every field, and matches kFullJson value for value. The two are compared in both
// directions, writing and reading, so a change to one needs the same change in the other.
AiMetadata full_record() {
  AiMetadata m;
  m.tool_type = "comfyui";
  // In kFullJson the quote, the line break and the backslash appear as escapes, while the
  // non-ASCII character stays as plain UTF-8.
  m.positive_prompt = "a \"cat\"\n\\ 猫";
  // An empty prompt is a value, not an absence: it is written as "" where an unset one is written
  // as null, and it must read back as set.
  m.negative_prompt = "";
  m.model_name = "model.safetensors";
  m.loras = {{"detail", 0.8f}, {"style", -1.0f}};
  m.seed = -1;
  // This is the largest 32-bit unsigned value; the failure table below tries 4294967296, one more,
  // and expects an error.
  m.steps = 4294967295u;
  m.sampler = "euler";
  // 1.1 has no exact binary form. Widened to double it would print as 1.10000002..., so the
  // expected text 1.1 shows that the digits are chosen for a 32-bit float.
  m.cfg_scale = 1.1f;
  m.raw_workflow_json = "{\"1\":{}}";
  m.raw_parameters_text = "Steps: 20";
  m.tags = {"cat", "two words"};
  return m;
}

// The adjacent raw literals join into one line with no white space between keys. Inside them \n is
// a backslash and a letter, which is the JSON escape for the real line break held by full_record.
constexpr const char* kFullJson =
    R"({"tool_type":"comfyui","positive_prompt":"a \"cat\"\n\\ 猫","negative_prompt":"",)"
    R"("model_name":"model.safetensors","loras":[{"name":"detail","weight":0.8},{"name":"style","weight":-1.0}],)"
    R"("seed":-1,"steps":4294967295,"sampler":"euler","cfg_scale":1.1,"raw_workflow_json":"{\"1\":{}}",)"
    R"("raw_parameters_text":"Steps: 20","tags":["cat","two words"]})";

TEST(AiMetadataJson, WritesAllTwelveKeysInOrder) {
  EXPECT_EQ(ai_metadata_json(full_record()), kFullJson);
  // With tool_type alone set, the nine optional fields must still be written, as null, while the
  // two lists become [] and not null.
  AiMetadata empty;
  empty.tool_type = "sdwebui";
  EXPECT_EQ(
      ai_metadata_json(empty),
      R"({"tool_type":"sdwebui","positive_prompt":null,"negative_prompt":null,"model_name":null,"loras":[],)"
      R"("seed":null,"steps":null,"sampler":null,"cfg_scale":null,"raw_workflow_json":null,)"
      R"("raw_parameters_text":null,"tags":[]})");
  EXPECT_EQ(ai_metadata_json(std::nullopt), "null");
}

// Puts each value through both places a float is written, the cfg_scale field and a LoRA weight,
// so that the two cannot drift apart in format.
TEST(AiMetadataJson, FloatsInTheirShortestThirtyTwoBitForms) {
  struct Case {
    float value;
    std::string text;
  };
  // Whole numbers keep a ".0" and negative zero keeps its sign. Small values stay decimal down to
  // 0.000001 but 1.5e-7 takes an exponent, and a positive exponent carries a plus sign, as in
  // 1e+13.
  const std::vector<Case> cases = {
      {7.0f, "7.0"},  {5.5f, "5.5"},   {1.1f, "1.1"},    {0.75f, "0.75"},     {0.000001f, "0.000001"},
      {0.0f, "0.0"},  {-0.0f, "-0.0"}, {1e20f, "1e+20"}, {1.5e-7f, "1.5e-7"}, {1e13f, "1e+13"},
      {kNaN, "null"}, {kInf, "null"},  {-kInf, "null"},
  };
  for (const Case& c : cases) {
    std::string cfg;
    // The writer puts its output into the string it was given, so that string is declared inside
    // the loop to start empty for each case. The field is written between begin_object and
    // end_object because it is a key with a value.
    json::Writer object(cfg);
    object.begin_object();
    write_cfg_scale_field(true, c.value, object);
    object.end_object();
    EXPECT_EQ(cfg, "{\"cfg_scale\":" + c.text + "}") << c.text;
    EXPECT_EQ(lora_list_json({{"x", c.value}}), "[{\"name\":\"x\",\"weight\":" + c.text + "}]") << c.text;
  }
  std::string absent;
  json::Writer object(absent);
  object.begin_object();
  // The first argument says whether a value is present. When it is false the 7.0 is ignored, and
  // the key is still written, with null.
  write_cfg_scale_field(false, 7.0f, object);
  object.end_object();
  EXPECT_EQ(absent, R"({"cfg_scale":null})");
}

Result<AiMetadata> read_record(std::string_view text) {
  return json::from_text<AiMetadata>(text);
}

// A record can be read from an object with keys or from an array whose positions follow the key
// order of the writer.
TEST(AiMetadataJson, ReadsBothShapes) {
  Result<AiMetadata> object = read_record(kFullJson);
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, full_record());

  // The positional shape, with white space, an integer cfg_scale and LoRAs as pairs.
  Result<AiMetadata> array = read_record(
      R"( [ "novelai", null, null, "m", [ ["a", 1], {"weight": 0.5, "name": "b", "extra": [1]} ], 5, 20, null, 7,)"
      R"( null, null, ["t"] ] )");
  ASSERT_TRUE(array) << array.error();
  // Position alone decides the field here: "m" is fourth and becomes model_name, 5 is sixth and
  // becomes seed, 7 is ninth and becomes cfg_scale.
  AiMetadata expected;
  expected.tool_type = "novelai";
  expected.model_name = "m";
  // Both LoRA shapes may share one list. The pair is name then weight; the object may have its
  // keys in another order, and its unknown "extra" key is skipped together with the nested array.
  expected.loras = {{"a", 1.0f}, {"b", 0.5f}};
  expected.seed = 5;
  expected.steps = 20;
  expected.cfg_scale = 7.0f;
  expected.tags = {"t"};
  EXPECT_EQ(*array, expected);

  // Missing optional keys and explicit nulls are absent; unknown keys are skipped.
  Result<AiMetadata> sparse =
      read_record(R"({"tool_type":"comfyui","loras":[],"tags":[],"seed":null,"foo":{"a":1}})");
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_EQ(sparse->seed, std::nullopt);
  EXPECT_EQ(sparse->positive_prompt, std::nullopt);
}

TEST(AiMetadataJson, ReadingFailuresNameTheFieldOrTheExpectation) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  // The rows separate required keys (tool_type, loras, tags) from optional ones. Eleven elements
  // give a length error, but thirteen give trailing characters, since reading ends after the
  // twelfth; column 57 is where the thirteenth value stands, counting from 1.
  const std::vector<Case> cases = {
      {R"({"tool_type":"comfyui","loras":[]})", "missing field `tags`"},
      {R"({"loras":[],"tags":[]})", "missing field `tool_type`"},
      {R"({"tool_type":"c","tags":[]})", "missing field `loras`"},
      {R"({"tool_type":"c","loras":[],"tags":[],"seed":1,"seed":1})", "duplicate field `seed`"},
      {R"(["c",null,null,null,[],null,null,null,null,null,null])",
       "invalid length 11, expected struct AiMetadata with 12 elements"},
      {R"(["c",null,null,null,[],null,null,null,null,null,null,[],1])",
       "trailing characters at line 1 column 57"},
      {R"("comfyui")", "invalid type: string \"comfyui\", expected struct AiMetadata"},
      {R"({"tool_type":"c","loras":{},"tags":[]})", "invalid type: map, expected a sequence"},
      {R"({"tool_type":"c","loras":[],"tags":[],"steps":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"tool_type":"c","loras":[],"tags":[],"steps":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"tool_type":"c","loras":[],"tags":[],"seed":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"tool_type":"c","loras":[],"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"tool_type":"c","loras":["x"],"tags":[]})",
       "invalid type: string \"x\", expected struct LoraInfo"},
      {R"({"tool_type":"c","loras":[["x"]],"tags":[]})",
       "invalid length 1, expected struct LoraInfo with 2 elements"},
      {R"({"tool_type":"c","loras":[{"name":"x"}],"tags":[]})", "missing field `weight`"},
      {R"({"tool_type":"c","loras":[{"name":"x","weight":1,"name":"y"}],"tags":[]})",
       "duplicate field `name`"},
  };
  for (const Case& c : cases) {
    Result<AiMetadata> read = read_record(c.text);
    ASSERT_FALSE(read) << c.text;
    // The error is cut to the length of the expected text, so a row fixes how the message begins
    // and leaves its ending, such as a position, free. An error shorter than expected still fails.
    EXPECT_EQ(read.error().substr(0, c.message_start.size()), c.message_start)
        << c.text << " -> " << read.error();
  }
}

// Null is written for NaN and infinity alike, so the trip loses which of them it was, and the
// record read back differs from the one written.
TEST(AiMetadataJson, WrittenRecordsReadBackIncludingNonFiniteValues) {
  AiMetadata m = full_record();
  m.cfg_scale = kNaN;
  m.loras = {{"inf", kInf}, {"ok", 0.25f}};
  Result<AiMetadata> back = read_record(ai_metadata_json(m));
  ASSERT_TRUE(back) << back.error();
  // A non-finite cfg_scale reads back as absent; a non-finite weight as NaN.
  EXPECT_EQ(back->cfg_scale, std::nullopt);
  // This has to stop the test on a mismatch, because the lines below index the first LoRA and
  // erase it.
  ASSERT_EQ(back->loras.size(), 2u);
  EXPECT_EQ(back->loras[0].name, "inf");
  EXPECT_TRUE(std::isnan(back->loras[0].weight));
  // Everything else reads back equal (NaN never compares equal, so that LoRA is compared above).
  AiMetadata expected = m;
  // The copy still holds the NaN from m while the record read back holds nothing, so the field
  // must be cleared before the two can compare equal.
  expected.cfg_scale.reset();
  expected.loras.erase(expected.loras.begin());
  back->loras.erase(back->loras.begin());
  EXPECT_EQ(*back, expected);
}

// Covers the LoRA list stored on its own, outside a record; the quote in the second name checks
// that names are escaped and unescaped.
TEST(LoraListJson, ColumnTextReadsBack) {
  std::vector<LoraInfo> loras = {{"a", 0.8f}, {"b\"", 1.0f}};
  Result<std::vector<LoraInfo>> back = deserialize_lora_info(lora_list_json(loras));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, loras);
  EXPECT_EQ(deserialize_lora_info("[]")->size(), 0u);
  EXPECT_FALSE(deserialize_lora_info("{}"));
  // The list must be the whole text: anything but white space after the closing bracket is an
  // error.
  EXPECT_FALSE(deserialize_lora_info("[] x"));
}

TEST(EntryAnalysisJson, PairsOfRecordAndSize) {
  struct Case {
    std::string text;
    bool has_record;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  // Either half of the pair may be null independently of the other. The last row uses the largest
  // u32 and a zero, showing that a zero in the size is kept as a value and not taken for a missing
  // size.
  const std::vector<Case> cases = {
      {"[null,null]", false, std::nullopt},
      {" [ null , [512, 768] ] ", false, std::pair<std::uint32_t, std::uint32_t>{512, 768}},
      {std::string("[") + kFullJson + ",null]", true, std::nullopt},
      {std::string("[") + kFullJson + ",[4294967295,0]]", true,
       std::pair<std::uint32_t, std::uint32_t>{4294967295u, 0}},
  };
  for (const Case& c : cases) {
    Result<EntryAnalysis> read = deserialize_ai_metadata(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(read->metadata.has_value(), c.has_record) << c.text;
    if (c.has_record) {
      EXPECT_EQ(*read->metadata, full_record());
    }
    EXPECT_EQ(read->size, c.size) << c.text;
    // Compares the values after a second trip and not the texts, because the white space of an
    // input such as the second row is not written back.
    EXPECT_EQ(*deserialize_ai_metadata(serialize_entry_analysis(*read)), *read) << c.text;
  }
  EXPECT_EQ(serialize_entry_analysis({std::nullopt, std::pair<std::uint32_t, std::uint32_t>{1, 2}}),
            "[null,[1,2]]");

  // A missing element is a length error, for the outer pair and the inner size alike, whereas a
  // third element is reported as trailing characters because reading ends after the second.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"[null]", "invalid length 1, expected a tuple of size 2"},
      {"[]", "invalid length 0, expected a tuple of size 2"},
      {"[null,null,null]", "trailing characters"},
      {"[null,[1]]", "invalid length 1, expected a tuple of size 2"},
      {"[null,[1,-2]]", "invalid value: integer `-2`, expected u32"},
      {"[null,null] x", "trailing characters"},
      {"{}", "invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& [text, start] : failures) {
    Result<EntryAnalysis> read = deserialize_ai_metadata(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().substr(0, start.size()), start) << text << " -> " << read.error();
  }
  // Nesting deeper than 128 levels fails.
  std::string deep = "[null," + std::string(200, '[') + std::string(200, ']') + "]";
  // The 200 brackets inside the outer one make 201 levels, well past the limit. The brackets are
  // balanced, so the depth is not confused with a text that ends early.
  EXPECT_FALSE(deserialize_ai_metadata(deep));
}

}  // namespace
}  // namespace lorvane
