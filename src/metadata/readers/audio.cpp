// ID3v2 frame walk and whole-tag scan, and the JSON scan of WAV, Ogg and FLAC files.
#include "metadata/readers/audio.h"

#include <cstdint>
#include <string>

#include "common/byte_order.h"
#include "common/text.h"
#include "metadata/readers/json_scan.h"

namespace lorvane {
namespace {

using readers::ByteSource;

constexpr std::size_t kTagLimit = 32u << 20;
constexpr std::size_t kAudioScan = 512u << 10;
constexpr std::size_t kFrameHeader = 10;

struct Id3Finds {
  std::optional<std::string_view> prompt;
  std::optional<std::string_view> workflow;
  bool any() const { return prompt || workflow; }
};

// The value of a "prompt" or "workflow" TXXX frame: the balanced object at its first object start, or the
// whole value trimmed of NULs when the object is cut short; nothing without an object start.
std::optional<std::string_view> described_value(std::string_view value) {
  std::optional<std::size_t> start = readers::find_json_object_start(value);
  if (!start) return std::nullopt;
  if (std::optional<std::string_view> object = readers::extract_balanced_json(value.substr(*start))) {
    return object;
  }
  return readers::trim_nul_chars(value);
}

void read_txxx(std::string_view text, Id3Finds& finds) {
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    std::string_view description = text.substr(0, nul);
    std::string_view value = text.substr(nul + 1);
    std::optional<std::string_view>* slot =
        text::ascii_equal_ignoring_case(description, "prompt")     ? &finds.prompt
        : text::ascii_equal_ignoring_case(description, "workflow") ? &finds.workflow
                                                                   : nullptr;
    if (slot == nullptr) return;
    if (std::optional<std::string_view> found = described_value(value)) *slot = found;
    return;
  }
  std::optional<std::size_t> start = readers::find_json_object_start(text);
  if (!start) return;
  if (std::optional<std::string_view> object = readers::extract_balanced_json(text.substr(*start))) {
    (readers::contains(*object, readers::kNodesKey) ? finds.workflow : finds.prompt) = object;
  }
}

void walk_frames(std::string_view tag, Id3Finds& finds) {
  std::size_t o = 0;
  while (o + kFrameHeader <= tag.size()) {
    if (tag[o] == '\0') return;  // the zero fill after the last frame
    std::string_view size_bytes = tag.substr(o + 4, 4);
    std::size_t room = tag.size() - o - kFrameHeader;
    std::uint64_t size = syncsafe_value(size_bytes);
    if (size == 0 || size > room) {
      // ID3v2.3 frames carry plain 32-bit sizes.
      size = bytes::load_be32(size_bytes, 0);
      if (size == 0 || size > room) return;
    }
    if (tag.substr(o, 4) == "TXXX" && size > 2) {
      read_txxx(tag.substr(o + kFrameHeader + 1, static_cast<std::size_t>(size - 1)), finds);
    }
    o += kFrameHeader + static_cast<std::size_t>(size);
  }
}

void scan_whole_tag(std::string_view tag, Id3Finds& finds) {
  readers::ScanBudget budget;
  readers::scan_json_objects(tag, budget, [&](std::string_view object) {
    if (readers::contains(object, readers::kNodesKey)) {
      finds.workflow = object;
    } else if (readers::contains(object, readers::kInputsKey) ||
               readers::contains(object, readers::kClassTypeKey)) {
      finds.prompt = object;
    }
    return false;
  });
}

}  // namespace

std::uint32_t syncsafe_value(std::string_view b) {
  return (bytes::byte_at(b, 0) & 0x7Fu) << 21 | (bytes::byte_at(b, 1) & 0x7Fu) << 14 |
         (bytes::byte_at(b, 2) & 0x7Fu) << 7 | (bytes::byte_at(b, 3) & 0x7Fu);
}

// Lossy UTF-8 never merges an ASCII byte into a replacement, so the NUL separators, braces and markers sit
// at the same places in the bytes as in their decoded text: the searches run over the bytes and only the
// piece kept is decoded.
std::optional<MediaProbe> parse_id3_chunks(std::string_view tag) {
  Id3Finds finds;
  if (tag.size() >= kFrameHeader) walk_frames(tag, finds);
  if (!finds.any()) scan_whole_tag(tag, finds);
  if (!finds.any()) return std::nullopt;
  MediaProbe probe;
  if (finds.prompt)
    probe.chunks.push_back(
        {text::decode_utf8_lossy(*finds.prompt), ChunkKind::PromptJson, ChunkSource::Id3Tag});
  if (finds.workflow) {
    probe.chunks.push_back(
        {text::decode_utf8_lossy(*finds.workflow), ChunkKind::WorkflowJson, ChunkSource::Id3Tag});
  }
  return probe;
}

namespace readers {

MediaProbe id3_probe(ByteSource& source) {
  char header_bytes[kFrameHeader];
  if (!source.read(header_bytes, kFrameHeader)) return {};
  std::string_view header(header_bytes, kFrameHeader);
  if (header.substr(0, 3) != "ID3") return {};
  std::uint32_t size = syncsafe_value(header.substr(6, 4));
  if (size == 0 || size > kTagLimit) return {};
  std::string scratch;
  std::optional<std::string_view> tag = source.view(size, scratch);
  if (!tag) return {};
  std::optional<MediaProbe> probe = parse_id3_chunks(*tag);
  return probe ? std::move(*probe) : MediaProbe{};
}

MediaProbe audio_json_probe(ByteSource& source, ChunkSource chunk_source, ComfyUiCheck usable_comfyui) {
  std::string scratch;
  std::string_view head = source.view_up_to(kAudioScan, scratch);
  std::optional<std::size_t> start = find_json_object_start(head);
  if (!start) return {};
  std::optional<std::string_view> object = extract_balanced_json(head.substr(*start));
  if (!object || (!contains(*object, kInputsKey) && !contains(*object, kNodesKey))) return {};
  std::string json = text::decode_utf8_lossy(*object);
  if (!accepted_as_comfyui(usable_comfyui, json)) return {};
  MediaProbe probe;
  probe.chunks.push_back({std::move(json), ChunkKind::PromptJson, chunk_source});
  return probe;
}

}  // namespace readers

MediaProbe read_id3_tag(const std::filesystem::path& path) {
  std::optional<ByteSource> source = ByteSource::open(path, ByteSource::kWalkBuffer);
  return source ? readers::id3_probe(*source) : MediaProbe{};
}

MediaProbe scan_audio_json(const std::filesystem::path& path, ChunkSource source,
                           ComfyUiCheck usable_comfyui) {
  std::optional<readers::ByteSource> file = readers::ByteSource::open(path, readers::ByteSource::kWalkBuffer);
  return file ? readers::audio_json_probe(*file, source, usable_comfyui) : MediaProbe{};
}

}  // namespace lorvane
