// The ComfyUI UI workflow: settings from node widgets, LoRAs, and the prompts traced from the samplers.
#include "metadata/parsers/comfyui_workflow.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "metadata/parsers/json_values.h"
#include "metadata/parsers/prompt_tags.h"
#include "metadata/parsers/record_fields.h"
#include "metadata/parsers/text_match.h"
#include "metadata/parsers/workflow_links.h"

namespace lorvane::metadata {
namespace {

// Fills a record from a node graph in two walks over the same node order. The first reads each
// node's widgets for settings and LoRAs, where an earlier node's value keeps its place against
// later ones. The second visits sampler-like nodes and follows their input links to the prompt
// texts, stopping at the first positive prompt. If none turns up, known text nodes are tried, then
// whatever feeds an output node. The graph object and one visited set are shared by all these
// searches.
const json::Value* widget(const json::Array& widgets, std::size_t position) {
  return position < widgets.size() ? &widgets[position] : nullptr;
}

// Each field is guarded by its own check, so a value that fails to convert leaves the field empty
// and a later node can still supply it. Where two keys are listed, the lookup asks for the first
// one first, as with noise_seed before seed.
void read_named_widgets(const json::Object& named, AiMetadata& record) {
  if (!record.seed) {
    if (const json::Value* v = first_present(named, {"noise_seed", "seed"})) record.seed = positive_i64(*v);
  }
  if (!record.steps) {
    if (const json::Value* v = named.find("steps")) {
      const std::optional<std::uint64_t> n = v->is_u64() ? v->as_u64() : std::nullopt;
      // Zero counts as no value, so the field stays open for another node.
      if (n && *n != 0) record.steps = static_cast<std::uint32_t>(*n);
    }
  }
  if (!record.cfg_scale) {
    if (const json::Value* v = first_present(named, {"cfg", "cfg_scale"})) record.cfg_scale = number_f32(*v);
  }
  if (!record.sampler) record.sampler = string_copy(first_present(named, {"sampler_name", "sampler"}));
  if (!record.model_name) record.model_name = string_copy(first_present(named, {"unet_name", "ckpt_name"}));
}

void read_positional_widgets(const WorkflowNode& node, const json::Array& widgets, AiMetadata& record,
                             LoraList& loras) {
  const std::string_view type = node.type;
  if (type == "KSampler" || type == "KSamplerAdvanced") {
    if (const json::Value* v = widget(widgets, 0)) fill_field(record.seed, positive_i64(*v));
    if (const json::Value* v = widget(widgets, 2)) fill_field(record.steps, low_u32(*v));
    if (const json::Value* v = widget(widgets, 3)) fill_field(record.cfg_scale, number_f32(*v));
    fill_field(record.sampler, string_copy(widget(widgets, 4)));
  } else if (type == "UNETLoader" || type == "CheckpointLoaderSimple") {
    fill_field(record.model_name, string_copy(widget(widgets, 0)));
  } else if (type == "LoraLoader" || type == "LoraLoader|pysssss" || type == "LoraLoaderModelOnly") {
    const json::Value* name_value = widget(widgets, 0);
    std::optional<std::string_view> name = name_value ? name_value->as_string() : std::nullopt;
    // The name widget may be an object instead of a plain string, in which case the name sits
    // under its "content" key.
    if (!name && name_value != nullptr) {
      if (const json::Value* content = name_value->find("content")) name = content->as_string();
    }
    // A weight without a name is useless, so the node adds no LoRA.
    if (!name) return;
    const json::Value* weight_value = widget(widgets, 1);
    // A missing or non-numeric weight counts as full strength: widgets ["a.safetensors", 0.8] give
    // 0.8, while ["a.safetensors"] alone gives 1.0.
    const float weight = (weight_value ? number_f32(*weight_value) : std::nullopt).value_or(1.0f);
    add_lora(loras, *name, weight);
  }
}

// A model file name among a loader's widgets: a checkpoint, UNet or GGUF file that is no VAE, LoRA or
// tiny autoencoder.
void read_model_file_name(const WorkflowNode& node, const json::Array& widgets, AiMetadata& record) {
  if (record.model_name || node.has(TypeWord::kPreview)) return;
  if (!node.has(TypeWord::kLoader) && !node.has(TypeWord::kModel)) return;
  for (const json::Value& v : widgets) {
    const std::optional<std::string_view> s = v.as_string();
    // The ending is compared in the original case; only the exclusions below use the lowered text.
    if (!s || !(s->ends_with(".safetensors") || s->ends_with(".ckpt") || s->ends_with(".gguf"))) continue;
    const LowerText lower(*s);
    // The two words match anywhere in the value, folder part included, but "tae" only at its
    // start, so "taesd.safetensors" is passed over and the next widget is tried.
    if (contains(lower.view(), "vae") || contains(lower.view(), "lora") || lower.view().starts_with("tae")) {
      continue;
    }
    record.model_name = std::string(*s);
    return;
  }
}

// Decides where the prompt search starts. Besides real samplers it accepts video and audio nodes
// that take the prompt themselves, and any node with a named "prompt" widget.
bool is_sampler_node(const WorkflowNode& node) {
  return node.has(TypeWord::kSampler) || node.has(TypeWord::kReferenceToVideo) ||
         node.has(TypeWord::kTextToVideo) || node.has(TypeWord::kImageToVideo) ||
         node.has(TypeWord::kAudioTextEncode) || node.has(TypeWord::kMusicTextEncode) ||
         (node.widgets_values_named != nullptr && node.widgets_values_named->contains("prompt"));
}

// Carried from one sampler to the next, so a negative found at an earlier sampler survives while
// the search for a positive goes on.
struct PromptTexts {
  std::optional<std::string> positive;
  std::optional<std::string> negative;
};

// The prompts of one sampler node, searched through its inputs; the negative only while none is known.
void search_sampler(const WorkflowGraph& graph, std::int64_t sampler_id, const WorkflowNode& sampler,
                    VisitedSet& visited, PromptTexts& found) {
  const auto begin = graph.inputs_begin(sampler);
  const auto end = graph.inputs_end(sampler);
  // First attempt: inputs named like a prompt. A linked input asks only the node directly behind
  // the link for its text; an unlinked one takes the text from the sampler node itself.
  for (auto in = begin; in != end && !found.positive; ++in) {
    const std::string_view n = in->lower_name;
    if (!contains(n, "prompt") && n != "caption" && n != "positive") continue;
    if (in->link) {
      if (const WorkflowLink* l = graph.link(*in->link)) found.positive = graph.node_text(l->source_node);
    } else {
      found.positive = graph.node_text(sampler_id);
    }
  }
  // Second attempt, reached only without a direct text: follow conditioning or pipe inputs
  // upstream. A "positive" input whose source node held no text of its own gets its full trace
  // here.
  for (auto in = begin; in != end && !found.positive; ++in) {
    const std::string_view n = in->lower_name;
    const bool carries_positive =
        n == "conditioning" || n == "positive" || contains(n, "pipe") || in->type == "BASIC_PIPE";
    if (!carries_positive || contains(n, "negative") || !in->link) continue;
    // Each trace needs an empty set, or nodes marked by the previous trace would count as already
    // seen and cut this one short.
    visited.clear();
    found.positive = graph.trace_conditioning(*in->link, visited, 0);
  }
  for (auto in = begin; in != end && !found.negative; ++in) {
    const std::string_view n = in->lower_name;
    if ((!contains(n, "negative") && n != "neg") || !in->link) continue;
    visited.clear();
    found.negative = graph.trace_conditioning(*in->link, visited, 0);
  }
}

constexpr std::array<std::string_view, 7> kTextNodeTypes = {"Text",
                                                            "CLIPTextEncode",
                                                            "TextInputBasic",
                                                            "PrimitiveString",
                                                            "ShowText|pysssss",
                                                            "CLIPTextEncodeSDXL",
                                                            "PrimitiveStringMultiline"};

// Takes the first text in node order from a node whose type is in the table exactly. Nodes titled
// as negative are skipped so that their text isn't recorded as the positive prompt.
std::optional<std::string> text_node_fallback(const WorkflowGraph& graph) {
  for (std::int64_t id : graph.node_order()) {
    const WorkflowNode* node = graph.node(id);
    const LowerText title(node->title);
    if (contains(title.view(), "negative") || contains(node->title, "ネガティブ")) continue;
    bool is_text_node = false;
    for (std::string_view type : kTextNodeTypes) is_text_node = is_text_node || node->type == type;
    if (!is_text_node) continue;
    if (std::optional<std::string> text = graph.node_text(id)) return text;
  }
  return std::nullopt;
}

// Last resort: looks one link back from save, preview and video-creating nodes for a node that
// holds text. Input names match by part, so "images" counts as "image".
std::optional<std::string> output_node_fallback(const WorkflowGraph& graph) {
  static constexpr std::array<std::string_view, 3> kMediaInputs = {"video", "image", "samples"};
  for (std::int64_t id : graph.node_order()) {
    const WorkflowNode* node = graph.node(id);
    if (!node->has(TypeWord::kSave) && !node->has(TypeWord::kCreateVideo) && !node->has(TypeWord::kPreview)) {
      continue;
    }
    for (auto in = graph.inputs_begin(*node); in != graph.inputs_end(*node); ++in) {
      if (!in->link || !contains_any(in->lower_name, kMediaInputs)) continue;
      if (const WorkflowLink* l = graph.link(*in->link)) {
        if (std::optional<std::string> text = graph.node_text(l->source_node)) return text;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void parse_comfyui_workflow(const json::Array& nodes, const json::Array* links, AiMetadata& record,
                            GraphParseSteps* steps) {
  const WorkflowGraph graph(nodes, links);

  LoraList loras;
  for (std::int64_t id : graph.node_order()) {
    const WorkflowNode* node = graph.node(id);
    // Named widgets go first, so within one node they win over values read by position. The
    // file-name guess comes last, after the known loader types have had their chance.
    if (node->widgets_values_named != nullptr) read_named_widgets(*node->widgets_values_named, record);
    if (node->widgets_values != nullptr) {
      read_positional_widgets(*node, *node->widgets_values, record, loras);
      read_model_file_name(*node, *node->widgets_values, record);
    }
  }
  // The count is read before take() gives the list away.
  if (steps != nullptr) steps->lora_comparisons += loras.key_comparisons();
  // Assigned even when no LoRA was found, so entries the record held before are dropped.
  record.loras = loras.take();

  PromptTexts found;
  VisitedSet visited(graph.node_count());
  for (std::int64_t id : graph.node_order()) {
    const WorkflowNode* node = graph.node(id);
    if (!is_sampler_node(*node)) continue;
    search_sampler(graph, id, *node, visited, found);
    if (found.positive) break;
  }
  if (!found.positive) found.positive = text_node_fallback(graph);
  if (!found.positive) found.positive = output_node_fallback(graph);
  // Read only after both fallbacks, since they query the graph too and their work belongs in the
  // totals.
  if (steps != nullptr) {
    steps->link_steps += graph.link_steps();
    steps->widget_scans += graph.widget_scans();
  }

  if (found.positive) {
    // The tags must be split before the text is moved into the record. With no positive text
    // found, the record keeps the prompt and tags it already had.
    record.tags = split_prompt_tags(*found.positive);
    record.positive_prompt = std::move(found.positive);
  }
  if (found.negative) record.negative_prompt = std::move(found.negative);
}

}  // namespace lorvane::metadata
