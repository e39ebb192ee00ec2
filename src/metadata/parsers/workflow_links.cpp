// The node and link tables of a ComfyUI UI workflow and the searches that walk its links upstream.
#include "metadata/parsers/workflow_links.h"

#include <array>
#include <utility>

#include "common/text.h"
#include "metadata/parsers/json_values.h"
#include "metadata/parsers/prompt_text_filter.h"
#include "metadata/parsers/text_match.h"

namespace lorvane::metadata {
namespace {

constexpr std::uint32_t kMaxLinkDepth = 20;

struct TypeWordText {
  TypeWord word;
  std::string_view text;
};

constexpr std::array<TypeWordText, 16> kTypeWords = {{
    {TypeWord::kSampler, "sampler"},
    {TypeWord::kReferenceToVideo, "referencetovideo"},
    {TypeWord::kTextToVideo, "texttovideo"},
    {TypeWord::kImageToVideo, "imagetovideo"},
    {TypeWord::kAudioTextEncode, "audiotextencode"},
    {TypeWord::kMusicTextEncode, "musictextencode"},
    {TypeWord::kPreview, "preview"},
    {TypeWord::kLoader, "loader"},
    {TypeWord::kModel, "model"},
    {TypeWord::kSave, "save"},
    {TypeWord::kCreateVideo, "createvideo"},
    {TypeWord::kSuperResolution, "superresolution"},
    {TypeWord::kUpscale, "upscale"},
    {TypeWord::kImageScale, "imagescale"},
    {TypeWord::kVideoCombine, "videocombine"},
    {TypeWord::kPipe, "pipe"},
}};

std::uint32_t type_words_of(std::string_view type) {
  const LowerText lower(type);
  std::uint32_t words = 0;
  for (const TypeWordText& w : kTypeWords) {
    if (contains(lower.view(), w.text)) words |= static_cast<std::uint32_t>(w.word);
  }
  return words;
}

std::string_view string_or_empty(const json::Value* v) {
  return v ? v->as_string().value_or(std::string_view()) : std::string_view();
}

std::int64_t integer_or_zero(const json::Value* v) {
  return v ? integer_i64(*v).value_or(0) : 0;
}

bool is_pass_through(const WorkflowNode& node) {
  return node.has(TypeWord::kSuperResolution) || node.has(TypeWord::kUpscale) ||
         node.has(TypeWord::kImageScale) || node.has(TypeWord::kCreateVideo) ||
         node.has(TypeWord::kVideoCombine) || node.has(TypeWord::kPipe);
}

constexpr std::array<std::string_view, 5> kPassThroughInputs = {"image", "video", "samples", "pipe",
                                                                "positive"};

constexpr std::array<std::string_view, 12> kTextInputKeywords = {
    "prompt", "text_in", "text",     "string", "value",    "user_prompt",
    "input",  "source",  "on_false", "input1", "string_a", "text1"};

// The trimmed text of a named widget, when it is prompt text.
std::optional<std::string> named_widget_text(const json::Object& named) {
  for (std::string_view key : {"prompt", "text", "value", "string"}) {
    const json::Value* v = named.find(key);
    const std::optional<std::string_view> s = v ? v->as_string() : std::nullopt;
    if (!s) continue;
    const std::string_view trimmed = text::trim(*s);
    if (!trimmed.empty() && !is_not_prompt_text(trimmed)) return std::string(trimmed);
  }
  return std::nullopt;
}

// The first widget value that reads as prompt text rather than a file name, format or template.
std::optional<std::string> widget_value_text(const json::Array& widgets) {
  for (const json::Value& v : widgets) {
    const std::optional<std::string_view> s = v.as_string();
    if (!s) continue;
    const std::string_view trimmed = text::trim(*s);
    if (trimmed.empty() || trimmed.ends_with(".safetensors") || trimmed.ends_with(".gguf") ||
        trimmed.ends_with(".ckpt") || trimmed.starts_with("video/") || contains(trimmed, "%date:") ||
        is_not_prompt_text(trimmed)) {
      continue;
    }
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

bool VisitedSet::insert(const WorkflowNode& node) {
  if (node.index >= marks_.size()) marks_.resize(node.index + 1, 0);
  if (marks_[node.index] == generation_) return false;
  marks_[node.index] = generation_;
  return true;
}

void VisitedSet::clear() {
  if (++generation_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    generation_ = 1;
  }
}

WorkflowGraph::WorkflowGraph(const json::Array& nodes, const json::Array* links) {
  if (links != nullptr) {
    links_.reserve(links->size());
    for (const json::Value& entry : *links) {
      const json::Array* parts = entry.as_array();
      if (parts == nullptr || parts->size() < 5) continue;
      const std::int64_t id = integer_or_zero(&(*parts)[0]);
      if (id <= 0) continue;
      links_.insert_or_assign(id, WorkflowLink{string_or_empty(parts->size() > 5 ? &(*parts)[5] : nullptr),
                                               integer_or_zero(&(*parts)[1]), integer_or_zero(&(*parts)[2]),
                                               integer_or_zero(&(*parts)[3]), integer_or_zero(&(*parts)[4])});
    }
  }

  nodes_.reserve(nodes.size());
  order_.reserve(nodes.size());
  for (const json::Value& entry : nodes) {
    const json::Object* object = entry.as_object();
    if (object == nullptr || object->empty()) continue;
    const json::Value* id_value = object->find("id");
    const std::optional<std::int64_t> id = id_value ? integer_i64(*id_value) : std::nullopt;
    if (!id || *id == 0) continue;

    WorkflowNode node;
    node.type = string_or_empty(object->find("type"));
    node.title = string_or_empty(object->find("title"));
    node.type_words = type_words_of(node.type);
    if (const json::Value* w = object->find("widgets_values")) node.widgets_values = w->as_array();
    if (const json::Value* w = object->find("widgets_values_named"))
      node.widgets_values_named = w->as_object();
    node.inputs_begin = static_cast<std::uint32_t>(inputs_.size());
    if (const json::Value* inputs_value = object->find("inputs")) {
      if (const json::Array* inputs = inputs_value->as_array()) {
        for (const json::Value& input_value : *inputs) {
          const json::Object* input = input_value.as_object();
          if (input == nullptr) continue;
          WorkflowInput in;
          in.name = string_or_empty(input->find("name"));
          in.type = string_or_empty(input->find("type"));
          if (const json::Value* link = input->find("link")) in.link = integer_i64(*link);
          const LowerText lower(in.name);
          if (lower.view().data() == in.name.data()) {
            in.lower_name = in.name;
          } else {
            in.lower_name = lowered_names_.emplace_back(lower.view());
          }
          inputs_.push_back(in);
        }
      }
    }
    node.inputs_end = static_cast<std::uint32_t>(inputs_.size());

    auto [it, inserted] = nodes_.try_emplace(*id);
    node.index = inserted ? next_index_++ : it->second.index;
    it->second = node;
    order_.push_back(*id);
  }
  node_text_memo_.resize(next_index_);
  scratch_ = VisitedSet(next_index_);
}

const WorkflowNode* WorkflowGraph::node(std::int64_t id) const {
  const auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

const WorkflowLink* WorkflowGraph::link(std::int64_t id) const {
  const auto it = links_.find(id);
  return it == links_.end() ? nullptr : &it->second;
}

std::optional<std::string> WorkflowGraph::find_workflow_node_text(std::int64_t node_id, VisitedSet& visited,
                                                                  std::uint32_t depth) const {
  if (depth > kMaxLinkDepth) return std::nullopt;
  const WorkflowNode* n = node(node_id);
  // An id outside the table is never expanded, so leaving it out of the visited set changes nothing.
  if (n == nullptr || !visited.insert(*n)) return std::nullopt;
  const auto begin = inputs_begin(*n);
  const auto end = inputs_end(*n);

  if (is_pass_through(*n)) {
    for (auto in = begin; in != end; ++in) {
      const std::optional<std::int64_t> link_id = in->counted_link();
      if (!link_id || !contains_any(in->lower_name, kPassThroughInputs)) continue;
      if (const WorkflowLink* l = link(*link_id)) {
        if (std::optional<std::string> text = find_workflow_node_text(l->source_node, visited, depth + 1)) {
          return text;
        }
      }
    }
  }

  // The ids collected at this level sit at the end of one stack shared by the whole search, so that the
  // recursion allocates nothing; they are read by index because deeper levels may grow the stack.
  const std::size_t base = link_stack_.size();
  const auto collect = [&](std::int64_t id) {
    for (std::size_t i = base; i < link_stack_.size(); ++i) {
      if (link_stack_[i] == id) return;
    }
    link_stack_.push_back(id);
  };
  for (std::string_view keyword : kTextInputKeywords) {
    for (auto in = begin; in != end; ++in) {
      const std::optional<std::int64_t> link_id = in->counted_link();
      if (link_id && contains(in->lower_name, keyword)) collect(*link_id);
    }
  }
  if (link_stack_.size() == base) {
    for (auto in = begin; in != end; ++in) {
      const std::optional<std::int64_t> link_id = in->counted_link();
      if (link_id && (in->type == "*" || in->type == "STRING")) collect(*link_id);
    }
  }
  for (std::size_t i = base; i < link_stack_.size(); ++i) {
    if (const WorkflowLink* l = link(link_stack_[i])) {
      if (std::optional<std::string> text = find_workflow_node_text(l->source_node, visited, depth + 1)) {
        link_stack_.resize(base);
        return text;
      }
    }
  }
  link_stack_.resize(base);

  if (n->widgets_values_named != nullptr) {
    if (std::optional<std::string> text = named_widget_text(*n->widgets_values_named)) return text;
  }
  if (n->widgets_values != nullptr) return widget_value_text(*n->widgets_values);
  return std::nullopt;
}

std::optional<std::string> WorkflowGraph::trace_conditioning(std::int64_t link_id, VisitedSet& visited,
                                                             std::uint32_t depth) const {
  if (link_id <= 0 || depth > kMaxLinkDepth) return std::nullopt;
  const WorkflowLink* l = link(link_id);
  if (l == nullptr) return std::nullopt;
  const WorkflowNode* source = node(l->source_node);
  if (source == nullptr) return std::nullopt;
  if (std::optional<std::string> text = node_text(l->source_node)) return text;
  if (!visited.insert(*source)) return std::nullopt;

  for (auto in = inputs_begin(*source); in != inputs_end(*source); ++in) {
    const std::optional<std::int64_t> next = in->counted_link();
    if (!next) continue;
    const bool carries_conditioning = in->type == "CONDITIONING" || in->type == "BASIC_PIPE" ||
                                      in->type == "PIPE_LINE" || contains(in->lower_name, "conditioning") ||
                                      contains(in->lower_name, "pipe") || in->lower_name == "positive";
    if (!carries_conditioning) continue;
    if (std::optional<std::string> text = trace_conditioning(*next, visited, depth + 1)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> WorkflowGraph::node_text(std::int64_t node_id) const {
  const WorkflowNode* n = node(node_id);
  if (n == nullptr) return std::nullopt;
  std::optional<std::optional<std::string>>& memo = node_text_memo_[n->index];
  if (!memo) {
    scratch_.clear();
    memo = find_workflow_node_text(node_id, scratch_, 0);
  }
  return *memo;
}

}  // namespace lorvane::metadata
