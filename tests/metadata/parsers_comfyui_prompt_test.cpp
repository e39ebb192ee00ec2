// Tests of the ComfyUI API prompt graph: node rules, key order, set versus fill, link following and limits.
#include <gtest/gtest.h>

#include <string>

#include "metadata/parsers/comfyui_prompt.h"
#include "metadata/parsers_test_json.h"

namespace lorvane::metadata {
namespace {

using testing::json_of;

// Runs small API prompt graphs through the parser and checks the record they leave. A graph maps
// string ids to nodes, and the parser visits them in byte order of the ids; samplers and loaders
// write their settings into the record, by overwriting or by filling an empty field, while text
// inputs are resolved through links to other nodes. The texts found are sorted into positive and
// negative and joined. The later tests watch the limits: link depth, remembered results, joined
// size and number of comparisons.
AiMetadata parse_graph(std::string_view json_text) {
  AiMetadata record;
  record.tool_type = "comfyui";
  const json::Value graph = json_of(json_text);
  parse_comfyui_api_prompt(*graph.as_object(), record);
  return record;
}

// Two ways of writing meet here. A KSampler sets, so a later one replaces an earlier value; Seed
// nodes, schedulers, KSamplerSelect and the video sampler fill, so they write only where the field
// is still empty.
TEST(ComfyuiPromptGraph, SettingsFollowKeyOrderWithSetAndFill) {
  {
    SCOPED_TRACE("key 10 comes before key 3, so the node under 3 sets last");
    // Ids compare as strings and '1' sorts before '3', so the sampler under 10 writes steps 10
    // first and the one under 3 then replaces it with 30.
    const AiMetadata r = parse_graph(
        R"({"3":{"class_type":"KSampler","inputs":{"seed":33,"steps":30,"cfg":3.5,"sampler_name":"euler"}},)"
        R"("10":{"class_type":"KSampler","inputs":{"seed":1010,"steps":10,"cfg":10,"sampler_name":"ddim"}}})");
    EXPECT_EQ(r.seed, 33);
    EXPECT_EQ(r.steps, 30u);
    EXPECT_EQ(r.cfg_scale, 3.5f);
    EXPECT_EQ(r.sampler, "euler");
  }
  for (const char* order : {"before", "after"}) {
    SCOPED_TRACE(std::string("a sampler seed of 0 leaves the Seed node's value, Seed node ") + order);
    // Key 1 puts the Seed node before the sampler under 5 and key 9 puts it after. The name is
    // wrapped in a std::string because == on two char pointers would compare addresses.
    const std::string seed_key = std::string(order) == "before" ? "1" : "9";
    const AiMetadata r = parse_graph(R"({"5":{"class_type":"KSampler","inputs":{"seed":0}},")" + seed_key +
                                     R"(":{"class_type":"Seed","inputs":{"noise_seed":777}}})");
    EXPECT_EQ(r.seed, 777);
  }
  {
    SCOPED_TRACE("a Seed node fills, a later sampler sets");
    const AiMetadata r = parse_graph(R"({"1":{"class_type":"Seed","inputs":{"seed":1}},)"
                                     R"("2":{"class_type":"KSampler","inputs":{"seed":2}}})");
    EXPECT_EQ(r.seed, 2);
  }
  {
    SCOPED_TRACE("fill: the first scheduler and sampler select win, the video sampler only fills");
    // Steps 12 from node 1 hold against 99 and 4, and lms holds against unipc; seed and cfg were
    // still empty, so the video sampler's 4 goes in.
    const AiMetadata r = parse_graph(
        R"({"1":{"class_type":"BasicScheduler","inputs":{"steps":12}},)"
        R"("2":{"class_type":"KarrasScheduler","inputs":{"steps":99}},)"
        R"("3":{"class_type":"KSamplerSelect","inputs":{"sampler_name":"lms"}},)"
        R"("4":{"class_type":"WanVideoSampler","inputs":{"seed":4,"steps":4,"cfg":4,"scheduler":"unipc"}}})");
    EXPECT_EQ(r.steps, 12u);
    EXPECT_EQ(r.sampler, "lms");
    EXPECT_EQ(r.seed, 4);
    EXPECT_EQ(r.cfg_scale, 4.0f);
  }
  {
    SCOPED_TRACE("values of the wrong kind do nothing");
    // In node 1 no value is usable: a negative seed, a fractional step count, a cfg in quotes and
    // a numeric sampler name. Node 2 uses the second key names, and its steps are 2^32 + 6, which
    // keeps 6 in 32 bits.
    const AiMetadata r = parse_graph(
        R"({"1":{"class_type":"KSampler","inputs":{"seed":-5,"steps":2.5,"cfg":"7","sampler_name":3}},)"
        R"("2":{"class_type":"KSampler","inputs":{"noise_seed":8,"steps":4294967302,"sampler":"x"}}})");
    EXPECT_EQ(r.seed, 8);
    EXPECT_EQ(r.steps, 6u);  // low 32 bits
    EXPECT_FALSE(r.cfg_scale);
    EXPECT_EQ(r.sampler, "x");
  }
}

