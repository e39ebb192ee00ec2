// The ComfyUI API prompt graph: generation settings, prompt texts and LoRAs from the executable nodes.
#include "metadata/parsers/comfyui_prompt.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "metadata/parsers/json_values.h"
#include "metadata/parsers/prompt_tags.h"
#include "metadata/parsers/prompt_text_filter.h"
#include "metadata/parsers/record_fields.h"
#include "metadata/parsers/sdwebui.h"
#include "metadata/parsers/unique_list.h"

namespace lorvane::metadata {
namespace {

// Inclusive and counted from 0: a literal behind twelve links is still read, one behind thirteen
// is not.
constexpr std::uint32_t kMaxTextDepth = 12;
// Inclusive as well, so a walk from depth 0 looks at eleven values at most.
constexpr std::uint32_t kMaxSeedDepth = 10;
// Bytes one graph's joined texts may take together. Joins nested through the depth limit double a text at
// each level, so a small hostile graph could otherwise ask for gigabytes; real joins take a few kilobytes.
constexpr std::size_t kJoinedTextBudget = std::size_t{4} << 20;

// What a node class contributes; one rule per class.
enum class NodeRule {
  kSampler,
  kSeed,
  kSamplerSelect,
  kScheduler,
  kWanVideoSampler,
  kCheckpointLoader,
  kWanVideoModelLoader,
  kLoraLoader,
  kWanVideoLoraSelect,
  kTextEncoder,
  kVideoTextEncoder,
  kWanVideoTextEncode,
  kAudioEncoder,
  kTextGenerator,
  kPromptSaver,
  kTextPrimitive,
};

// Names match exactly, letter case included. A class missing here contributes nothing by itself,
// yet TextResolver can still pass through its node when another node links to it. The keys are
// views of string literals, which live as long as the program.
const std::unordered_map<std::string_view, NodeRule>& node_rules() {
  static const std::unordered_map<std::string_view, NodeRule> rules = {
      {"KSampler", NodeRule::kSampler},
      {"KSamplerAdvanced", NodeRule::kSampler},
      {"SamplerCustom", NodeRule::kSampler},
      {"SamplerCustomAdvanced", NodeRule::kSampler},
      {"Seed", NodeRule::kSeed},
      {"Noise", NodeRule::kSeed},
      {"SeedNode", NodeRule::kSeed},
      {"RandomNoise", NodeRule::kSeed},
      {"KSamplerSelect", NodeRule::kSamplerSelect},
      {"BasicScheduler", NodeRule::kScheduler},
      {"KarrasScheduler", NodeRule::kScheduler},
      {"ExponentialScheduler", NodeRule::kScheduler},
      {"WanVideoSampler", NodeRule::kWanVideoSampler},
      {"CheckpointLoaderSimple", NodeRule::kCheckpointLoader},
      {"UNETLoader", NodeRule::kCheckpointLoader},
      {"UnetLoaderGGUF", NodeRule::kCheckpointLoader},
      {"DualCLIPLoader", NodeRule::kCheckpointLoader},
      {"DiffusersLoader", NodeRule::kCheckpointLoader},
      {"WanVideoModelLoader", NodeRule::kWanVideoModelLoader},
      {"LoraLoader", NodeRule::kLoraLoader},
      {"LoraLoaderModelOnly", NodeRule::kLoraLoader},
      {"LoraLoader|pysssss", NodeRule::kLoraLoader},
      {"CR Load LoRA", NodeRule::kLoraLoader},
      {"WanVideoLoraSelect", NodeRule::kWanVideoLoraSelect},
      {"WanVideoLoraSelectMulti", NodeRule::kWanVideoLoraSelect},
      {"TextEncode", NodeRule::kTextEncoder},
      {"CLIPTextEncode", NodeRule::kTextEncoder},
      {"CLIPTextEncodeSDXL", NodeRule::kTextEncoder},
      {"CLIPTextEncodeFlux", NodeRule::kTextEncoder},
      {"CogVideoTextEncode", NodeRule::kVideoTextEncoder},
      {"LTXVideoTextEncode", NodeRule::kVideoTextEncoder},
      {"WanVideoTextToVideo", NodeRule::kVideoTextEncoder},
      {"WanVideoImageToVideo", NodeRule::kVideoTextEncoder},
      {"MiniMaxH3ReferenceToVideo", NodeRule::kVideoTextEncoder},
      {"WanVideoTextEncode", NodeRule::kWanVideoTextEncode},
      {"StableAudioSampler", NodeRule::kAudioEncoder},
      {"AudioTextEncode", NodeRule::kAudioEncoder},
      {"MusicTextEncode", NodeRule::kAudioEncoder},
      {"MiniMaxMusic3TextEncode", NodeRule::kAudioEncoder},
      {"TextGenerate", NodeRule::kTextGenerator},
      {"OllamaGenerate", NodeRule::kTextGenerator},
      {"LlamaCppTextGenerate", NodeRule::kTextGenerator},
      {"PromptGenerator", NodeRule::kTextGenerator},
      {"SDPromptSaver", NodeRule::kPromptSaver},
      {"SDPromptReader", NodeRule::kPromptSaver},
      {"Text", NodeRule::kTextPrimitive},
      {"CR Text", NodeRule::kTextPrimitive},
      {"StringLiteral", NodeRule::kTextPrimitive},
      {"TextMultiline", NodeRule::kTextPrimitive},
      {"SimpleText", NodeRule::kTextPrimitive},
      {"SaveText", NodeRule::kTextPrimitive},
      {"PrimitiveString", NodeRule::kTextPrimitive},
      {"PrimitiveStringMultiline", NodeRule::kTextPrimitive},
  };
  return rules;
}

// The inputs object of a graph member that is a node, or null.
const json::Object* node_inputs(const json::Value& node) {
  const json::Value* inputs = node.find("inputs");
  return inputs ? inputs->as_object() : nullptr;
}

// The node a link value points to (a list whose first element is the node id), or null.
const json::Value* linked_node(const json::Value& value, const json::Object& graph) {
  // Only the first element counts. The output slot that follows it in a ComfyUI link is ignored,
  // so each output of a node resolves alike, and an id that is not a string is not followed.
  const json::Array* link = value.as_array();
  if (link == nullptr || link->empty()) return nullptr;
  const std::optional<std::string_view> id = link->front().as_string();
  if (!id) return nullptr;
  return graph.find(*id);
}

std::optional<std::string_view> accepted(std::optional<std::string_view> text) {
  if (text && is_not_prompt_text(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Follows text links through the graph. Results are remembered per node and depth: a node can be reached
// along many branches, and without the memory a graph whose nodes link to each other through many inputs
// would take time exponential in the depth limit. Results are views of the graph's strings or of the
// joins this resolver made, so remembering them copies no text.
class TextResolver {
 public:
  // The graph is held by reference and the results are views into it, so it must outlive the
  // resolver and stay unchanged meanwhile.
  explicit TextResolver(const json::Object& graph) : graph_(graph) {}

  std::optional<std::string_view> resolve(const json::Value& value, std::uint32_t depth) {
    // This is also what ends a cycle: nodes that link back to one another are followed with a
    // growing depth until the limit turns the walk away.
    if (depth > kMaxTextDepth) return std::nullopt;
    if (const std::optional<std::string_view> literal = value.as_string()) {
      // Trimmed before the filter, so blank literals and padded non-prompt words are refused at
      // the source, and callers get a view without outer whitespace.
      const std::string_view trimmed = text::trim(*literal);
      if (trimmed.empty() || is_not_prompt_text(trimmed)) return std::nullopt;
      return trimmed;
    }
    const json::Value* node = linked_node(value, graph_);
    if (node == nullptr || !node->is_object()) return std::nullopt;
    const json::Object* inputs = node_inputs(*node);
    if (inputs == nullptr) return std::nullopt;

    // Depth belongs to the key because it decides how far the walk may still go. A node whose text
    // lies one link further gives nothing at depth 12 but may give text at depth 3.
    const MemoKey key{node, depth};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    // The call comes back into resolve and may add entries to memo_, so no iterator is kept across
    // it. A miss is remembered as well, which is what spares repeated walks of fruitless branches.
    std::optional<std::string_view> text = resolve_node(*node, *inputs, depth);
    memo_.emplace(key, text);
    return text;
  }

 private:
  struct MemoKey {
    const json::Value* node;
    std::uint32_t depth;
    bool operator==(const MemoKey&) const = default;
  };
  struct MemoHash {
    // Different pairs may share a hash; the key's equality compares both members, so a collision
    // costs time only.
    std::size_t operator()(const MemoKey& k) const { return std::hash<const void*>{}(k.node) * 31 + k.depth; }
  };

  std::optional<std::string_view> resolve_node(const json::Value& node, const json::Object& inputs,
                                               std::uint32_t depth) {
    const json::Value* class_type = node.find("class_type");
    if (class_type && class_type->as_string() == std::optional<std::string_view>("ImpactWildcardProcessor")) {
      // Neither field is among kTextKeys below, so without this branch the text would go unread.
      // If the chosen one is a link, blank or refused by the filter, the general search goes on.
      if (const json::Value* v = first_present(inputs, {"populated_text", "wildcard_text"})) {
        if (const std::optional<std::string_view> s = v->as_string()) {
          const std::string_view trimmed = text::trim(*s);
          if (!trimmed.empty() && !is_not_prompt_text(trimmed)) return trimmed;
        }
      }
    }

    const std::uint32_t next = depth + 1;
    // The order is the priority: the first key that gives text ends the search, so inputs with
    // text "cat" and string "dog" resolve to "cat". Through positive_prompt and text_embeds, a
    // video sampler's embeds link leads on to the encoder's prompt.
    static constexpr std::string_view kTextKeys[] = {
        "user_prompt", "text_in", "prompt", "value",  "text",   "string",          "any_01",
        "any_02",      "any_03",  "text_a", "text_b", "text_c", "positive_prompt", "text_embeds"};
    for (std::string_view key : kTextKeys) {
      if (const json::Value* v = inputs.find(key)) {
        if (std::optional<std::string_view> text = accepted(resolve(*v, next))) return text;
      }
    }

    const json::Value* first = first_present(inputs, {"string_a", "text1"});
    const json::Value* second = first_present(inputs, {"string_b", "text2"});
    // Both sides must be present as inputs; a node with only one of them moves on to the switch
    // and pass-through inputs.
    if (first && second) {
      const json::Value* delimiter_value = inputs.find("delimiter");
      // A missing delimiter, or one that is not a string, joins the two texts directly. It is used
      // untrimmed, since a space or line break may be all it holds.
      const std::string_view delimiter =
          delimiter_value ? delimiter_value->as_string().value_or(std::string_view()) : std::string_view();
      const std::string_view a = accepted(resolve(*first, next)).value_or(std::string_view());
      const std::string_view b = accepted(resolve(*second, next)).value_or(std::string_view());
      const std::size_t joined_size = a.size() + delimiter.size() + b.size();
      // With "cat", ", " and "dog" the size is 3 + 2 + 3 = 8, taken off the 4194304 bytes
      // available. When the budget is too small, the first text alone is returned rather than a
      // cut join.
      if (!a.empty() && !b.empty() && joined_size <= joined_budget_) {
        joined_budget_ -= joined_size;
        // The two parts may be views of earlier joins, which adding to the end of a deque leaves
        // in place. The view returned is taken after the last append, and the string is not
        // changed again.
        std::string& joined = joined_.emplace_back();
        joined.reserve(joined_size);
        joined.append(a).append(delimiter).append(b);
        return std::string_view(joined);
      }
      if (!a.empty()) return a;
      if (!b.empty()) return b;
    }

    // Both branches are tried in this order and the first that gives text is used; no condition
    // input is read.
    for (const auto& keys : {std::initializer_list<std::string_view>{"on_false", "input1"},
                             std::initializer_list<std::string_view>{"on_true", "input2"}}) {
      if (const json::Value* v = first_present(inputs, keys)) {
        if (std::optional<std::string_view> text = accepted(resolve(*v, next))) return text;
      }
    }

    // Pass-through inputs come last, so text found on the node itself wins over text further up
    // the chain.
    for (std::string_view key : {"source", "input", "images", "samples"}) {
      if (const json::Value* v = inputs.find(key)) {
        if (std::optional<std::string_view> text = resolve(*v, next)) return text;
      }
    }
    return std::nullopt;
  }

  const json::Object& graph_;
  // Holds misses too, as empty optionals, so finding a key says only that the node was already
  // tried at that depth.
  std::unordered_map<MemoKey, std::optional<std::string_view>, MemoHash> memo_;
  std::deque<std::string> joined_;  // a deque, so that views of earlier joins stay valid
  // Shared by all joins of this resolver and never refilled. A remembered join is not charged
  // again, but the same node reached at another depth is.
  std::size_t joined_budget_ = kJoinedTextBudget;
};

using CandidateList = UniqueList<std::string, TextKey>;

// A candidate list that trims what it takes and takes each text once.
void add_candidate(CandidateList& list, std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Blank texts are dropped here, so a candidate list that is not empty has something to show, and
  // assemble can choose by emptiness alone.
  if (trimmed.empty()) return;
  list.add(trimmed, [&] { return std::string(trimmed); });
}

// The keys of the nodes that some node's `inputs.<input>` links to directly, sorted for lookup.
std::vector<std::string_view> link_targets(const json::Object& graph, std::string_view input) {
  std::vector<std::string_view> keys;
  for (const json::Member& member : graph) {
    const json::Object* inputs = node_inputs(member.value);
    const json::Value* value = inputs ? inputs->find(input) : nullptr;
    const json::Array* link = value ? value->as_array() : nullptr;
    if (link == nullptr || link->empty()) continue;
    if (const std::optional<std::string_view> key = link->front().as_string()) keys.push_back(*key);
  }
  // std::unique removes only neighbouring duplicates and holds searches by halving, so both depend
  // on this sort. The ids 7, 3, 7 become 3, 7.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The list must be in ascending order, as link_targets returns it.
bool holds(const std::vector<std::string_view>& sorted, std::string_view key) {
  return std::binary_search(sorted.begin(), sorted.end(), key);
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::size_t size = 0;
  // Counts one separator too many, which only reserves a little extra: texts of 3 and 5 bytes with
  // a 2-byte separator reserve 12 and use 10.
  for (const std::string& t : texts) size += t.size() + separator.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const std::string& t : texts) {
    if (!first) out.append(separator);
    out.append(t);
    first = false;
  }
  return out;
}

std::optional<std::uint32_t> steps_value(const json::Value* v) {
  return v ? low_u32(*v) : std::nullopt;
}
std::optional<float> float_value(const json::Value* v) {
  return v ? number_f32(*v) : std::nullopt;
}

// One call's working lists and the walk over the graph's nodes.
class PromptGraphWalk {
 public:
  // The link targets are gathered before the walk starts, because an encoder may stand in the
  // graph ahead of the sampler whose link decides its role.
  PromptGraphWalk(const json::Object& graph, AiMetadata& record)
      : graph_(graph),
        record_(record),
        texts_(graph),
        negative_targets_(link_targets(graph, "negative")),
        positive_targets_(link_targets(graph, "positive")) {}

  // Collects from all nodes first and writes prompts, tags and LoRAs at the end, while the single
  // settings go into the record during the walk. Meant to be called once per object, since
  // assemble takes the LoRA list away.
  void run(GraphParseSteps* steps) {
    const auto& rules = node_rules();
    for (const json::Member& member : graph_) {
      const json::Object* node = member.value.as_object();
      // Members that are not nodes, or lack a class name, inputs or a rule, are skipped silently,
      // so a graph with foreign entries still gives what its known nodes hold.
      if (node == nullptr || node->empty()) continue;
      const json::Value* class_type = node->find("class_type");
      const std::optional<std::string_view> class_name = class_type ? class_type->as_string() : std::nullopt;
      if (!class_name) continue;
      const json::Object* inputs = node_inputs(member.value);
      if (inputs == nullptr) continue;
      const auto rule = rules.find(*class_name);
      if (rule == rules.end()) continue;
      apply(rule->second, member.key, *inputs);
    }
    // Read before assemble, which takes the contents of loras_. The counts are added, not
    // assigned, so a caller can sum them over several graphs.
    if (steps != nullptr) {
      steps->prompt_comparisons += positive_.key_comparisons() + negative_.key_comparisons();
      steps->lora_comparisons += loras_.key_comparisons();
    }
    assemble();
  }

 private:
  std::optional<std::string_view> text_of(const json::Value* v) {
    // One resolver serves the whole walk, so its memory and its budget for joined texts span all
    // nodes. Depth starts again at 0 for each input.
    return v ? texts_.resolve(*v, 0) : std::nullopt;
  }
  std::optional<std::int64_t> seed_of(const json::Value* v) { return resolve_seed_input(v, graph_, 0); }

  void add_positive(std::optional<std::string_view> text) {
    if (text) add_candidate(positive_, *text);
  }
  void add_negative(std::optional<std::string_view> text) {
    if (text) add_candidate(negative_, *text);
  }

  // An encoder that other nodes (samplers, ControlNet apply nodes) link to directly through `negative`
  // inputs only encodes the negative prompt. One that no such input links to, or a `positive` input as
  // well, counts as positive: its role is not plain from the graph.
  bool encodes_negative(std::string_view key) const {
    // If a sampler's positive input links to node 6 and its negative input to node 7, only 7
    // passes. A node linked from both kinds of input fails the second test and counts as positive.
    return holds(negative_targets_, key) && !holds(positive_targets_, key);
  }

  void apply(NodeRule rule, std::string_view key, const json::Object& in) {
    switch (rule) {
      case NodeRule::kSampler:
        set_field(record_.seed, seed_of(first_present(in, {"seed", "noise_seed"})));
        set_field(record_.steps, steps_value(in.find("steps")));
        set_field(record_.cfg_scale, float_value(in.find("cfg")));
        set_field(record_.sampler, string_copy(first_present(in, {"sampler_name", "sampler"})));
        break;
      case NodeRule::kSeed:
        // Here noise_seed is asked for first, the reverse of the sampler rules; it matters only
        // for a node that has both.
        fill_field(record_.seed, seed_of(first_present(in, {"noise_seed", "seed"})));
        break;
      case NodeRule::kSamplerSelect:
        fill_field(record_.sampler, string_copy(in.find("sampler_name")));
        break;
      case NodeRule::kScheduler:
        fill_field(record_.steps, steps_value(in.find("steps")));
        break;
      case NodeRule::kWanVideoSampler:
        fill_field(record_.seed, seed_of(first_present(in, {"seed", "noise_seed"})));
        fill_field(record_.steps, steps_value(in.find("steps")));
        fill_field(record_.cfg_scale, float_value(in.find("cfg")));
        fill_field(record_.sampler, string_copy(first_present(in, {"scheduler", "sampler_name"})));
        // The embeds are a link, so the prompt is found through the resolver. The encoder's own
        // rule may offer the same text again; the candidate list takes it once.
        add_positive(text_of(in.find("text_embeds")));
        break;
      case NodeRule::kCheckpointLoader:
        set_field(record_.model_name, string_copy(first_present(in, {"ckpt_name", "unet_name"})));
        break;
      case NodeRule::kWanVideoModelLoader: {
        std::optional<std::string> model = string_copy(in.find("model"));
        // An empty string is held back, so it cannot become the model name.
        if (model && !model->empty()) fill_field(record_.model_name, std::move(model));
        break;
      }
      case NodeRule::kLoraLoader: {
        const json::Value* name = in.find("lora_name");
        const std::optional<std::string_view> lora = name ? name->as_string() : std::nullopt;
        // Only the model strength is read; where it gives no number the weight is 1. An entry
        // without a name string is left out.
        if (lora) add_lora(loras_, *lora, float_value(in.find("strength_model")).value_or(1.0f));
        break;
      }
      case NodeRule::kWanVideoLoraSelect:
        // This key names an input slot and hides the parameter of the same name, the node's id.
        // Slots holding "none" or an empty string are unused, and the weight is 1 for each LoRA
        // because no strength is read here.
        for (std::string_view key : {"lora", "lora_0", "lora_1", "lora_2", "lora_3", "lora_4"}) {
          const json::Value* v = in.find(key);
          const std::optional<std::string_view> lora = v ? v->as_string() : std::nullopt;
          if (lora && !lora->empty() && *lora != "none") add_lora(loras_, *lora, 1.0f);
        }
        break;
      case NodeRule::kTextEncoder: {
        const std::optional<std::string_view> text = text_of(first_present(in, {"text", "text_positive"}));
        // Only the role of the main text depends on the links. A text_negative input on the same
        // node goes to the negative list in either case.
        if (encodes_negative(key)) {
          add_negative(text);
        } else {
          add_positive(text);
        }
        add_negative(text_of(in.find("text_negative")));
        break;
      }
      case NodeRule::kVideoTextEncoder:
        add_positive(text_of(first_present(in, {"prompt", "positive"})));
        break;
      case NodeRule::kWanVideoTextEncode:
        add_positive(text_of(first_present(in, {"positive_prompt", "prompt"})));
        add_negative(text_of(in.find("negative_prompt")));
        break;
      case NodeRule::kAudioEncoder:
        // One input is chosen, not a mixture: lyrics serve as the prompt only when neither caption
        // nor prompt is present.
        add_positive(text_of(first_present(in, {"caption", "prompt", "lyrics"})));
        fill_field(record_.seed, seed_of(in.find("seed")));
        fill_field(record_.cfg_scale, float_value(first_present(in, {"cfg_scale", "cfg"})));
        break;
      case NodeRule::kTextGenerator:
        if (std::optional<std::string_view> text = text_of(first_present(in, {"prompt", "user_prompt"}))) {
          // The resolver filters literals, but a join at the top level comes back unfiltered, so
          // the joined text is tested here.
          if (!is_not_prompt_text(*text)) add_candidate(positive_, *text);
        }
        break;
      case NodeRule::kPromptSaver: {
        // Both prompts are read from the node's own values without the graph, so links are not
        // followed, and the non-prompt filter is not applied.
        if (std::optional<std::string> positive = string_copy(in.find("positive"))) {
          add_candidate(positive_, *positive);
        }
        if (std::optional<std::string> negative = string_copy(in.find("negative"))) {
          add_candidate(negative_, *negative);
        }
        // The setting is SD WebUI parameter text. Five settings are taken from it; prompts or
        // LoRAs it may also contain are ignored.
        if (const std::optional<std::string> setting = string_copy(in.find("setting"))) {
          AiMetadata settings = parse_sdwebui_parameters(*setting);
          fill_field(record_.seed, std::move(settings.seed));
          fill_field(record_.steps, std::move(settings.steps));
          fill_field(record_.sampler, std::move(settings.sampler));
          fill_field(record_.cfg_scale, std::move(settings.cfg_scale));
          fill_field(record_.model_name, std::move(settings.model_name));
        }
        break;
      }
      case NodeRule::kTextPrimitive: {
        const json::Value* v = first_present(in, {"value", "text", "string"});
        const std::optional<std::string_view> s = v ? v->as_string() : std::nullopt;
        if (!s) break;
        const std::string_view trimmed = text::trim(*s);
        // Kept apart from the positive candidates: a bare text node does not tell whether its text
        // is a positive prompt, a negative one or something else.
        if (!trimmed.empty() && !is_not_prompt_text(trimmed)) fallback_.emplace_back(trimmed);
        break;
      }
    }
  }

  void assemble() {
    // Loose texts count only when no rule gave a positive candidate. They are not checked for
    // duplicates, so two nodes holding "a cat" give that text twice.
    const std::vector<std::string>* positive = !positive_.empty()   ? &positive_.items()
                                               : !fallback_.empty() ? &fallback_
                                                                    : nullptr;
    if (positive != nullptr) {
      record_.positive_prompt = join(*positive, "\n\n");
      // Split from the joined prompt, so tags and prompt agree. With no positive text at all, both
      // fields keep what the record held before.
      record_.tags = split_prompt_tags(*record_.positive_prompt);
    }
    if (!negative_.empty()) record_.negative_prompt = join(negative_.items(), "\n\n");
    // Assigned even when no LoRA was found, so a list already in the record is replaced.
    record_.loras = loras_.take();
  }

  const json::Object& graph_;
  AiMetadata& record_;
  TextResolver texts_;
  const std::vector<std::string_view> negative_targets_;
  const std::vector<std::string_view> positive_targets_;
  CandidateList positive_;
  CandidateList negative_;
  LoraList loras_;
  std::vector<std::string> fallback_;
};

}  // namespace

void parse_comfyui_api_prompt(const json::Object& graph, AiMetadata& record, GraphParseSteps* steps) {
  // The walk lives for this statement only. What it leaves in the record are owned strings, not
  // views of the graph or of the resolver's joins.
  PromptGraphWalk(graph, record).run(steps);
}

std::optional<std::string> resolve_text_input(const json::Value& value, const json::Object& graph,
                                              std::uint32_t depth) {
  // The copy is needed because a joined text belongs to the temporary resolver, which is gone when
  // the statement ends. Each call also starts with an empty memory and a full budget.
  return owned(TextResolver(graph).resolve(value, depth));
}

std::optional<std::int64_t> resolve_seed_input(const json::Value* value, const json::Object& graph,
                                               std::uint32_t depth) {
  // Iterative: each step follows exactly one link, so a loop serves as well as recursion.
  for (; value != nullptr && depth <= kMaxSeedDepth; ++depth) {
    // A number ends the walk whether or not positive_i64 accepts it; no other input is tried after
    // that.
    if (value->is_number()) return positive_i64(*value);
    const json::Value* node = linked_node(*value, graph);
    if (node == nullptr || !node->is_object()) return std::nullopt;
    const json::Object* inputs = node_inputs(*node);
    if (inputs == nullptr) return std::nullopt;
    if (const json::Value* seed = first_present(*inputs, {"seed", "noise_seed"})) {
      // A seed that is itself a link gives no number here and is followed by the next round
      // instead.
      if (const std::optional<std::int64_t> n = positive_i64(*seed)) return n;
    }
    // For a seed linking to a node whose only input is value 42, depth 0 finds no seed and moves
    // on to value, and depth 1 returns 42. Since value comes last, it is not reached when a seed
    // input is present.
    value = first_present(*inputs, {"seed", "noise_seed", "value"});
  }
  return std::nullopt;
}

}  // namespace lorvane::metadata
