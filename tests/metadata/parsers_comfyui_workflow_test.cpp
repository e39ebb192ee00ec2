// Tests of the ComfyUI UI workflow: widget settings, LoRAs, the sampler search and the link tracing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "metadata/parsers/comfyui_workflow.h"
#include "metadata/parsers/workflow_links.h"

namespace lorvane::metadata {
namespace {

// Builds UI workflows in memory and checks the settings and prompts read from them. Here nodes
// stand in a list with positional widgets, and links stand in a table apart: an input names a link
// id, and the link's entry names the source node. Prompts are sought from the samplers, and
// failing that in text nodes or backwards from output nodes, with a visited set against cycles and
// a depth limit. The helpers make the JSON pieces; an input made without a link id gets a null
// link. The last tests count steps to hold the searches to a cost that grows with the workflow.
json::Value input(std::string name, std::string type, std::optional<std::int64_t> link) {
  return json::Object{{"name", std::move(name)},
                      {"type", std::move(type)},
                      {"link", link ? json::Value(*link) : json::Value()}};
}

// The inputs key is present even for an empty list, and add_node below relies on that when it
// counts inputs. widgets_values is left out when there are no widgets, so such a node tests a
// missing key and not an empty array.
json::Value node(std::int64_t id, std::string type, json::Array inputs = {}, json::Array widgets = {}) {
  json::Object n{{"id", id}, {"type", std::move(type)}, {"inputs", std::move(inputs)}};
  if (!widgets.empty()) n.insert_or_assign("widgets_values", std::move(widgets));
  return n;
}

// Works on its own copy and hands it back, so calls can nest inside a node list. An existing key
// is replaced, which is how one test gives a node the string "1" as its id. The value passed in
// has to be an object, since as_object() is dereferenced.
json::Value with(json::Value n, std::string key, json::Value value) {
  n.as_object()->insert_or_assign(std::move(key), std::move(value));
  return n;
}

// Lays out one table entry: link id, source node, source slot, target node, target slot, type.
// link(4, 6, 3) is link 4 from node 6 to node 3; both slots are 0.
json::Value link(std::int64_t id, std::int64_t from, std::int64_t to, std::string type = "CONDITIONING") {
  return json::Array{id, from, 0, to, 0, std::move(type)};
}

// The record comes in by value, so a test may hand over one that is partly filled and still
// compare against its own copy.
AiMetadata parse(const json::Array& nodes, const json::Array& links, AiMetadata record = {}) {
  parse_comfyui_workflow(nodes, &links, record);
  return record;
}

TEST(ComfyuiWorkflow, TextToImageGraph) {
  const json::Array nodes = {
      node(4, "CheckpointLoaderSimple", {}, {"sd_xl_base_1.0.safetensors"}),
      node(6, "CLIPTextEncode", {input("clip", "CLIP", 3)}, {"a lighthouse at dusk, dramatic sky"}),
      node(7, "CLIPTextEncode", {input("clip", "CLIP", 5)}, {"lowres, watermark"}),
      node(3, "KSampler",
           {input("model", "MODEL", 1), input("positive", "CONDITIONING", 4),
            input("negative", "CONDITIONING", 6), input("latent_image", "LATENT", 2)},
           {156680208700286LL, "randomize", 28, 7.5, "dpmpp_2m", "karras", 1.0}),
  };
  // The sampler's positive input names link 4, which comes from node 6, and its negative names
  // link 6 from node 7. Link 2 of the latent input has no entry here, and the parse has to cope
  // with that.
  const json::Array links = {link(1, 4, 3, "MODEL"), link(3, 4, 6, "CLIP"), link(4, 6, 3),
                             link(5, 4, 7, "CLIP"), link(6, 7, 3)};
  const AiMetadata r = parse(nodes, links);
  EXPECT_EQ(r.model_name, "sd_xl_base_1.0.safetensors");
  // The sampler's widgets are read by position: seed at 0, steps at 2, cfg at 3 and sampler name
  // at 4. The word at 1 is skipped. This seed needs more than 32 bits.
  EXPECT_EQ(r.seed, 156680208700286LL);
  EXPECT_EQ(r.steps, 28u);
  EXPECT_EQ(r.cfg_scale, 7.5f);
  EXPECT_EQ(r.sampler, "dpmpp_2m");
  EXPECT_EQ(r.positive_prompt, "a lighthouse at dusk, dramatic sky");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a lighthouse at dusk", "dramatic sky"}));
  EXPECT_EQ(r.negative_prompt, "lowres, watermark");
}

TEST(ComfyuiWorkflow, WidgetSettings) {
  const struct {
    const char* name;
    json::Array nodes;
    // Unset when the value found is 0 or negative. noise_seed is looked up before seed, and once
    // present it decides: with "x" there, the usable 12 under seed is not tried.
    std::optional<std::int64_t> seed;
    // Zero depends on the source: by position a 0 is kept, by name it is ignored, so 9 from the
    // second node gets in. 4294967297 is 2^32 + 1 and keeps 1.
    std::optional<std::uint32_t> steps;
    // In the advanced sampler row position 3 holds 8, which becomes the cfg; positions 0 and 2
    // hold words, so seed and steps stay unset.
    std::optional<float> cfg;
  } cases[] = {
      {"advanced sampler read with the same positions",
       {node(1, "KSamplerAdvanced", {}, {"enable", 5, "text", 8, "euler", "normal"})},
       std::nullopt,
       std::nullopt,
       8.0f},
      {"steps 0 by position is kept", {node(1, "KSampler", {}, {3, "fixed", 0, 1.5})}, 3, 0u, 1.5f},
      {"steps above 32 bits keep their low bits",
       {node(1, "KSampler", {}, {1, "x", 4294967297LL})},
       1,
       1u,
       std::nullopt},
      {"seed 0 and negative seeds are ignored",
       {node(1, "KSampler", {}, {0}), node(2, "KSampler", {}, {-4}),
        with(node(3, "X"), "widgets_values_named", json::Object{{"seed", 0}})},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"named steps 0 is ignored, the first named value wins",
       {with(node(1, "X"), "widgets_values_named", json::Object{{"steps", 0}, {"cfg", 2}}),
        with(node(2, "X"), "widgets_values_named",
             json::Object{{"steps", 9}, {"cfg", 3}, {"noise_seed", 5}})},
       5,
       9u,
       2.0f},
      {"a present named key that is unusable does not fall back",
       {with(node(1, "X"), "widgets_values_named", json::Object{{"noise_seed", "x"}, {"seed", 12}})},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"fill: the first sampler wins",
       {node(1, "KSampler", {}, {11, "fixed", 11, 11.0}), node(2, "KSampler", {}, {22, "fixed", 22, 22.0})},
       11,
       11u,
       11.0f},
      {"widgets beyond the end are skipped", {node(1, "KSampler", {}, {7})}, 7, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AiMetadata r = parse(c.nodes, {});
    EXPECT_EQ(r.seed, c.seed);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.cfg_scale, c.cfg);
  }
}

TEST(ComfyuiWorkflow, SettingsAlreadyInTheRecordStay) {
  AiMetadata before;
  before.seed = 1;
  before.model_name = "graph.safetensors";
  // Put there to show the difference: scalar fields keep an earlier value, while the LoRA list is
  // replaced.
  before.loras = {{"from_graph.safetensors", 0.5f}};
  const AiMetadata r =
      parse({node(1, "KSampler", {}, {99, "x", 30}), node(2, "UNETLoader", {}, {"unet.gguf"})}, {}, before);
  EXPECT_EQ(r.seed, 1);
  EXPECT_EQ(r.steps, 30u);
  EXPECT_EQ(r.model_name, "graph.safetensors");
  EXPECT_TRUE(r.loras.empty());  // a workflow without LoRA nodes empties the list
}

TEST(ComfyuiWorkflow, Loras) {
  // Node 2 repeats a name and its 0.9 is dropped. "strong" is no number, and node 6 has no second
  // widget, so both get 1.0. A name may also sit in an object under content: node 4 yields one,
  // while node 5 holds a number there and is dropped.
  const AiMetadata r = parse(
      {
          node(1, "LoraLoader", {}, {"add_detail.safetensors", 0.4, 1.0}),
          node(2, "LoraLoader", {}, {"add_detail.safetensors", 0.9, 1.0}),
          node(3, "LoraLoaderModelOnly", {}, {"style.safetensors", "strong"}),
          node(4, "LoraLoader|pysssss", {}, {json::Object{{"content", "picked.safetensors"}}, 0.25}),
          node(5, "LoraLoader", {}, {json::Object{{"content", 3}}, 1.0}),
          node(6, "LoraLoader", {}, {"single.safetensors"}),
      },
      {});
  EXPECT_EQ(r.loras, (std::vector<LoraInfo>{{"add_detail.safetensors", 0.4f},
                                            {"style.safetensors", 1.0f},
                                            {"picked.safetensors", 0.25f},
                                            {"single.safetensors", 1.0f}}));
}

TEST(ComfyuiWorkflow, ModelByFileName) {
  // A loader's widgets are scanned for the first file name that has a model suffix and no sign of
  // another kind of file. In the second case the VAE, my_LoRA and taesd entries are passed over,
  // the mixed case notwithstanding, and unet.gguf is taken.
  const struct {
    const char* name;
    json::Array nodes;
    std::optional<std::string> model;
  } cases[] = {
      {"a number as first widget: the file-name scan still runs",
       {node(1, "CheckpointLoaderSimple", {}, {5, "real.safetensors"})},
       "real.safetensors"},
      {"VAE, LoRA and tiny-autoencoder files are not models",
       {node(1, "ModelLoader", {},
             {"sdxl_vae.safetensors", "my_LoRA.safetensors", "taesd.ckpt", "unet.gguf"})},
       "unet.gguf"},
      {"the suffix test is case-sensitive", {node(1, "MyLoader", {}, {"MODEL.SAFETENSORS"})}, std::nullopt},
      {"preview nodes are skipped", {node(1, "PreviewModelLoader", {}, {"x.safetensors"})}, std::nullopt},
      {"other nodes are not scanned", {node(1, "Notes", {}, {"x.safetensors"})}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.nodes, {}).model_name, c.model);
  }
}

TEST(ComfyuiWorkflow, NodeAndLinkTables) {
  // A repeated id replaces the earlier node and is processed twice with the later data.
  const AiMetadata dup = parse({node(5, "LoraLoader", {}, {"first.safetensors"}),
                                node(5, "LoraLoader", {}, {"second.safetensors", 0.5})},
                               {});
  // One entry, though the list holds two nodes: both passes read the later data, and the second
  // finds the name already in the list.
  EXPECT_EQ(dup.loras, (std::vector<LoraInfo>{{"second.safetensors", 0.5f}}));

  // Nodes without a usable id and links with id 0, a negative id or fewer than five elements are ignored.
  const json::Array nodes = {
      node(0, "CLIPTextEncode", {}, {"zero id"}), with(node(1, "X"), "id", "1"),
      node(2, "CLIPTextEncode", {}, {"upstream"}),
      node(3, "KSampler",
           {input("positive", "CONDITIONING", 0), input("positive", "CONDITIONING", -1),
            input("positive", "CONDITIONING", 7)})};
  // Each entry would join node 2 to the sampler if it were accepted. The last is [7, 2, 0, 3], one
  // element short.
  const json::Array links = {link(0, 2, 3), link(-1, 2, 3), json::Array{7, 2, 0, 3}};
  const WorkflowGraph graph(nodes, &links);
  EXPECT_EQ(graph.node(0), nullptr);
  EXPECT_EQ(graph.node(1), nullptr);
  EXPECT_EQ(graph.link(0), nullptr);
  EXPECT_EQ(graph.link(-1), nullptr);
  EXPECT_EQ(graph.link(7), nullptr);
  // Nothing links the sampler to node 2, so the text node fallback finds it.
  EXPECT_EQ(parse(nodes, links).positive_prompt, "upstream");
}

TEST(ComfyuiWorkflow, SamplerSearch) {
  {
    SCOPED_TRACE("an unlinked prompt input reads the sampler's own widgets");
    // The input has a null link, so there is nothing to follow and the text comes from the named
    // widget, trimmed to "ocean waves".
    const AiMetadata r =
        parse({with(node(1, "WanVideoTextToVideo", {input("prompt", "STRING", std::nullopt)}),
                    "widgets_values_named", json::Object{{"prompt", "  ocean waves  "}})},
              {});
    EXPECT_EQ(r.positive_prompt, "ocean waves");
  }
  {
    SCOPED_TRACE("a name with both negative and prompt is a prompt input, and a negative one as well");
    const AiMetadata r = parse({node(1, "CLIPTextEncode", {}, {"bad hands"}),
                                node(2, "TextSampler", {input("negative_prompt", "STRING", 1)})},
                               {link(1, 1, 2, "STRING")});
    EXPECT_EQ(r.positive_prompt, "bad hands");
    EXPECT_EQ(r.negative_prompt, "bad hands");
  }
  {
    SCOPED_TRACE("only a negative text: the positive prompt and tags stay as they were");
    // Stands for what a prompt graph read earlier has left; a search that finds just a negative
    // must not wipe it.
    AiMetadata before;
    before.positive_prompt = "graph text";
    before.tags = {"graph text"};
    const AiMetadata r = parse({node(1, "ConditioningZeroOut", {}, {"blurry"}),
                                node(2, "KSampler", {input("negative", "CONDITIONING", 1)})},
                               {link(1, 1, 2)}, before);
    EXPECT_EQ(r.positive_prompt, "graph text");
    EXPECT_EQ(r.tags, (std::vector<std::string>{"graph text"}));
    EXPECT_EQ(r.negative_prompt, "blurry");
  }
  {
    SCOPED_TRACE("a later sampler supplies the positive; the negative of the first stays");
    // Sampler 3 gives "neg text" and no positive, so the search goes on to sampler 4. Its negative
    // input leads to node 2 and would give "pos", but the negative is already taken.
    const AiMetadata r = parse(
        {node(1, "CLIPTextEncode", {}, {"neg text"}), node(2, "CLIPTextEncode", {}, {"pos"}),
         node(3, "KSampler", {input("negative", "CONDITIONING", 1)}),
         node(4, "KSampler", {input("negative", "CONDITIONING", 3), input("positive", "CONDITIONING", 2)})},
        {link(1, 1, 3), link(2, 2, 4), link(3, 2, 4)});
    EXPECT_EQ(r.positive_prompt, "pos");
    EXPECT_EQ(r.negative_prompt, "neg text");
  }
  {
    SCOPED_TRACE("pipes carry the positive");
    // The walk goes from the sampler's basic_pipe over link 2 to node 2, then through that node's
    // positive input over link 1 to the encoder.
    const AiMetadata r = parse({node(1, "CLIPTextEncode", {}, {"piped"}),
                                node(2, "ToBasicPipe", {input("positive", "CONDITIONING", 1)}),
                                node(3, "ImpactKSamplerBasicPipe", {input("basic_pipe", "BASIC_PIPE", 2)})},
                               {link(1, 1, 2), link(2, 2, 3, "BASIC_PIPE")});
    EXPECT_EQ(r.positive_prompt, "piped");
  }
}

TEST(ComfyuiWorkflow, FallbacksByTextNodeAndOutputNode) {
  {
    SCOPED_TRACE("titles with negative or ネガティブ are skipped");
    // There is no sampler, so the text nodes themselves are looked at. The title test ignores
    // letter case, and a skipped text is not used as the negative prompt either.
    const AiMetadata r = parse({with(node(1, "CLIPTextEncode", {}, {"neg one"}), "title", "NEGATIVE Prompt"),
                                with(node(2, "PrimitiveString", {}, {"neg two"}), "title", "ネガティブ"),
                                with(node(3, "Text", {}, {"the prompt"}), "title", "Positive")},
                               {});
    EXPECT_EQ(r.positive_prompt, "the prompt");
    EXPECT_FALSE(r.negative_prompt);
  }
  {
    SCOPED_TRACE("an output node's image input leads to the text");
    const AiMetadata r = parse({node(1, "StringFunction", {}, {"upscaled scene"}),
                                node(2, "ImageUpscaleWithModel", {input("image", "IMAGE", 1)}),
                                node(3, "SaveImage", {input("images", "IMAGE", 2)})},
                               {link(1, 1, 2, "IMAGE"), link(2, 2, 3, "IMAGE")});
    EXPECT_EQ(r.positive_prompt, "upscaled scene");
  }
}

// A chain of `length` nodes linked through "text" inputs; the last one holds the text in its widgets.
struct Chain {
  json::Array nodes;
  json::Array links;
};

// Link k runs from node k + 1 into node k, so a search that starts at node 1 walks up the numbers.
// For length 3 that is 1, 2, 3, with "found it" in node 3. Name and type of the input are
// parameters because the two searches follow different inputs.
Chain text_chain(int length, const std::string& input_name, const std::string& input_type) {
  Chain c;
  for (int k = 1; k <= length; ++k) {
    if (k == length) {
      c.nodes.push_back(node(k, "Text", {}, {"found it"}));
    } else {
      c.nodes.push_back(node(k, "Relay", {input(input_name, input_type, k)}));
      c.links.push_back(link(k, k + 1, k, input_type));
    }
  }
  return c;
}

TEST(WorkflowLinks, NodeTextDepthLimitIsTwenty) {
  // Node 1 is searched at depth 0, so node 21 is reached at depth 20, the last allowed, and node
  // 22 would need 21.
  for (const auto& [length, found] : {std::pair{21, true}, std::pair{22, false}}) {
    SCOPED_TRACE(length);
    const Chain c = text_chain(length, "text", "STRING");
    const WorkflowGraph graph(c.nodes, &c.links);
    VisitedSet visited;
    EXPECT_EQ(graph.find_workflow_node_text(1, visited, 0).has_value(), found);
  }
}

TEST(WorkflowLinks, ConditioningTraceDepthLimitIsTwenty) {
  // One node longer than for the text search: node 2 is at depth 0 here, which puts node 22 at 20
  // and node 23 at 21.
  for (const auto& [length, found] : {std::pair{22, true}, std::pair{23, false}}) {
    SCOPED_TRACE(length);
    // Node 1 is the consumer; the trace starts at its link 1, whose source is node 2.
    const Chain c = text_chain(length, "conditioning", "CONDITIONING");
    const WorkflowGraph graph(c.nodes, &c.links);
    VisitedSet visited;
    EXPECT_EQ(graph.trace_conditioning(1, visited, 0).has_value(), found);
  }
}

TEST(WorkflowLinks, CyclesEndWithoutAResult) {
  // The inputs qualify for both searches: their names hold "text" and "conditioning".
  const json::Array nodes = {node(1, "A", {input("text_conditioning", "CONDITIONING", 1)}),
                             node(2, "B", {input("text_conditioning", "CONDITIONING", 2)})};
  const json::Array links = {link(1, 2, 1), link(2, 1, 2)};
  const WorkflowGraph graph(nodes, &links);
  VisitedSet visited;
  EXPECT_FALSE(graph.find_workflow_node_text(1, visited, 0));
  // The first search leaves its nodes marked; with these marks the second could stop at once and
  // would prove nothing about the cycle.
  visited.clear();
  EXPECT_FALSE(graph.trace_conditioning(1, visited, 0));
}

TEST(WorkflowLinks, InputChoice) {
  const auto text_of = [](const json::Array& nodes, const json::Array& links) {
    const WorkflowGraph graph(nodes, &links);
    VisitedSet visited;
    return graph.find_workflow_node_text(1, visited, 0);
  };
  // "prompt" is the first keyword, whatever the input order.
  EXPECT_EQ(text_of({node(1, "X", {input("text", "STRING", 1), input("prompt", "STRING", 2)}),
                     node(2, "Text", {}, {"via text"}), node(3, "Text", {}, {"via prompt"})},
                    {link(1, 2, 1, "STRING"), link(2, 3, 1, "STRING")}),
            "via prompt");
  // A STRING input counts only when no keyword input has a link.
  const json::Array typed = {node(1, "X", {input("clip", "STRING", 1), input("anything", "*", 2)}),
                             node(2, "Text", {}, {"typed one"}), node(3, "Text", {}, {"typed two"})};
  EXPECT_EQ(text_of(typed, {link(1, 2, 1, "STRING"), link(2, 3, 1, "*")}), "typed one");
  json::Array keyword = typed;
  // Changes the second input's name to the keyword value. Its type INT does not matter then, and
  // link 2 to node 3 wins over the STRING input that won before.
  keyword[0] = node(1, "X", {input("clip", "STRING", 1), input("value", "INT", 2)});
  EXPECT_EQ(text_of(keyword, {link(1, 2, 1, "STRING"), link(2, 3, 1, "INT")}), "typed two");
  // Widgets that are no prompt text are passed over.
  EXPECT_EQ(
      text_of({node(1, "VHS_VideoCombine", {},
                    {"   ", "model.safetensors", "video/h264-mp4", "out_%date:yyyy%", "euler", "the scene"})},
              {}),
      "the scene");
  // The named widgets come before the positional ones.
  EXPECT_EQ(text_of({with(node(1, "X", {}, {"positional"}), "widgets_values_named",
                          json::Object{{"text", 5}, {"value", " named "}})},
                    {}),
            "named");
}

TEST(WorkflowLinks, ConditioningCombineGivesItsFirstInputThatYields) {
  // Node 1 has no widgets, so the first branch is empty and the second is taken; the third has a
  // text too, which shows that the combiner's texts are not joined.
  const json::Array nodes = {
      node(1, "ConditioningZeroOut"),  // yields nothing
      node(2, "CLIPTextEncode", {}, {"second branch"}),
      node(3, "CLIPTextEncode", {}, {"third branch"}),
      node(4, "ConditioningCombine",
           {input("conditioning_1", "CONDITIONING", 1), input("conditioning_2", "CONDITIONING", 2),
            input("conditioning_3", "CONDITIONING", 3)}),
      node(5, "KSampler", {input("positive", "CONDITIONING", 4)}),
  };
  const json::Array links = {link(1, 1, 4), link(2, 2, 4), link(3, 3, 4), link(4, 4, 5)};
  EXPECT_EQ(parse(nodes, links).positive_prompt, "second branch");
}

TEST(WorkflowLinks, ManySamplersOverLongChainsFinishInBoundedTime) {
  // 400 samplers whose inputs all lead into one 400-node chain without any text, which both searches follow.
  json::Array nodes;
  json::Array links;
  std::int64_t next_link = 1;
  for (int k = 1; k <= 400; ++k) {
    json::Array inputs;
    if (k < 400) {
      inputs.push_back(input("text_conditioning", "CONDITIONING", next_link));
      links.push_back(link(next_link++, k + 1, k));
    }
    nodes.push_back(node(k, "ConditioningPassthrough", std::move(inputs)));
  }
  for (int s = 0; s < 400; ++s) {
    // The ids are used here before the two lines below advance the counter; the links have to be
    // added negative first, then positive, to match.
    nodes.push_back(node(
        1000 + s, "KSampler",
        {input("negative", "CONDITIONING", next_link), input("positive", "CONDITIONING", next_link + 1)}));
    links.push_back(link(next_link++, 1 + s % 400, 1000 + s));
    // 7 and 400 share no factor, so s * 7 % 400 hits each chain node once: the positive searches
    // enter at every point, in another order than the negative ones.
    links.push_back(link(next_link++, 1 + (s * 7) % 400, 1000 + s));
  }
  const AiMetadata r = parse(nodes, links);
  EXPECT_FALSE(r.positive_prompt);
  EXPECT_FALSE(r.negative_prompt);
}

// A workflow built to make its searches repeat the same work, and the size of its tables.
struct CostlyShape {
  const char* name = "";
  json::Array nodes;
  json::Array links;
  // The yardstick for the limits in the test below, kept up to date by add_node.
  std::size_t items = 0;  // nodes and inputs
};

// The text every shape holds where the searches still reach it: a text node at the end of the list.
json::Value last_text_node(std::int64_t id) {
  return node(id, "CLIPTextEncode", {}, {"found at last"});
}

std::vector<CostlyShape> costly_shapes() {
  // With 1500 starts over 1500 shared nodes, a search that forgets its results would make 1500 *
  // 1500 = 2.25 million visits for one kind of input.
  constexpr int kStarts = 1500;
  constexpr int kShared = 1500;
  std::vector<CostlyShape> shapes;
  std::int64_t next_link = 1;
  // Returns the id of the link it has just added, so the call can stand inside the input that uses
  // it and both agree.
  const auto add_link = [&](CostlyShape& shape, std::int64_t from, std::int64_t to, const char* type) {
    shape.links.push_back(link(next_link, from, to, type));
    return next_link++;
  };
  const auto add_node = [](CostlyShape& shape, json::Value n) {
    // Has to come before the move below, which gives the inputs away.
    shape.items += 1 + n.find("inputs")->as_array()->size();
    shape.nodes.push_back(std::move(n));
  };
  // Text nodes without text of their own whose text inputs all come from `source`, then the text node.
  const auto add_text_nodes_over = [&](CostlyShape& shape, std::int64_t source) {
    for (int i = 0; i < kStarts; ++i) {
      add_node(shape, node(20000 + i, "CLIPTextEncode",
                           {input("text", "STRING", add_link(shape, source, 20000 + i, "STRING"))}));
    }
    add_node(shape, last_text_node(30000));
  };
  {
    CostlyShape shape;
    shape.name = "samplers whose inputs all lead into one combiner over many nodes without text";
    json::Array combined;
    for (int j = 0; j < kShared; ++j) {
      add_node(shape, node(10000 + j, "ConditioningZeroOut"));
      combined.push_back(input("conditioning_" + std::to_string(j), "CONDITIONING",
                               add_link(shape, 10000 + j, 5000, "CONDITIONING")));
    }
    add_node(shape, node(5000, "ConditioningCombine", std::move(combined)));
    for (int i = 0; i < kStarts; ++i) {
      add_node(shape,
               node(20000 + i, "KSampler",
                    {input("positive", "CONDITIONING", add_link(shape, 5000, 20000 + i, "CONDITIONING")),
                     input("negative", "CONDITIONING", add_link(shape, 5000, 20000 + i, "CONDITIONING"))}));
    }
    add_node(shape, last_text_node(30001));
    // The one sampler with a way to a text stands last in the list, behind the 1500 that lead
    // nowhere.
    add_node(shape, node(30000, "KSampler",
                         {input("positive", "CONDITIONING", add_link(shape, 30001, 30000, "CONDITIONING"))}));
    shapes.push_back(std::move(shape));
  }
  {
    CostlyShape shape;
    shape.name = "text nodes whose text inputs all lead into one relay over many nodes without text";
    json::Array relayed;
    for (int j = 0; j < kShared; ++j) {
      add_node(shape, node(10000 + j, "Relay"));
      relayed.push_back(
          input("text_" + std::to_string(j), "STRING", add_link(shape, 10000 + j, 5000, "STRING")));
    }
    add_node(shape, node(5000, "Relay", std::move(relayed)));
    add_text_nodes_over(shape, 5000);
    shapes.push_back(std::move(shape));
  }
  {
    CostlyShape shape;
    shape.name = "text nodes whose text inputs all lead to one node with many widgets that are no text";
    json::Array widgets;
    // euler is a widget word and no prompt text, so a scan has to go through all 1500 before it
    // gives up on the node.
    for (int j = 0; j < kShared; ++j) widgets.push_back("euler");
    add_node(shape, node(5000, "Relay", {}, std::move(widgets)));
    add_text_nodes_over(shape, 5000);
    shapes.push_back(std::move(shape));
  }
  {
    CostlyShape shape;
    shape.name = "one node with many linked text inputs";
    add_node(shape, node(1, "Relay"));
    json::Array inputs;
    for (int j = 0; j < kStarts * 2; ++j) {
      inputs.push_back(input("text", "STRING", add_link(shape, 1, 2, "STRING")));
    }
    json::Value text_node = last_text_node(2);
    // Replaces the empty list that last_text_node made. It has to come before add_node, which
    // counts the inputs.
    text_node.as_object()->insert_or_assign("inputs", std::move(inputs));
    add_node(shape, std::move(text_node));
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

TEST(WorkflowLinks, SearchesCostWorkInProportionToTheWorkflow) {
  // Each search on its own is bounded, but searching the shared part again from each of 1,500 starting
  // points would take millions of steps. The searches share one budget, and past it still read the widgets
  // of the nodes they reach, so the text at the end is found all the same.
  for (const CostlyShape& shape : costly_shapes()) {
    SCOPED_TRACE(shape.name);
    AiMetadata record;
    GraphParseSteps steps;
    parse_comfyui_workflow(shape.nodes, &shape.links, record, &steps);
    EXPECT_EQ(record.positive_prompt, "found at last");
    EXPECT_FALSE(record.negative_prompt);
    // A lower bound as well: it shows that the counter runs and that the shape really makes the
    // searches work.
    EXPECT_GT(steps.link_steps, shape.items);
    // For the first shape items is 7504, so 240128 steps are allowed; 1500 samplers with two
    // inputs over 1500 branches would take 4.5 million without sharing.
    EXPECT_LE(steps.link_steps, 32 * shape.items);
    EXPECT_LE(steps.widget_scans, shape.nodes.size());  // widgets may be long: each node's are read once
  }
}

}  // namespace
}  // namespace lorvane::metadata
