// The entry point for ComfyUI JSON: prompt graphs, UI workflows and wrappers holding either or both.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Reads any text as ComfyUI JSON (repairing NaN and Infinity tokens when the first reading fails) and
// hands it to the prompt-graph or workflow parser by its shape. Always a "comfyui" record, empty when
// nothing was found; never sets the raw texts.
AiMetadata parse_comfyui_json(std::string_view text);

// The shape dispatch of parse_comfyui_json for a text already read as JSON.
AiMetadata parse_comfyui_value(const json::Value& value);

// parse_comfyui_json for a text whose first reading as JSON has failed: only the repaired reading is left.
AiMetadata parse_comfyui_json_after_failed_read(std::string_view text);

// The text with each NaN, Infinity, +Infinity and -Infinity token that stands where a value starts
// replaced by null; everything else, strings included, is copied unchanged.
std::string repair_number_tokens(std::string_view text);

}  // namespace lorvane::metadata
