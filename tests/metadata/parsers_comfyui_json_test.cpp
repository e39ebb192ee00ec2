// Tests of the ComfyUI JSON entry: its shapes (wrapper, bare workflow, bare prompt graph) and the number
// repair.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "metadata/parsers/comfyui_json.h"

namespace lorvane::metadata {
namespace {

// Feeds JSON texts to the ComfyUI entry point and checks which part of them ends up in the record.
// NaN and Infinity tokens are repaired so that such text still parses, and the shape of the
// top-level object decides the route: a wrapper with prompt and workflow, a bare workflow with a
// nodes list, or a bare prompt graph. In a wrapper the workflow fills what a usable graph left
// open. empty_comfyui gives the record expected when nothing usable is found: the tool type alone.
AiMetadata empty_comfyui() {
  AiMetadata r;
  r.tool_type = "comfyui";
  return r;
}

// A token becomes null where a value may begin, that is at the start of the text or after '[', ','
// or ':', with white space skipped. After '1', 'l', '-' or a letter it stays, so [1 NaN] is
// unchanged. A sign before Infinity goes with it.
TEST(RepairNumberTokens, Table) {
  const struct {
    const char* text;
    const char* repaired;
  } cases[] = {
      {R"({"a":NaN,"b":[Infinity,-Infinity]})", R"({"a":null,"b":[null,null]})"},
      {R"([+Infinity])", R"([null])"},
      {"NaN", "null"},
      {" NaN ", " null "},
      {"[1,\tNaN\f]", "[1,\tnull\f]"},
      {"[1,NaN}", "[1,null}"},
      {R"({"s":"NaN","t":"a\"NaN"})", R"({"s":"NaN","t":"a\"NaN"})"},  // inside strings
      {R"({"t":"a\\",b:NaN})", R"({"t":"a\\",b:null})"},               // an escaped back-slash ends no string
      {"[NaNa]", "[NaNa]"},                                            // a letter follows
      {"[-NaN]", "[-NaN]"},
      {"[NaN NaN]", "[null NaN]"},  // after the first the last significant character is 'l'
      {"[1 NaN]", "[1 NaN]"},
      {"[\"\u00e9\",NaN]", "[\"\u00e9\",null]"},
      {"[\u00e9NaN]", "[\u00e9NaN]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repair_number_tokens(c.text), c.repaired);
  }
}

// NaN is no JSON, so without the repair the whole graph would be lost; with it seed, steps and
// sampler survive and the cfg is left unset.
TEST(ParseComfyuiJson, RepairsNaNInAPromptGraph) {
  const AiMetadata r = parse_comfyui_json(
      R"({"3":{"class_type":"KSampler","inputs":{"seed":7,"steps":20,"cfg":NaN,"sampler_name":"euler"}}})");
  EXPECT_EQ(r.seed, 7);
  EXPECT_EQ(r.steps, 20u);
  EXPECT_EQ(r.sampler, "euler");
  EXPECT_FALSE(r.cfg_scale);  // null is no number
}

// The last text is repaired to null, which parses but is no object. Text after a closed object
// fails the parse, and {} parses but holds nothing to record.
TEST(ParseComfyuiJson, AnythingButAnObjectGivesTheEmptyRecord) {
  for (const char* text : {"", "not json", "[1,2,3]", R"("text")", "42", "{", R"({"a":1} x)", "{}", "NaN"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_comfyui_json(text), empty_comfyui());
  }
}

// A workflow whose only text node holds the prompt and whose KSampler widgets carry settings.
constexpr const char* kWorkflow =
    R"({"nodes":[{"id":1,"type":"CLIPTextEncode","widgets_values":["from the workflow"]},)"
    R"({"id":2,"type":"KSampler","widgets_values":[99,"fixed",30,6.5,"dpmpp_2m","karras",1]}],"links":[]})";

TEST(ParseComfyuiJson, WrapperShapes) {
  const std::string text_graph = R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":"from the graph"}},)"
                                 R"("3":{"class_type":"KSampler","inputs":{"seed":5}}})";
  {
    SCOPED_TRACE("a graph with text nodes: the workflow is not read");
    const AiMetadata r =
        parse_comfyui_json(R"({"prompt":)" + text_graph + R"(,"workflow":)" + kWorkflow + "}");
    EXPECT_EQ(r.positive_prompt, "from the graph");
    EXPECT_EQ(r.seed, 5);
    // The workflow's sampler holds 30 steps, so an unset field proves that it was not consulted.
    EXPECT_FALSE(r.steps);
  }
  {
    SCOPED_TRACE("the prompt as a string holding a graph");
    // Encodes the graph as a JSON string, quotes escaped, so the entry has to parse that string in
    // turn to reach the nodes.
    const AiMetadata r = parse_comfyui_json(R"({"prompt":)" + json::to_text(text_graph) + "}");
    EXPECT_EQ(r.positive_prompt, "from the graph");
  }
  {
    SCOPED_TRACE("a graph with only a model: the workflow fills the same record");
    const AiMetadata r = parse_comfyui_json(
        R"({"prompt":{"4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"sdxl.safetensors"}}},)"
        R"("workflow":)" +
        std::string(kWorkflow) + "}");
    EXPECT_EQ(r.model_name, "sdxl.safetensors");
    EXPECT_EQ(r.positive_prompt, "from the workflow");
    EXPECT_EQ(r.tags, (std::vector<std::string>{"from the workflow"}));
    EXPECT_EQ(r.seed, 99);
    EXPECT_EQ(r.steps, 30u);
    EXPECT_EQ(r.cfg_scale, 6.5f);
    EXPECT_EQ(r.sampler, "dpmpp_2m");
  }
  {
    SCOPED_TRACE("a graph with neither prompt nor model is dropped, its seed with it");
    const AiMetadata r = parse_comfyui_json(
        R"({"prompt":{"3":{"class_type":"KSampler","inputs":{"seed":5,"steps":8}}},"workflow":)" +
        std::string(kWorkflow) + "}");
    // The workflow fills empty fields and does not overwrite, so a kept 5 would still stand here;
    // 99 shows that the graph's record was discarded first.
    EXPECT_EQ(r.seed, 99);
    EXPECT_EQ(r.steps, 30u);
  }
  {
    SCOPED_TRACE("a prompt of another type is ignored");
    const AiMetadata r = parse_comfyui_json(R"({"prompt":5,"workflow":)" + std::string(kWorkflow) + "}");
    EXPECT_EQ(r.positive_prompt, "from the workflow");
  }
  {
    SCOPED_TRACE("a workflow whose nodes is no list: the wrapper is not read as a graph");
    // Read as a graph, the node under key 3 would supply "hidden"; the workflow key alone makes
    // this object a wrapper.
    EXPECT_EQ(parse_comfyui_json(R"({"workflow":{"nodes":"x"},"3":{"class_type":"CLIPTextEncode",)"
                                 R"("inputs":{"text":"hidden"}}})"),
              empty_comfyui());
    EXPECT_EQ(parse_comfyui_json(R"({"workflow":{},"prompt":null})"), empty_comfyui());
  }
}

TEST(ParseComfyuiJson, BareShapes) {
  EXPECT_EQ(parse_comfyui_json(kWorkflow).positive_prompt, "from the workflow");
  // nodes that is no list: the whole object is a prompt graph.
  const AiMetadata r =
      parse_comfyui_json(R"({"nodes":5,"3":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}}})");
  EXPECT_EQ(r.positive_prompt, "a cat");
  EXPECT_EQ(r.tool_type, "comfyui");
  EXPECT_FALSE(r.raw_workflow_json);
  EXPECT_FALSE(r.raw_parameters_text);
}

}  // namespace
}  // namespace lorvane::metadata
