// The NovelAI settings object of a picture's comment.
#pragma once

#include "common/json.h"
#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Maps the NovelAI members (prompt, uc, seed, steps, scale, sampler) of any JSON value onto a "novelai"
// record; values of other kinds leave their fields absent. Never fails.
AiMetadata parse_novelai_json(const json::Value& value);

}  // namespace lorvane::metadata
