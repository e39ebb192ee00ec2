// Work counters of one ComfyUI graph parse, so that tests can bound the work a hostile graph causes by
// counting it rather than timing it.
#pragma once

#include <cstdint>

namespace lorvane::metadata {

struct GraphParseSteps {
  std::uint64_t lora_comparisons = 0;    // LoRA names compared with the names already taken
  std::uint64_t prompt_comparisons = 0;  // candidate prompt texts compared with the texts already taken
  std::uint64_t link_steps = 0;          // workflow link searches: nodes expanded, inputs looked at
  std::uint64_t widget_scans = 0;        // workflow link searches: nodes whose widgets were read
};

}  // namespace lorvane::metadata
