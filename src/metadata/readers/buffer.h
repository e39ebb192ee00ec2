// Archive entries held in memory: the same container readers over the entry's bytes, chosen by the
// extension the caller gives, with no sniffing and no file access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metadata/probe.h"

namespace lorvane {

// What the readers found in an entry, before the generation-metadata parsers read it: at most one of
// `probe` (a probe with something to convert: picture texts, EXIF or XMP, or MP4 chunks) and
// `plain_text` (a text entry's first kTextProbeBytes, decoded with U+FFFD replacement), and the size found
// either way.
struct BufferProbe {
  std::optional<MediaProbe> probe;
  std::optional<std::string> plain_text;
  MediaDimensions dimensions;
};

// The extension rule of entries: one leading '.' removed, the rest lower-cased.
std::string buffer_extension(std::string_view extension);

// png, jpg/jpeg, webp by their readers; mp4, mov, m4v, mkv, webm as in probe_video_buffer; txt, yml, json,
// yaml, md as text (their first kTextProbeBytes only); anything else (gif, bmp, avif, audio among them)
// yields nothing. The bytes are read where they are: only a text's decoded prefix is copied.
BufferProbe probe_buffer(std::string_view bytes, std::string_view extension, ComfyUiCheck usable_comfyui);

// webm and mkv: the Matroska scan over all the bytes (no texts); mp4, mov, m4v: the movie box walk with
// the tail search whenever no size was found.
BufferProbe probe_video_buffer(std::string_view bytes, std::string_view extension,
                               ComfyUiCheck usable_comfyui);

// Size from a prefix of an entry: a picture recognised by its first bytes from its header, else the bytes
// read as a video of that extension.
MediaDimensions dimensions_from_buffer(std::string_view bytes, std::string_view extension);

MediaDimensions video_size_from_buffer(std::string_view bytes, std::string_view extension);

// How many leading bytes probe_buffer looks at for that extension: kTextProbeBytes of a text, nothing
// (all of them) otherwise. A caller reading an entry need not read past it.
std::optional<std::size_t> probed_prefix_bytes(std::string_view extension);

}  // namespace lorvane
