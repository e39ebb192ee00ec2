// The two ways the ComfyUI parsers write a record field, and the LoRA list without repeated names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "metadata/parsers/unique_list.h"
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

struct LoraName {
  std::string_view operator()(const LoraInfo& lora) const { return lora.name; }
};

// LoRAs without repeated names, in the order their names first came.
using LoraList = UniqueList<LoraInfo, LoraName>;

// Appends the LoRA unless one of the same name (byte for byte) is there; the first weight stays.
inline void add_lora(LoraList& loras, std::string_view name, float weight) {
  loras.add(name, [&] { return LoraInfo{std::string(name), weight}; });
}

}  // namespace lorvane::metadata
