// The SD WebUI parameter text: prompt lines, the negative prompt and the settings line.
#pragma once

#include <string_view>

#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Reads an SD WebUI parameter text into an "sdwebui" record that keeps the whole text as
// raw_parameters_text. Does not judge whether the text is SD WebUI text; never fails.
AiMetadata parse_sdwebui_parameters(std::string_view text);

}  // namespace lorvane::metadata
