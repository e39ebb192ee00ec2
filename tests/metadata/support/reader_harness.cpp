// Printers that make failing reader tests show what was found.
#include "metadata/support/reader_harness.h"

#include "metadata/probe_report.h"

namespace lorvane {

void PrintTo(const MediaProbe& probe, std::ostream* out) {
  *out << "\n" << format_probe_report(probe);
}

void PrintTo(const TextChunk& chunk, std::ostream* out) {
  *out << chunk_kind_name(chunk.kind) << " from " << chunk_source_name(chunk.source) << ": "
       << escaped_preview(chunk.text, 200);
}

void PrintTo(const MediaDimensions& size, std::ostream* out) {
  if (size.is_found()) {
    *out << size.width << "x" << size.height;
  } else {
    *out << "no size";
  }
}

}  // namespace lorvane
