// The filter that tells prompt text from widget words, file names, headings and assistant instructions.
#pragma once

#include <string_view>

namespace lorvane::metadata {

// True when the text is not prompt text: empty after trimming, a heading about a system or assistant role,
// a sampler or widget word, a picture or video file name, or the opening of an assistant instruction.
bool is_not_prompt_text(std::string_view text);

}  // namespace lorvane::metadata
