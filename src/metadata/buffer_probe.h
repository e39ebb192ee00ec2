// Generation metadata and pixel size of archive entries held in memory: the buffer readers' findings read
// by the generation-metadata parsers.
#pragma once

#include <optional>
#include <string_view>

#include "metadata/probe.h"
#include "records/ai_metadata.h"

namespace lorvane {

// What an entry yields: its generation metadata (none when it carries nothing recognised) and its size.
struct BufferMetadata {
  std::optional<AiMetadata> metadata;
  MediaDimensions dimensions;

  friend bool operator==(const BufferMetadata&, const BufferMetadata&) = default;
};

// By the extension the caller gives (one leading '.' dropped, any letter case), with no sniffing: png,
// jpg/jpeg and webp by their readers, converted only when they found texts, EXIF or XMP; mp4, mov, m4v,
// mkv and webm as in parse_video_buffer; txt, yml, json, yaml and md decoded with U+FFFD replacement,
// their first kTextProbeBytes only, through parse_plain_text_metadata; anything else yields nothing.
// Pure; never fails.
BufferMetadata probe_buffer_by_extension(std::string_view bytes, std::string_view extension);

// webm and mkv: the size from the Matroska scan over all the bytes, no metadata; mp4, mov and m4v:
// probe_mp4_moov; anything else: nothing.
BufferMetadata parse_video_buffer(std::string_view bytes, std::string_view extension);

// An MP4 held in memory: size and ilst texts from the movie box, the last 4 MiB searched whenever no size
// was found there; the texts converted only when some were found.
BufferMetadata probe_mp4_moov(std::string_view bytes);

}  // namespace lorvane
