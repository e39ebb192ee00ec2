// Generation metadata found in the raw text of EXIF blocks and XMP packets.
#pragma once

#include <optional>
#include <string_view>

#include "metadata/parsers/patterns.h"
#include "records/ai_metadata.h"

namespace lorvane::metadata {

// Searches the EXIF bytes (read as text) for a ComfyUI prompt or workflow object, SD WebUI parameter text
// or a UTF-16 user comment, then the XMP bytes for a prompt object. Nothing when neither holds any.
std::optional<AiMetadata> parse_exif_xmp_text(std::optional<std::string_view> exif,
                                              std::optional<std::string_view> xmp);

// The balanced JSON object that opens with the brace ending the first match of the key pattern, braces
// inside strings and escaped quotation marks passed over; nothing when there is no match or the object is
// not closed. The object is not validated.
std::optional<std::string_view> find_json_after_key(std::string_view text, const KeyBracePattern& key);

}  // namespace lorvane::metadata
