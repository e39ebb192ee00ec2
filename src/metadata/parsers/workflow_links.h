// The node and link tables of a ComfyUI UI workflow and the two searches that walk its links upstream to
// the node holding a prompt text.
//
// Thread-safety: a WorkflowGraph belongs to one parse; it views the JSON it was built from, which must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace lorvane::metadata {

// Words looked for in a node's lower-cased type, found once per node when the table is built.
enum class TypeWord : std::uint32_t {
  kSampler = 1u << 0,
  kReferenceToVideo = 1u << 1,
  kTextToVideo = 1u << 2,
  kImageToVideo = 1u << 3,
  kAudioTextEncode = 1u << 4,
  kMusicTextEncode = 1u << 5,
  kPreview = 1u << 6,
  kLoader = 1u << 7,
  kModel = 1u << 8,
  kSave = 1u << 9,
  kCreateVideo = 1u << 10,
  kSuperResolution = 1u << 11,
  kUpscale = 1u << 12,
  kImageScale = 1u << 13,
  kVideoCombine = 1u << 14,
  kPipe = 1u << 15,
};

struct WorkflowLink {
  std::string_view type;  // empty when the sixth element is absent or no string
  std::int64_t source_node = 0;
  std::int64_t source_slot = 0;
  std::int64_t target_node = 0;
  std::int64_t target_slot = 0;
  std::uint32_t index = 0;  // dense number of the id, for marking links already collected
};

// One input socket of a node.
struct WorkflowInput {
  std::string_view name;
  std::string_view lower_name;  // full lower-case form of name
  std::string_view type;
  std::optional<std::int64_t> link;  // the link id when `link` is an integer
  // Which words of the link searches the lower-cased name holds, found once when the table is built: the
  // searches test them on every input of every node they expand.
  std::uint32_t name_words = 0;

  // A link that the searches follow: an integer of at least 1.
  std::optional<std::int64_t> counted_link() const { return link && *link >= 1 ? link : std::nullopt; }
};

struct WorkflowNode {
  std::string_view type;
  std::string_view title;
  std::uint32_t type_words = 0;    // TypeWord bits
  std::uint32_t inputs_begin = 0;  // range in WorkflowGraph::inputs()
  std::uint32_t inputs_end = 0;
  const json::Array* widgets_values = nullptr;
  const json::Object* widgets_values_named = nullptr;
  std::uint32_t index = 0;  // dense number of the id, for visited sets

  bool has(TypeWord word) const { return (type_words & static_cast<std::uint32_t>(word)) != 0; }
};

// The nodes one search has expanded (or the links one node's search collected), by their dense index.
// Clearing is O(1), so a search can start from an empty set cheaply.
class VisitedSet {
 public:
  explicit VisitedSet(std::size_t count = 0) : marks_(count, 0) {}

  // Adds the node; false when it was already there.
  bool insert(const WorkflowNode& node) { return insert(node.index); }
  bool insert(std::uint32_t index);
  void clear();

 private:
  std::vector<std::uint32_t> marks_;
  std::uint32_t generation_ = 1;
};

class WorkflowGraph {
 public:
  // Builds the tables from the workflow's `nodes` values and its `links` list (or nothing).
  WorkflowGraph(const json::Array& nodes, const json::Array* links);
  WorkflowGraph(const WorkflowGraph&) = delete;
  WorkflowGraph& operator=(const WorkflowGraph&) = delete;

  const WorkflowNode* node(std::int64_t id) const;
  const WorkflowLink* link(std::int64_t id) const;
  // Node ids in the order of the `nodes` list; a repeated id stands as often as it was given.
  const std::vector<std::int64_t>& node_order() const { return order_; }
  std::vector<WorkflowInput>::const_iterator inputs_begin(const WorkflowNode& n) const {
    return inputs_.begin() + n.inputs_begin;
  }
  std::vector<WorkflowInput>::const_iterator inputs_end(const WorkflowNode& n) const {
    return inputs_.begin() + n.inputs_end;
  }
  std::uint32_t node_count() const { return next_index_; }

  // The prompt text a node produces or passes on: its text-carrying inputs followed upstream, then its own
  // widgets. Depth limit 20; `visited` is shared by the whole search.
  std::optional<std::string> find_workflow_node_text(std::int64_t node_id, VisitedSet& visited,
                                                     std::uint32_t depth) const;

  // The prompt text arriving through a conditioning link: the source node's text, else its conditioning
  // and pipe inputs followed further upstream. Depth limit 20.
  std::optional<std::string> trace_conditioning(std::int64_t link_id, VisitedSet& visited,
                                                std::uint32_t depth) const;

  // find_workflow_node_text with a new, empty visited set and depth 0. Remembered per node: the answer
  // depends on the tables alone, and conditioning traces ask for the same nodes again and again.
  std::optional<std::string> node_text(std::int64_t node_id) const;

  // The work of all searches on this graph so far: one step per node expanded, per input it has and per
  // link it collects. The searches share a budget of steps worth many walks over the whole graph; past it,
  // a search still reads the widgets of the nodes it reaches but follows no further link. Real workflows
  // stay far below it; without it, S samplers leading into one large subgraph would cost S times that
  // subgraph.
  std::uint64_t link_steps() const { return link_steps_; }
  // How often the searches have read a node's widgets: once per node at most.
  std::uint64_t widget_scans() const { return widget_scans_; }

 private:
  std::unordered_map<std::int64_t, WorkflowLink> links_;
  std::unordered_map<std::int64_t, WorkflowNode> nodes_;
  std::vector<std::int64_t> order_;
  std::vector<WorkflowInput> inputs_;
  std::deque<std::string> lowered_names_;  // lower-cased input names that needed a copy
  std::uint32_t next_index_ = 0;

  // Counts the expansion of a node; false when it would go beyond the budget, and the node's links are
  // then not followed.
  bool may_follow_links(const WorkflowNode& n) const;
  // The prompt text among a node's own widgets (named ones first), remembered per node: a search may reach
  // a node many times, and its widgets may be long.
  std::optional<std::string_view> widget_text(const WorkflowNode& n) const;

  mutable std::vector<std::optional<std::optional<std::string>>> node_text_memo_;
  mutable std::vector<std::optional<std::optional<std::string_view>>> widget_text_memo_;
  mutable VisitedSet scratch_;
  mutable VisitedSet collected_links_;  // the links one level has collected, while it collects them
  mutable std::vector<const WorkflowLink*> link_stack_;  // links collected by the levels of one search
  mutable std::uint64_t link_steps_ = 0;
  mutable std::uint64_t widget_scans_ = 0;
  std::uint64_t link_step_budget_ = 0;
};

}  // namespace lorvane::metadata