TEST(ComfyuiPromptGraph, SeedsThroughLinks) {
  // A link is an array holding the source node's id as a string and then an output index; here it
  // leads from the sampler to the value input of node 7.
  const AiMetadata linked = parse_graph(R"({"3":{"class_type":"KSampler","inputs":{"seed":["7",0]}},)"
                                        R"("7":{"class_type":"PrimitiveInt","inputs":{"value":12345}}})");
  EXPECT_EQ(linked.seed, 12345);

  // A chain of seed links: node k holds the number. It is read at depth k - 1, within the limit of 10.
  const auto chain = [](int length) {
    // The sampler's own link starts at depth 0, so n11 is read at depth 10 and chain(11) succeeds,
    // while n12 would need depth 11 and chain(12) leaves the seed unset.
    std::string graph = R"({"0":{"class_type":"KSampler","inputs":{"seed":["n1",0]}})";
    for (int k = 1; k <= length; ++k) {
      const std::string seed = k == length ? "424242" : "[\"n" + std::to_string(k + 1) + "\",0]";
      graph += ",\"n" + std::to_string(k) + R"(":{"class_type":"X","inputs":{"seed":)" + seed + "}}";
    }
    return graph + "}";
  };
  EXPECT_EQ(parse_graph(chain(11)).seed, 424242);
  EXPECT_FALSE(parse_graph(chain(12)).seed);

  const json::Value graph = json_of(R"({"a":{"inputs":{"seed":["a",0]}}})");
  const json::Value link = json_of(R"(["a",0])");
  EXPECT_FALSE(resolve_seed_input(&link, *graph.as_object(), 0));  // a cycle ends at the limit
  EXPECT_FALSE(resolve_seed_input(nullptr, *graph.as_object(), 0));
}

// Both encoders have the same class, so the sampler input each one feeds is what makes 7 the
// negative. The graph is shared by a table case and the tag check after the table.
constexpr const char* kWiredSampler =
    R"({"3":{"class_type":"KSampler","inputs":{"seed":5,"positive":["6",0],"negative":["7",0]}},)"
    R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
    R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blurry"}}})";

