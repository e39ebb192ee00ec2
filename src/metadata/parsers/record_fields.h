// The two ways the ComfyUI parsers write a record field, and the LoRA list without repeated names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Set: a found value overwrites, so the last node that has one wins.
template <typename T>
void set_field(std::optional<T>& field, std::optional<T> value) {
  if (value) field = std::move(value);
}

// Fill: a found value is written only while the field is absent, so the first node that has one wins.
template <typename T>
void fill_field(std::optional<T>& field, std::optional<T> value) {
  if (!field && value) field = std::move(value);
}

// Appends the LoRA unless one of the same name (byte for byte) is there; the first weight stays.
inline void add_lora(std::vector<LoraInfo>& loras, std::string_view name, float weight) {
  for (const LoraInfo& existing : loras) {
    if (existing.name == name) return;
  }
  loras.push_back(LoraInfo{std::string(name), weight});
}

}  // namespace lorvane::metadata
