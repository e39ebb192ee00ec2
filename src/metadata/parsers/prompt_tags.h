// Search tags derived from a prompt text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane::metadata {

// Splits a prompt at line breaks, commas, semicolons and the Japanese separators, strips brackets and white
// space from each piece and keeps the lower-cased pieces of 2 to 40 characters, in order of first
// occurrence, without repeats and without LoRA or speech-bubble references.
std::vector<std::string> split_prompt_tags(std::string_view text);

}  // namespace lorvane::metadata