// Texts of encoder nodes are collected in id order, trimmed, stripped of repeats and joined with a
// blank line. Plain text nodes are a fallback that counts when no encoder gives a text, and there
// repeats stay: two nodes with "dog" give "dog" twice.
TEST(ComfyuiPromptGraph, PromptCandidates) {
  const struct {
    const char* name;
    const char* graph;
    // Words that are widget values, such as euler or auto, are filtered where a text input yields
    // them. Concat of "au" and "to" passes both halves and makes "auto" afterwards, so it survives
    // a samples input on the way but not a text input.
    std::optional<std::string> positive;
    // An encoder moves to the negative side when it feeds negative inputs directly and no positive
    // one. In the case with two samplers, 6 and 7 each feed one positive and one negative input,
    // so both stay positive and the negative is unset.
    std::optional<std::string> negative;
  } cases[] = {
      {"encoders that feed no sampler count as positive",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blurry"}}})",
       "a cat\n\nblurry", std::nullopt},
      {"equal texts after trimming stand once",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":" a cat "}},)"
       R"("7":{"class_type":"CLIPTextEncodeFlux","inputs":{"text":"a cat"}}})",
       "a cat", std::nullopt},
      {"fallback texts may repeat",
       R"({"1":{"class_type":"PrimitiveString","inputs":{"value":"dog"}},)"
       R"("2":{"class_type":"PrimitiveString","inputs":{"value":"dog"}}})",
       "dog\n\ndog", std::nullopt},
      {"fallback texts are ignored beside an encoder",
       R"({"1":{"class_type":"Text","inputs":{"text":"fallback"}},)"
       R"("2":{"class_type":"CLIPTextEncode","inputs":{"text":"encoder"}}})",
       "encoder", std::nullopt},
      {"fallback widget words are dropped",
       R"({"1":{"class_type":"Text","inputs":{"text":"euler"}},"2":{"class_type":"Text","inputs":{"string":"x"}}})",
       "x", std::nullopt},
      {"SDXL encoder with its negative",
       R"({"1":{"class_type":"CLIPTextEncodeSDXL","inputs":{"text_positive":"p","text_negative":"n"}}})", "p",
       "n"},
      {"concatenation with a delimiter",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"StringConcatenate","inputs":{"string_a":"a cat","string_b":"on a mat","delimiter":", "}}})",
       "a cat, on a mat", std::nullopt},
      {"concatenation without a delimiter joins directly",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"Concat","inputs":{"text1":"sun","text2":"set"}}})",
       "sunset", std::nullopt},
      {"concatenation with one side rejected",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"Concat","inputs":{"string_a":"euler","string_b":"sky","delimiter":" "}}})",
       "sky", std::nullopt},
      {"a linked widget word is no candidate",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"PrimitiveNode","inputs":{"value":"euler"}}})",
       std::nullopt, std::nullopt},
      {"text keys in their order",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"X","inputs":{"text":"second","prompt":"first"}}})",
       "first", std::nullopt},
      {"switch: on_false before on_true",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"Switch","inputs":{"on_true":"yes","on_false":"no thanks"}}})",
       "no thanks", std::nullopt},
      {"wildcard processor",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"ImpactWildcardProcessor","inputs":{"populated_text":" red hat ","wildcard_text":"x"}}})",
       "red hat", std::nullopt},
      // A pass-through input hands on what it finds without the filter; a text input filters it.
      {"pass-through is not filtered again",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["8",0]}},)"
       R"("8":{"class_type":"X","inputs":{"samples":["9",0]}},)"
       R"("9":{"class_type":"Concat","inputs":{"string_a":"au","string_b":"to"}}})",
       "auto", std::nullopt},
      {"a text input filters a joined widget word",
       R"({"6":{"class_type":"CLIPTextEncode","inputs":{"text":["8",0]}},)"
       R"("8":{"class_type":"X","inputs":{"text":["9",0]}},)"
       R"("9":{"class_type":"Concat","inputs":{"string_a":"au","string_b":"to"}}})",
       std::nullopt, std::nullopt},
      {"text generators drop assistant instructions",
       R"({"1":{"class_type":"TextGenerate","inputs":{"prompt":"You are a helpful assistant. Expand it."}},)"
       R"("2":{"class_type":"OllamaGenerate","inputs":{"user_prompt":"a castle"}}})",
       "a castle", std::nullopt},
      {"video and Wan encoders",
       R"({"1":{"class_type":"WanVideoTextEncode","inputs":{"positive_prompt":"waves","negative_prompt":"static"}},)"
       R"("2":{"class_type":"LTXVideoTextEncode","inputs":{"positive":"foam"}}})",
       "waves\n\nfoam", "static"},
      {"prompt saver takes strings only",
       R"({"1":{"class_type":"SDPromptSaver","inputs":{"positive":" saved ","negative":["2",0]}},)"
       R"("2":{"class_type":"Text","inputs":{"text":"linked"}}})",
       "saved", std::nullopt},
      // An encoder linked directly to negative inputs only encodes the negative prompt.
      {"a sampler wired to a positive and a negative encoder", kWiredSampler, "a cat", "blurry"},
      {"one encoder feeding both inputs stays positive",
       R"({"3":{"class_type":"KSampler","inputs":{"positive":["6",0],"negative":["6",0]}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}}})",
       "a cat", std::nullopt},
      {"negative for one sampler and positive for another stays positive",
       R"({"3":{"class_type":"KSampler","inputs":{"positive":["6",0],"negative":["7",0]}},)"
       R"("4":{"class_type":"KSampler","inputs":{"positive":["7",0],"negative":["6",0]}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"a dog"}}})",
       "a cat\n\na dog", std::nullopt},
      {"any node's links count, such as a ControlNet apply node's",
       R"({"3":{"class_type":"KSampler","inputs":{"positive":["9",0],"negative":["9",1]}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blurry"}},)"
       R"("9":{"class_type":"ControlNetApplyAdvanced","inputs":{"positive":["6",0],"negative":["7",0]}}})",
       "a cat", "blurry"},
      {"only direct links count",
       R"({"3":{"class_type":"KSampler","inputs":{"positive":["6",0],"negative":["8",0]}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blurry"}},)"
       R"("8":{"class_type":"ConditioningZeroOut","inputs":{"conditioning":["7",0]}}})",
       "a cat\n\nblurry", std::nullopt},
      {"a link needs a string id first",
       R"({"3":{"class_type":"KSampler","inputs":{"positive":["6",0],"negative":[7,0]}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blurry"}}})",
       "a cat\n\nblurry", std::nullopt},
      {"negative texts join in key order, an encoder's own negative after its text",
       R"({"3":{"class_type":"KSampler","inputs":{"positive":["6",0],"negative":["7",0]}},)"
       R"("4":{"class_type":"KSampler","inputs":{"negative":["5",0]}},)"
       R"("5":{"class_type":"CLIPTextEncode","inputs":{"text":"lowres"}},)"
       R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"a cat"}},)"
       R"("7":{"class_type":"CLIPTextEncodeSDXL","inputs":{"text_positive":"blurry","text_negative":"grain"}}})",
       "a cat", "lowres\n\nblurry\n\ngrain"},
      {"a negative encoder's text is no tag and no positive fallback",
       R"({"3":{"class_type":"KSampler","inputs":{"negative":["7",0]}},)"
       R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blurry"}}})",
       std::nullopt, "blurry"},
      {"unknown classes and nodes without inputs contribute nothing",
       R"({"1":{"class_type":"clipTextEncode","inputs":{"text":"a"}},"2":{"class_type":"CLIPTextEncode"},)"
       R"("3":{"class_type":"CLIPTextEncode","inputs":[1]},"4":{"inputs":{"text":"b"}},"5":"x","6":{}})",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AiMetadata r = parse_graph(c.graph);
    EXPECT_EQ(r.positive_prompt, c.positive);
    EXPECT_EQ(r.negative_prompt, c.negative);
    // Tags are cut from the positive prompt, so without one the list has to stay empty; a leaked
    // negative text would show here.
    if (!c.positive) {
      EXPECT_TRUE(r.tags.empty());
    }
  }
  EXPECT_EQ(parse_graph(kWiredSampler).tags, (std::vector<std::string>{"a cat"}));  // no negative words
}

