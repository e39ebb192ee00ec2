// The ComfyUI UI workflow: settings from node widgets, LoRAs, and the prompts traced from the samplers.
#pragma once

#include "common/json.h"
#include "metadata/parsers/parse_steps.h"
#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Reads a workflow's `nodes` values and its `links` list (or nothing) into the record: settings only where
// the record has none yet, the LoRA list always replaced, the prompts and tags when a text is found.
// Leaves tool_type and the raw texts alone; never fails. `steps`, when given, gets the parse's work added
// to it.
void parse_comfyui_workflow(const json::Array& nodes, const json::Array* links, AiMetadata& record,
                            GraphParseSteps* steps = nullptr);

}  // namespace lorvane::metadata
