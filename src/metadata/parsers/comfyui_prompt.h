// The ComfyUI API prompt graph: generation settings, prompt texts and LoRAs from the executable nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "metadata/parsers/parse_steps.h"
#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Walks the nodes of a prompt graph (an object of nodes keyed by node id, in key order) and writes what it
// finds into the record. Leaves tool_type and the raw texts alone; never fails. `steps`, when given, gets
// the parse's work added to it.
void parse_comfyui_api_prompt(const json::Object& graph, AiMetadata& record,
                              GraphParseSteps* steps = nullptr);

// The prompt text behind an input value: a literal string, or the text of the node a link points to,
// followed upstream up to a depth of 12.
std::optional<std::string> resolve_text_input(const json::Value& value, const json::Object& graph,
                                              std::uint32_t depth);

// The seed behind an input value: a positive integer, or the seed of the node a link points to, followed
// upstream up to a depth of 10.
std::optional<std::int64_t> resolve_seed_input(const json::Value* value, const json::Object& graph,
                                               std::uint32_t depth);

}  // namespace lorvane::metadata
