// The node and link tables of a ComfyUI UI workflow and the searches that walk its links upstream.
#include "metadata/parsers/workflow_links.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"
#include "metadata/parsers/json_values.h"
#include "metadata/parsers/prompt_text_filter.h"
#include "metadata/parsers/text_match.h"

namespace lorvane::metadata {
namespace {

// Turns a workflow's nodes and links into lookup tables once, then finds the prompt text that
// reaches a node or a conditioning link by walking from inputs to their source nodes. The
// constructor reduces node types and input names to bit masks, so the searches need no substring
// tests on them. A conditioning trace asks for each source node's text through a per-node memo,
// which runs the recursive text search on first use. The const searches write to shared memos,
// marks, a link stack and a step count, so two must not run at once on one graph.
constexpr std::uint32_t kMaxLinkDepth = 20;

// The searches of one workflow may take this many walks over the whole graph (its nodes and inputs), and
// at least the floor, before they stop following links.
constexpr std::uint64_t kLinkStepSweeps = 16;
// The floor is 65536 steps and governs until nodes and inputs together pass 4096: 1000 nodes with
// 2000 inputs give 16 * 3000 = 48000, so the floor is used.
constexpr std::uint64_t kLinkStepFloor = std::uint64_t{1} << 16;

struct TypeWordText {
  TypeWord word;
  std::string_view text;
};

// Matched as substrings of the lower-cased type, so the texts must be lower-case and one type may
// set several bits: "UpscaleModelLoader" sets kUpscale, kModel and kLoader.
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

// An absent value and one that is no string both come out empty, so callers need not tell them
// apart.
std::string_view string_or_empty(const json::Value* v) {
  return v ? v->as_string().value_or(std::string_view()) : std::string_view();
}

std::int64_t integer_or_zero(const json::Value* v) {
  return v ? integer_i64(*v).value_or(0) : 0;
}

// For these nodes the text search tries the media, pipe and positive inputs before the text
// keywords.
bool is_pass_through(const WorkflowNode& node) {
  return node.has(TypeWord::kSuperResolution) || node.has(TypeWord::kUpscale) ||
         node.has(TypeWord::kImageScale) || node.has(TypeWord::kCreateVideo) ||
         node.has(TypeWord::kVideoCombine) || node.has(TypeWord::kPipe);
}

// The words the searches look for in input names. The first twelve are the keywords of the text inputs,
// in the order their links are followed.
constexpr std::array<std::string_view, 18> kNameWords = {
    "prompt", "text_in",  "text",  "string", "value", "user_prompt", "input", "source",       "on_false",
    "input1", "string_a", "text1", "image",  "video", "samples",     "pipe",  "conditioning", "positive"};
// Bounds the keyword loop of the text search; a text keyword added to kNameWords must go before
// "image" and raise this count.
constexpr std::size_t kTextKeywordCount = 12;

// A word missing from kNameWords gives 0, so a misspelt one would silently drop out of the masks
// below.
constexpr std::uint32_t word_bit(std::string_view word) {
  for (std::size_t i = 0; i < kNameWords.size(); ++i) {
    if (kNameWords[i] == word) return 1u << i;
  }
  return 0;
}
// The whole name is "positive", not merely containing it.
constexpr std::uint32_t kNamedPositive = 1u << kNameWords.size();

// "positive" counts here wherever the name contains it, so "positive_prompt" qualifies; the
// conditioning mask below wants the whole name.
constexpr std::uint32_t kPassThroughInputs =
    word_bit("image") | word_bit("video") | word_bit("samples") | word_bit("pipe") | word_bit("positive");
constexpr std::uint32_t kConditioningInputs = word_bit("conditioning") | word_bit("pipe") | kNamedPositive;

// Expects a lower-cased name. Overlapping words each set their bit: "user_prompt" holds "prompt"
// (bit 0) and "user_prompt" (bit 5), giving 33.
std::uint32_t name_words_of(std::string_view lower_name) {
  std::uint32_t words = 0;
  for (std::size_t i = 0; i < kNameWords.size(); ++i) {
    if (contains(lower_name, kNameWords[i])) words |= 1u << i;
  }
  if (lower_name == "positive") words |= kNamedPositive;
  return words;
}

// The trimmed text of a named widget, when it is prompt text.
std::optional<std::string_view> named_widget_text(const json::Object& named) {
  // The order of the keys is their priority; an empty or rejected value passes the turn to the
  // next key.
  for (std::string_view key : {"prompt", "text", "value", "string"}) {
    const json::Value* v = named.find(key);
    const std::optional<std::string_view> s = v ? v->as_string() : std::nullopt;
    if (!s) continue;
    const std::string_view trimmed = text::trim(*s);
    if (!trimmed.empty() && !is_not_prompt_text(trimmed)) return trimmed;
  }
  return std::nullopt;
}

// The first widget value that reads as prompt text rather than a file name, format or template.
std::optional<std::string_view> widget_value_text(const json::Array& widgets) {
  for (const json::Value& v : widgets) {
    const std::optional<std::string_view> s = v.as_string();
    if (!s) continue;
    const std::string_view trimmed = text::trim(*s);
    // The suffix and prefix tests are case-sensitive and run on the trimmed text, so surrounding
    // blanks do not hide a file name.
    if (trimmed.empty() || trimmed.ends_with(".safetensors") || trimmed.ends_with(".gguf") ||
        trimmed.ends_with(".ckpt") || trimmed.starts_with("video/") || contains(trimmed, "%date:") ||
        is_not_prompt_text(trimmed)) {
      continue;
    }
    return trimmed;
  }
  return std::nullopt;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// An index is in the set when its mark equals the current generation. New marks start at 0, which
// is never a current generation, so growing the vector adds no members.
bool VisitedSet::insert(std::uint32_t index) {
  if (index >= marks_.size()) marks_.resize(index + 1, 0);
  if (marks_[index] == generation_) return false;
  marks_[index] = generation_;
  return true;
}

void VisitedSet::clear() {
  // Raising the generation makes all older marks stale at once. When the 32-bit counter wraps to
  // 0, the marks are really wiped; otherwise marks from long ago would match again.
  if (++generation_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    generation_ = 1;
  }
}

// Malformed entries are skipped, not reported. For a repeated link or node id the last entry wins
// but keeps the first one's dense index, so indices stay below the number of distinct ids.
WorkflowGraph::WorkflowGraph(const json::Array& nodes, const json::Array* links) {
  if (links != nullptr) {
    links_.reserve(links->size());
    for (const json::Value& entry : *links) {
      const json::Array* parts = entry.as_array();
      // An entry reads id, source node, source slot, target node, target slot and an optional
      // type: [7, 3, 0, 5, 1, "STRING"] is link 7 from node 3 to node 5.
      if (parts == nullptr || parts->size() < 5) continue;
      const std::int64_t id = integer_or_zero(&(*parts)[0]);
      if (id <= 0) continue;
      auto [it, inserted] = links_.try_emplace(id);
      // try_emplace has already grown the map, hence the minus one. The old index must be read
      // before the assignment below replaces the whole link.
      const std::uint32_t index = inserted ? static_cast<std::uint32_t>(links_.size() - 1) : it->second.index;
      it->second = WorkflowLink{string_or_empty(parts->size() > 5 ? &(*parts)[5] : nullptr),
                                integer_or_zero(&(*parts)[1]),
                                integer_or_zero(&(*parts)[2]),
                                integer_or_zero(&(*parts)[3]),
                                integer_or_zero(&(*parts)[4]),
                                index};
    }
  }

  nodes_.reserve(nodes.size());
  order_.reserve(nodes.size());
  for (const json::Value& entry : nodes) {
    const json::Object* object = entry.as_object();
    if (object == nullptr || object->empty()) continue;
    const json::Value* id_value = object->find("id");
    const std::optional<std::int64_t> id = id_value ? integer_i64(*id_value) : std::nullopt;
    // Zero is refused as a node id, while negative ids are kept; link ids must be positive.
    if (!id || *id == 0) continue;

    WorkflowNode node;
    node.type = string_or_empty(object->find("type"));
    node.title = string_or_empty(object->find("title"));
    node.type_words = type_words_of(node.type);
    if (const json::Value* w = object->find("widgets_values")) node.widgets_values = w->as_array();
    if (const json::Value* w = object->find("widgets_values_named"))
      node.widgets_values_named = w->as_object();
    // A node's inputs lie side by side in inputs_. The range is kept as positions because the
    // vector may reallocate while later nodes are added.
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
          // Equal data pointers mean the name was already lower-case and LowerText made no copy.
          // Otherwise the text lives in `lower`, which dies with this iteration, so it is copied
          // into the deque, whose elements stay put as more are appended.
          if (lower.view().data() == in.name.data()) {
            in.lower_name = in.name;
          } else {
            in.lower_name = lowered_names_.emplace_back(lower.view());
          }
          in.name_words = name_words_of(in.lower_name);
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
  // Memos and marks are addressed by dense index, so they can be sized only now that all ids are
  // numbered.
  node_text_memo_.resize(next_index_);
  widget_text_memo_.resize(next_index_);
  scratch_ = VisitedSet(next_index_);
  collected_links_ = VisitedSet(links_.size());
  link_step_budget_ = std::max(kLinkStepFloor, kLinkStepSweeps * (order_.size() + inputs_.size()));
}

const WorkflowNode* WorkflowGraph::node(std::int64_t id) const {
  const auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

const WorkflowLink* WorkflowGraph::link(std::int64_t id) const {
  const auto it = links_.find(id);
  return it == links_.end() ? nullptr : &it->second;
}

// Charges one step plus one per input. With a budget of 65536 and 65530 steps used, a node with 9
// inputs (cost 10) is refused and charged 1; one with 2 inputs (cost 3) still fits afterwards.
bool WorkflowGraph::may_follow_links(const WorkflowNode& n) const {
  const std::uint64_t cost = 1 + (n.inputs_end - n.inputs_begin);
  if (link_steps_ + cost > link_step_budget_) {
    ++link_steps_;  // the node alone, without its links
    return false;
  }
  link_steps_ += cost;
  return true;
}

std::optional<std::string_view> WorkflowGraph::widget_text(const WorkflowNode& n) const {
  // The outer optional says whether the widgets were scanned, the inner one whether they held
  // text, so a fruitless scan is not repeated either.
  std::optional<std::optional<std::string_view>>& memo = widget_text_memo_[n.index];
  if (!memo) {
    ++widget_scans_;
    std::optional<std::string_view> text;
    if (n.widgets_values_named != nullptr) text = named_widget_text(*n.widgets_values_named);
    if (!text && n.widgets_values != nullptr) text = widget_value_text(*n.widgets_values);
    memo = text;
  }
  return *memo;
}

// Depth-first search in which upstream text beats the node's own widgets, since a linked input
// replaces what was typed there. The visited set ends cycles: a node met again in the same search
// gives nothing.
std::optional<std::string> WorkflowGraph::find_workflow_node_text(std::int64_t node_id, VisitedSet& visited,
                                                                  std::uint32_t depth) const {
  // The start has depth 0, so nodes at depths 0 to 20 are expanded, 21 levels in all.
  if (depth > kMaxLinkDepth) return std::nullopt;
  const WorkflowNode* n = node(node_id);
  // An id outside the table is never expanded, so leaving it out of the visited set changes nothing.
  if (n == nullptr || !visited.insert(*n)) return std::nullopt;
  if (!may_follow_links(*n)) return owned(widget_text(*n));
  const auto begin = inputs_begin(*n);
  const auto end = inputs_end(*n);

  // If none of these inputs leads to text, the node is still searched by keyword like any other.
  if (is_pass_through(*n)) {
    for (auto in = begin; in != end; ++in) {
      const std::optional<std::int64_t> link_id = in->counted_link();
      if (!link_id || (in->name_words & kPassThroughInputs) == 0) continue;
      if (const WorkflowLink* l = link(*link_id)) {
        if (std::optional<std::string> text = find_workflow_node_text(l->source_node, visited, depth + 1)) {
          return text;
        }
      }
    }
  }

  // The links collected at this level sit at the end of one stack shared by the whole search, so that the
  // recursion allocates nothing; they are read by index because deeper levels may grow the stack. A link
  // id outside the table is never followed, so only whether one was collected matters.
  const std::size_t base = link_stack_.size();
  bool collected = false;
  // Must come after the pass-through recursion, because deeper levels use this same set. For the
  // same reason collecting is finished before the loop below recurses.
  collected_links_.clear();
  const auto collect = [&](std::int64_t id) {
    collected = true;
    ++link_steps_;  // one mark looked at: a node with many linked inputs must not cost their square
    const WorkflowLink* l = link(id);
    if (l != nullptr && collected_links_.insert(l->index)) link_stack_.push_back(l);
  };
  // Keywords form the outer loop, so their order outranks that of the inputs: with inputs "text"
  // and then "prompt", the link of "prompt" is followed first.
  for (std::size_t keyword = 0; keyword < kTextKeywordCount; ++keyword) {
    const std::uint32_t bit = 1u << keyword;
    for (auto in = begin; in != end; ++in) {
      const std::optional<std::int64_t> link_id = in->counted_link();
      if (link_id && (in->name_words & bit) != 0) collect(*link_id);
    }
  }
  // Only a node without any linked keyword input falls back to the socket type. A keyword link
  // whose id is not in the table also blocks this fallback.
  if (!collected) {
    for (auto in = begin; in != end; ++in) {
      const std::optional<std::int64_t> link_id = in->counted_link();
      if (link_id && (in->type == "*" || in->type == "STRING")) collect(*link_id);
    }
  }
  // Deeper levels cut the stack back to where they found it, so after a fruitless call its size is
  // again the end of this level's links.
  for (std::size_t i = base; i < link_stack_.size(); ++i) {
    if (std::optional<std::string> text =
            find_workflow_node_text(link_stack_[i]->source_node, visited, depth + 1)) {
      link_stack_.resize(base);
      return text;
    }
  }
  // Without this cut the caller's loop would run on into this level's links.
  link_stack_.resize(base);
  return owned(widget_text(*n));
}

// Tries the source node's own text search first and climbs through its conditioning inputs only
// when that finds nothing. `visited` covers this climb alone; the text searches use a separate
// set.
std::optional<std::string> WorkflowGraph::trace_conditioning(std::int64_t link_id, VisitedSet& visited,
                                                             std::uint32_t depth) const {
  if (link_id <= 0 || depth > kMaxLinkDepth) return std::nullopt;
  const WorkflowLink* l = link(link_id);
  if (l == nullptr) return std::nullopt;
  const WorkflowNode* source = node(l->source_node);
  if (source == nullptr) return std::nullopt;
  if (std::optional<std::string> text = node_text(l->source_node)) return text;
  // Marking comes before charging, so a source already expanded in this trace costs no further
  // steps.
  if (!visited.insert(*source) || !may_follow_links(*source)) return std::nullopt;

  for (auto in = inputs_begin(*source); in != inputs_end(*source); ++in) {
    const std::optional<std::int64_t> next = in->counted_link();
    if (!next) continue;
    // Socket types are compared exactly; the name bits also admit inputs with other types, such as
    // one named "positive".
    const bool carries_conditioning = in->type == "CONDITIONING" || in->type == "BASIC_PIPE" ||
                                      in->type == "PIPE_LINE" || (in->name_words & kConditioningInputs) != 0;
    if (!carries_conditioning) continue;
    if (std::optional<std::string> text = trace_conditioning(*next, visited, depth + 1)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> WorkflowGraph::node_text(std::int64_t node_id) const {
  const WorkflowNode* n = node(node_id);
  if (n == nullptr) return std::nullopt;
  // The reference stays valid during the search, which neither resizes this vector nor calls
  // node_text; that also lets one scratch set serve all calls. An empty answer is remembered too.
  std::optional<std::optional<std::string>>& memo = node_text_memo_[n->index];
  if (!memo) {
    scratch_.clear();
    memo = find_workflow_node_text(node_id, scratch_, 0);
  }
  return *memo;
}

}  // namespace lorvane::metadata
