// MP4/QuickTime and Matroska readers: the box walk shared by files and buffers, the track-header and ilst
// searches, the raw JSON scan and the Matroska element scan.
#include "metadata/readers/video.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "common/byte_order.h"
#include "common/path_keys.h"
#include "common/text.h"
#include "metadata/readers/extensions.h"
#include "metadata/readers/json_scan.h"

namespace lorvane {
namespace {

using readers::ByteSource;

constexpr std::uint64_t kMoovLimit = 32u << 20;
constexpr std::uint64_t kTailSize = 4u << 20;
constexpr std::size_t kMatroskaScan = 512u << 10;
constexpr std::uint32_t kLargestSide = 8192;

bool plausible_side(std::uint32_t side) {
  return side >= 1 && side <= kLargestSide;
}

// How a walk over the top-level boxes ended.
enum class WalkEnd {
  Moov,            // the movie box was read: `payload` holds its first bytes (at most 32 MiB with header)
  MoovUnreadable,  // a movie box whose payload is not all there
  NoMoov,          // the boxes ended (a box below 8 bytes, or the last box) without a movie box
  Broken,          // a header that cannot be read or a size that overflows the position
};

struct MoovWalk {
  WalkEnd end;
  std::string_view payload;
};

// Walks the boxes from offset 0. Sizes are trusted only as far as the data go: a box that claims more
// than is left simply ends the walk.
MoovWalk walk_to_moov(ByteSource& source, std::string& scratch) {
  const std::uint64_t total = source.size();
  std::uint64_t p = 0;
  while (true) {
    source.seek(p);
    char header_bytes[16];
    if (!source.read(header_bytes, 8)) return {WalkEnd::Broken, {}};
    std::string_view header(header_bytes, 8);
    std::uint64_t box_size = bytes::load_be32(header, 0);
    std::string_view type = header.substr(4, 4);
    std::uint64_t header_size = 8;
    if (box_size == 1) {
      if (!source.read(header_bytes + 8, 8)) return {WalkEnd::Broken, {}};
      box_size = bytes::load_be64(std::string_view(header_bytes, 16), 8);
      header_size = 16;
    } else if (box_size == 0) {
      box_size = total - p;  // runs to the end of the data
    }
    if (box_size < 8) return {WalkEnd::NoMoov, {}};
    if (type == "moov") {
      std::uint64_t kept = std::min(box_size, kMoovLimit);
      std::size_t payload_size = static_cast<std::size_t>(kept > header_size ? kept - header_size : 0);
      std::optional<std::string_view> payload = source.view(payload_size, scratch);
      if (!payload) return {WalkEnd::MoovUnreadable, {}};
      return {WalkEnd::Moov, *payload};
    }
    if (box_size > std::numeric_limits<std::uint64_t>::max() - p) return {WalkEnd::Broken, {}};
    p += box_size;
    if (p > total || total - p < 8) return {WalkEnd::NoMoov, {}};
  }
}

// The last 4 MiB of data larger than that, where files without fast start keep their movie box.
std::optional<std::string_view> read_tail(ByteSource& source, std::string& scratch) {
  source.seek(source.size() - kTailSize);
  return source.view(static_cast<std::size_t>(kTailSize), scratch);
}

// The JSON of one ilst box's items: the last prompt and the last workflow.
// Lossy UTF-8 never merges an ASCII byte into a replacement, so braces, quotation marks and markers sit
// at the same places in the bytes as in their decoded text: the searches here run over the bytes and only
// the object kept is decoded.
bool ilst_box_chunks(std::string_view bytes, std::size_t t, readers::ScanBudget& budget,
                     std::vector<TextChunk>& out) {
  std::uint64_t box_end =
      std::min<std::uint64_t>(t - 4 + std::uint64_t{bytes::load_be32(bytes, t - 4)}, bytes.size());
  std::optional<std::string_view> prompt;
  std::optional<std::string_view> workflow;
  std::size_t pos = t + 4;
  while (pos + 8 <= box_end) {
    std::uint32_t item_size = bytes::load_be32(bytes, pos);
    if (item_size < 8 || item_size > box_end - pos) break;
    if (!budget.spend(item_size)) break;
    std::string_view item = bytes.substr(pos, item_size);
    if (std::optional<std::size_t> start = readers::find_json_object_start(item)) {
      if (std::optional<std::string_view> object = readers::extract_balanced_json(item.substr(*start))) {
        if (readers::contains(*object, readers::kNodesKey)) {
          workflow = object;
        } else if (readers::contains(*object, readers::kInputsKey) ||
                   readers::contains(*object, readers::kClassTypeKey)) {
          prompt = object;
        }
      }
    }
    pos += item_size;
  }
  if (prompt)
    out.push_back({text::decode_utf8_lossy(*prompt), ChunkKind::PromptJson, ChunkSource::Mp4Metadata});
  if (workflow)
    out.push_back({text::decode_utf8_lossy(*workflow), ChunkKind::WorkflowJson, ChunkSource::Mp4Metadata});
  return !out.empty();
}

std::vector<TextChunk> chunks_or_none(std::optional<std::vector<TextChunk>> chunks) {
  return chunks ? std::move(*chunks) : std::vector<TextChunk>{};
}

}  // namespace

MediaDimensions mp4_tkhd_size(std::string_view bytes) {
  std::size_t t = bytes.find("tkhd");
  while (t != std::string_view::npos) {
    if (t >= 4 && bytes.size() >= 96 && t <= bytes.size() - 96) {
      // Version 1 headers hold 64-bit times and duration, 12 bytes more before the size.
      std::size_t d = bytes::byte_at(bytes, t + 4) == 1 ? 12 : 0;
      if (t + 88 + d <= bytes.size()) {  // a version 1 header can be cut short within the 96 bytes
        std::uint32_t width = bytes::load_be32(bytes, t + 80 + d) >> 16;
        std::uint32_t height = bytes::load_be32(bytes, t + 84 + d) >> 16;
        if (plausible_side(width) && plausible_side(height)) return MediaDimensions::of(width, height);
      }
    }
    t = bytes.find("tkhd", t + 4);
  }
  return {};
}

std::optional<std::vector<TextChunk>> mp4_ilst_chunks(std::string_view bytes, ComfyUiCheck usable_comfyui) {
  readers::ScanBudget budget;
  std::vector<TextChunk> chunks;
  for (std::size_t t = bytes.find("ilst"); t != std::string_view::npos && !budget.exhausted();
       t = bytes.find("ilst", t + 1)) {
    if (t >= 4 && ilst_box_chunks(bytes, t, budget, chunks)) return chunks;
  }

  // No ilst item held JSON: the first usable ComfyUI object anywhere in the bytes.
  readers::scan_json_objects(bytes, budget, [&](std::string_view object) {
    if (!readers::contains(object, readers::kBareClassType) &&
        !readers::contains(object, readers::kBareNodes)) {
      return false;
    }
    std::string json = text::decode_utf8_lossy(object);
    if (!accepted_as_comfyui(usable_comfyui, json)) return false;
    ChunkKind kind =
        readers::contains(json, readers::kQuotedNodes) ? ChunkKind::WorkflowJson : ChunkKind::PromptJson;
    chunks.push_back({std::move(json), kind, ChunkSource::Mp4Metadata});
    return true;
  });
  if (chunks.empty()) return std::nullopt;
  return chunks;
}

MediaDimensions matroska_size_scan(std::string_view bytes) {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  for (std::size_t i = 0; i + 5 <= bytes.size(); ++i) {
    std::uint8_t id = bytes::byte_at(bytes, i);
    std::optional<std::uint32_t>* side = id == 0xB0 && !width    ? &width
                                         : id == 0xBA && !height ? &height
                                                                 : nullptr;
    if (side != nullptr) {
      std::uint8_t size = bytes::byte_at(bytes, i + 1) & 0x7F;
      if (size == 2) {
        *side = bytes::load_be16(bytes, i + 2);
      } else if (size == 1) {
        *side = bytes::byte_at(bytes, i + 2);
      }
    }
    if (width && height) {
      if (plausible_side(*width) && plausible_side(*height)) return MediaDimensions::of(*width, *height);
      return {};
    }
  }
  return {};
}

namespace readers {

MediaProbe probe_mp4(ByteSource& source, ComfyUiCheck usable_comfyui) {
  MediaProbe probe;
  if (source.size() < 8) return probe;
  std::string scratch;
  MoovWalk walk = walk_to_moov(source, scratch);
  std::optional<std::string_view> searched;
  switch (walk.end) {
    case WalkEnd::Moov:
      searched = walk.payload;
      break;
    case WalkEnd::NoMoov:
      if (source.size() > kTailSize) searched = read_tail(source, scratch);
      break;
    case WalkEnd::MoovUnreadable:
    case WalkEnd::Broken:
      break;
  }
  if (!searched) return probe;
  probe.dimensions = mp4_tkhd_size(*searched);
  probe.chunks = chunks_or_none(mp4_ilst_chunks(*searched, usable_comfyui));
  return probe;
}

MediaDimensions mp4_dimensions(ByteSource& source) {
  if (source.size() < 8) return {};
  std::string scratch;
  MoovWalk walk = walk_to_moov(source, scratch);
  if (walk.end == WalkEnd::Moov) {
    MediaDimensions size = mp4_tkhd_size(walk.payload);
    if (size.is_found()) return size;
  }
  if (source.size() <= kTailSize) return {};
  std::optional<std::string_view> tail = read_tail(source, scratch);
  return tail ? mp4_tkhd_size(*tail) : MediaDimensions{};
}

MediaDimensions mkv_size(ByteSource& source) {
  source.seek(0);
  std::string scratch;
  return matroska_size_scan(source.view_up_to(kMatroskaScan, scratch));
}

MediaProbe mp4_buffer_probe(std::string_view bytes, ComfyUiCheck usable_comfyui) {
  MediaProbe probe;
  if (bytes.size() < 8) return probe;
  ByteSource source = ByteSource::over(bytes);
  std::string scratch;
  MoovWalk walk = walk_to_moov(source, scratch);
  if (walk.end == WalkEnd::Moov) {
    probe.dimensions = mp4_tkhd_size(walk.payload);
    probe.chunks = chunks_or_none(mp4_ilst_chunks(walk.payload, usable_comfyui));
  }
  if (bytes.size() > kTailSize && !probe.dimensions.is_found()) {
    std::string_view tail = bytes.substr(bytes.size() - kTailSize);
    probe.dimensions = mp4_tkhd_size(tail);
    if (probe.chunks.empty()) probe.chunks = chunks_or_none(mp4_ilst_chunks(tail, usable_comfyui));
  }
  return probe;
}

}  // namespace readers

MediaProbe probe_mp4_file(const std::filesystem::path& path, ComfyUiCheck usable_comfyui) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kWalkBuffer);
  if (!source) return {};
  return readers::probe_mp4(*source, usable_comfyui);
}

MediaDimensions read_video_dimensions(const std::filesystem::path& path) {
  std::optional<std::string> extension = file_extension(path.native());
  if (!extension) return {};
  bool matroska = readers::is_matroska_extension(*extension);
  bool mp4 = readers::is_mp4_extension(*extension);
  if (!matroska && !mp4) return {};
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kWalkBuffer);
  if (!source) return {};
  return matroska ? readers::mkv_size(*source) : readers::mp4_dimensions(*source);
}

MediaDimensions probe_mkv_size(const std::filesystem::path& path) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kWalkBuffer);
  if (!source) return {};
  return readers::mkv_size(*source);
}

}  // namespace lorvane
