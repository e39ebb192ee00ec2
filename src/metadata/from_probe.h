// From a media probe to the generation metadata of a file: which found piece counts and which parser reads
// it.
#pragma once

#include <optional>
#include <string_view>

#include "metadata/probe.h"
#include "records/ai_metadata.h"

namespace lorvane {

// Picks the sources of the probe in a fixed order (EXIF and XMP, then the first prompt, workflow,
// parameters and comment chunks, then plain texts) and reads the first that yields a record. Nothing when
// the probe carries no recognised generation metadata. Never fails; keeps no state.
std::optional<AiMetadata> ai_metadata_from_probe(MediaProbe probe);

// A record worth keeping from a guessed source: it has a positive prompt, a model name or a seed.
bool is_usable_ai_metadata(const AiMetadata& record);

// Whether a JSON text cut out of a video or audio file reads as usable ComfyUI metadata; the readers'
// byte scans keep an object only then (a ComfyUiCheck).
bool has_usable_comfyui_metadata(std::string_view json);

// Generation metadata in a text held in memory (an archive entry): SD WebUI parameters by their markers,
// else usable ComfyUI JSON by its keys. Unlike a text file's probe, other JSON is not read as NovelAI.
std::optional<AiMetadata> parse_plain_text_metadata(std::string_view text);

}  // namespace lorvane