TEST(ComfyuiPromptGraph, ManyLorasAndPromptTextsCostWorkInProportion) {
  // Six thousand LoRA loaders and encoders; the second half repeats the names and texts of the first with
  // other weights. Comparing each with every earlier one would take some nine million comparisons.
  constexpr int kNodes = 6000;
  // Half the nodes, so node 5 and node 3005 carry the same name and text, and each repeat has to
  // be recognised.
  constexpr int kDistinct = kNodes / 2;
  // Pads to five digits, 42 to 00042; unpadded, 10 would sort before 9 and the expected order
  // below would not hold. Needs k below 100000, since the unsigned 5 - size would wrap.
  const auto padded = [](int k) {
    std::string digits = std::to_string(k);
    return std::string(5 - digits.size(), '0') + digits;  // keys in byte order are in number order
  };
  std::string graph = "{";
  for (int k = 0; k < kNodes; ++k) {
    const std::string name = padded(k % kDistinct);
    graph += std::string(k ? "," : "") + "\"e" + padded(k) +
             R"(":{"class_type":"CLIPTextEncode","inputs":{"text":"prompt )" + name + "\"}}";
    // The repeats carry weight 2, so a parser that let the last one win would fail the comparison
    // with 0.5.
    graph += ",\"l" + padded(k) + R"(":{"class_type":"LoraLoader","inputs":{"lora_name":"lora_)" + name +
             R"(.safetensors","strength_model":)" + (k < kDistinct ? "0.5" : "2") + "}}";
  }
  graph += "}";
  const json::Value value = json_of(graph);
  AiMetadata record;
  GraphParseSteps steps;
  // The optional counters record the comparisons made, which checks the cost without a clock that
  // would vary from machine to machine.
  parse_comfyui_api_prompt(*value.as_object(), record, &steps);

  std::vector<LoraInfo> loras;
  std::string positive;
  for (int k = 0; k < kDistinct; ++k) {
    loras.push_back({"lora_" + padded(k) + ".safetensors", 0.5f});  // the first weight stays
    positive += (k ? "\n\nprompt " : "prompt ") + padded(k);
  }
  EXPECT_EQ(record.loras, loras);
  EXPECT_EQ(record.positive_prompt, positive);
  // Allows 12000 comparisons, two for each node of the kind; comparing pairs would pass that by
  // far, so a lookup that degrades to a linear search fails here.
  EXPECT_LE(steps.lora_comparisons, 2u * kNodes);
  EXPECT_LE(steps.prompt_comparisons, 2u * kNodes);
}

TEST(ComfyuiPromptGraph, TextDepthLimitIsTwelveLinks) {
  // Node n1 is one link away from the encoder, so chain(12) keeps its text twelve links away in
  // n12 and chain(13) one link too far. Nodes before the last hold a link and no text.
  const auto chain = [](int links) {
    std::string graph = R"({"e":{"class_type":"CLIPTextEncode","inputs":{"text":["n1",0]}})";
    for (int k = 1; k <= links; ++k) {
      const std::string text = k == links ? "\"far away\"" : "[\"n" + std::to_string(k + 1) + "\",0]";
      graph += ",\"n" + std::to_string(k) + R"(":{"class_type":"X","inputs":{"text":)" + text + "}}";
    }
    return graph + "}";
  };
  EXPECT_EQ(parse_graph(chain(12)).positive_prompt, "far away");
  EXPECT_FALSE(parse_graph(chain(13)).positive_prompt);
}

