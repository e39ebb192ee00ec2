// The probe-to-record conversion on any probe. Each part of the input (see split_parts) is one piece:
// "E" and the EXIF bytes, "X" and the XMP packet, or a chunk: its kind letter (P prompt, W workflow,
// S parameters, C comment, T plain text), its source code as a digit ('0' + code, any byte taken) and its
// text, made valid UTF-8 as the readers make it. Other parts are passed over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "metadata/from_probe.h"

namespace {

using lorvane::ChunkKind;

std::optional<ChunkKind> chunk_kind(char letter) {
  static constexpr std::pair<char, ChunkKind> kLetters[] = {
      {'P', ChunkKind::PromptJson},  {'W', ChunkKind::WorkflowJson}, {'S', ChunkKind::ParametersText},
      {'C', ChunkKind::CommentText}, {'T', ChunkKind::PlainText},
  };
  for (const auto& [known, kind] : kLetters) {
    if (known == letter) return kind;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lorvane::MediaProbe probe;
  for (std::string_view part : lorvane::fuzz::split_parts(lorvane::fuzz::as_text(data, size))) {
    if (part.empty()) continue;
    const char tag = part[0];
    if (tag == 'E') {
      probe.exif = std::string(part.substr(1));
    } else if (tag == 'X') {
      probe.xmp = std::string(part.substr(1));
    } else if (const std::optional<ChunkKind> kind = chunk_kind(tag); kind && part.size() >= 2) {
      const auto source = static_cast<lorvane::ChunkSource>(static_cast<std::uint8_t>(part[1] - '0'));
      probe.chunks.push_back({lorvane::text::decode_utf8_lossy(part.substr(2)), *kind, source});
    }
  }
  lorvane::fuzz::check_record(lorvane::ai_metadata_from_probe(std::move(probe)));
  return 0;
}
