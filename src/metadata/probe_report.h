// The developer's text view of a MediaProbe, as `lorvane-headless probe FILE` prints it.
#pragma once

#include <string>
#include <string_view>

#include "metadata/probe.h"
#include "records/ai_metadata.h"

namespace lorvane {

std::string_view chunk_kind_name(ChunkKind kind);
// Sources 1 to 4 have no names; they print as "source-N".
std::string chunk_source_name(ChunkSource source);

// Bytes as one quoted line: printable text kept (UTF-8 characters whole), quotation marks, back-slashes,
// control characters and invalid bytes escaped; longer input is cut after `limit` bytes with "...".
std::string escaped_preview(std::string_view bytes, std::size_t limit);

// Lines of the form
//   dimensions: 832x1216            (or "dimensions: none")
//   chunk 1: PromptJson from PngText, 20480 bytes: "{\"3\": ..."
//   exif: 1234 bytes: "Exif\x00\x00MM..."   (or "exif: none"), and the same for xmp
// each ending in a line break.
std::string format_probe_report(const MediaProbe& probe);

// The line "metadata: " followed by the record's JSON (null when there is none) and a line break.
std::string format_metadata_line(const std::optional<AiMetadata>& record);

}  // namespace lorvane