TEST(ComfyuiPromptGraph, DenselyLinkedNodesResolveInBoundedTime) {
  // Every node links to every other through all of its text inputs and none holds a text: without
  // remembering results this would take time exponential in the depth limit.
  std::string graph = R"({"0":{"class_type":"CLIPTextEncode","inputs":{"text":["1",0]}})";
  // Input names that the text search follows, which is what gives a node its twenty branches. The
  // loop below indexes the list up to 19, so it has to keep twenty names.
  const char* keys[] = {"user_prompt", "text_in", "prompt",   "value",    "text",     "string", "any_01",
                        "any_02",      "any_03",  "text_a",   "text_b",   "text_c",   "source", "input",
                        "images",      "samples", "string_a", "string_b", "on_false", "on_true"};
  for (int n = 1; n <= 30; ++n) {
    graph += ",\"" + std::to_string(n) + R"(":{"class_type":"X","inputs":{)";
    for (int k = 0; k < 20; ++k) {
      // Node n links to the twenty ids after it, wrapping from 30 to 1: node 1 to 2 through 21,
      // node 30 to 1 through 20. No node links to itself and none back to the encoder under 0.
      graph +=
          std::string(k ? "," : "") + "\"" + keys[k] + "\":[\"" + std::to_string((n + k) % 30 + 1) + "\",0]";
    }
    graph += "}}";
  }
  graph += "}";
  // No text exists, so the answer is fixed; what is tested is that it arrives. Twenty branches at
  // a depth of twelve would mean about 20^12 walks.
  EXPECT_FALSE(parse_graph(graph).positive_prompt);
}

TEST(ComfyuiPromptGraph, NestedJoinsStayWithinBoundedMemory) {
  // Each join node joins the next one with itself, so the text doubles at every level: eleven levels over
  // 16 KiB would ask for 32 MiB. Joins stop growing the text once the graph's joins have taken 4 MiB.
  const std::string word(16 * 1024, 'w');
  std::string graph = R"({"e":{"class_type":"CLIPTextEncode","inputs":{"text":["j1",0]}})";
  for (int k = 1; k <= 11; ++k) {
    // The innermost node j11 joins the 16 KiB word with itself to 32 KiB, j10 makes 64 KiB, and j5
    // reaches 2 MiB.
    const std::string next = k == 11 ? "\"" + word + "\"" : "[\"j" + std::to_string(k + 1) + "\",0]";
    graph += ",\"j" + std::to_string(k) + R"(":{"class_type":"Concat","inputs":{"string_a":)" + next +
             ",\"string_b\":" + next + "}}";
  }
  graph += "}";
  const AiMetadata r = parse_graph(graph);
  ASSERT_TRUE(r.positive_prompt);
  // With each join counted once, 32 + 64 + ... + 2048 KiB makes 4064 KiB, just inside the 4096
  // allowed; the next doubling does not fit. So at least the 2 MiB text must come out, and nothing
  // above the whole budget.
  EXPECT_LE(r.positive_prompt->size(), std::size_t{4} << 20);
  EXPECT_GE(r.positive_prompt->size(), std::size_t{2} << 20);  // the joins made within the budget stay
}

TEST(ComfyuiPromptGraph, ModelsAndLoras) {
  // Node 3 repeats a name, so 0.9 is dropped and 0.6 stays. The strength "x" is no number and
  // gives 1.0. In the multi-select, "none", the empty name and the number 5 are passed over,
  // leaving lora_1; node 6 has no string name and adds nothing.
  const AiMetadata r = parse_graph(
      R"({"1":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":""}},)"
      R"("2":{"class_type":"LoraLoader","inputs":{"lora_name":"detail.safetensors","strength_model":0.6}},)"
      R"("3":{"class_type":"LoraLoader","inputs":{"lora_name":"detail.safetensors","strength_model":0.9}},)"
      R"("4":{"class_type":"LoraLoaderModelOnly","inputs":{"lora_name":"style.safetensors","strength_model":"x"}},)"
      R"("5":{"class_type":"WanVideoLoraSelectMulti","inputs":{"lora":"none","lora_1":"motion.safetensors",)"
      R"("lora_2":"","lora_3":5}},)"
      R"("6":{"class_type":"CR Load LoRA","inputs":{"lora_name":7}}})");
  EXPECT_EQ(r.model_name, "");  // an empty name is present
  EXPECT_EQ(r.loras,
            (std::vector<LoraInfo>{
                {"detail.safetensors", 0.6f}, {"style.safetensors", 1.0f}, {"motion.safetensors", 1.0f}}));

  const AiMetadata wan =
      parse_graph(R"({"1":{"class_type":"WanVideoModelLoader","inputs":{"model":""}},)"
                  R"("2":{"class_type":"WanVideoModelLoader","inputs":{"model":"wan.gguf"}},)"
                  R"("3":{"class_type":"UNETLoader","inputs":{"unet_name":"flux.sft"}}})");
  EXPECT_EQ(wan.model_name, "flux.sft");  // the UNet loader sets over the filled Wan model
}

