// Formatting of a MediaProbe for the headless tool.
#include "metadata/probe_report.h"

#include "common/text.h"

namespace lorvane {
namespace {

// Counted in input bytes, before escaping, so a preview full of escapes can print longer than
// this.
constexpr std::size_t kPreviewBytes = 96;

// A blob that is present but empty reports 0 bytes, which keeps it distinct from an absent one,
// reported as none.
void append_blob(std::string& out, std::string_view name, const std::optional<std::string>& blob) {
  out += name;
  if (!blob) {
    out += ": none\n";
    return;
  }
  out += ": " + std::to_string(blob->size()) + " bytes: " + escaped_preview(*blob, kPreviewBytes) + "\n";
}

}  // namespace

std::string_view chunk_kind_name(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::PromptJson:
      return "PromptJson";
    case ChunkKind::WorkflowJson:
      return "WorkflowJson";
    case ChunkKind::ParametersText:
      return "ParametersText";
    case ChunkKind::CommentText:
      return "CommentText";
    case ChunkKind::PlainText:
      return "PlainText";
  }
  return "unknown";
}

// Returns an owning string, unlike chunk_kind_name, because the fallback is built at run time: a
// source with value 3 gives "source-3".
std::string chunk_source_name(ChunkSource source) {
  switch (source) {
    case ChunkSource::PngText:
      return "PngText";
    case ChunkSource::Mp4Metadata:
      return "Mp4Metadata";
    case ChunkSource::Id3Tag:
      return "Id3Tag";
    case ChunkSource::OggFlacScan:
      return "OggFlacScan";
    case ChunkSource::FileText:
      return "FileText";
  }
  return "source-" + std::to_string(static_cast<unsigned>(source));
}

std::string escaped_preview(std::string_view bytes, std::size_t limit) {
  std::size_t cut = bytes.size();
  if (cut > limit) {
    // The cut falls before the first character that would cross the limit.
    cut = 0;
    // Here cut <= limit < bytes.size() holds on every pass, so each decode starts inside the
    // input; the loop relies on a length of at least 1 to advance. With limit 96 and a 3-byte
    // character at 95, 98 exceeds 96 and the cut stays at 95.
    for (;;) {
      const std::size_t length = text::decode_utf8_at(bytes, cut).length;
      if (cut + length > limit) break;
      cut += length;
    }
  }
  std::string out = "\"";
  text::append_escaped(out, bytes.substr(0, cut), text::Escapes::kBytes);
  out += '"';
  // The dots go outside the closing quote, so they cannot be mistaken for dots in the data.
  if (cut < bytes.size()) out += "...";
  return out;
}

std::string format_probe_report(const MediaProbe& probe) {
  std::string out = "dimensions: ";
  if (probe.dimensions.is_found()) {
    out += std::to_string(probe.dimensions.width) + "x" + std::to_string(probe.dimensions.height) + "\n";
  } else {
    out += "none\n";
  }
  for (std::size_t i = 0; i < probe.chunks.size(); ++i) {
    const TextChunk& chunk = probe.chunks[i];
    // The size is that of the whole text, not of the preview, so a cut preview still shows how
    // much there was.
    out += "chunk " + std::to_string(i + 1) + ": " + std::string(chunk_kind_name(chunk.kind)) + " from " +
           chunk_source_name(chunk.source) + ", " + std::to_string(chunk.text.size()) +
           " bytes: " + escaped_preview(chunk.text, kPreviewBytes) + "\n";
  }
  // Both lines appear even when the blobs are absent, whereas a probe without chunks prints no
  // chunk line.
  append_blob(out, "exif", probe.exif);
  append_blob(out, "xmp", probe.xmp);
  return out;
}

std::string format_metadata_line(const std::optional<AiMetadata>& record) {
  return "metadata: " + ai_metadata_json(record) + "\n";
}

}  // namespace lorvane