TEST(ComfyuiPromptGraph, PromptSaverSettingsOnlyFill) {
  // The settings text names five values, but the sampler under key 1 has already set seed, steps
  // and sampler, so 99, 40 and DPM++ 2M are dropped and just the cfg and the model go in.
  const AiMetadata r = parse_graph(
      R"({"1":{"class_type":"KSampler","inputs":{"seed":11,"steps":22,"sampler_name":"euler"}},)"
      R"("2":{"class_type":"SDPromptSaver","inputs":{"positive":"p","negative":"n",)"
      R"("setting":"x\nSteps: 40, Sampler: DPM++ 2M, CFG scale: 4.5, Seed: 99, Model: juggernaut"}}})");
  EXPECT_EQ(r.seed, 11);
  EXPECT_EQ(r.steps, 22u);
  EXPECT_EQ(r.sampler, "euler");
  EXPECT_EQ(r.cfg_scale, 4.5f);
  EXPECT_EQ(r.model_name, "juggernaut");
  EXPECT_EQ(r.positive_prompt, "p");
  EXPECT_EQ(r.negative_prompt, "n");
}

TEST(ComfyuiPromptGraph, AnEmptyGraphOnlyEmptiesTheLoras) {
  AiMetadata record;
  record.tool_type = "comfyui";
  record.positive_prompt = "kept";
  record.tags = {"kept"};
  // The LoRA list is rebuilt by the call and so ends empty here, whereas prompt and tags are
  // written when a text was found and otherwise keep what they held.
  record.loras = {{"old", 1.0f}};
  parse_comfyui_api_prompt(json::Object(), record);
  EXPECT_EQ(record.positive_prompt, "kept");
  EXPECT_EQ(record.tags, (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(record.loras.empty());
}

}  // namespace
}  // namespace lorvane::metadata
