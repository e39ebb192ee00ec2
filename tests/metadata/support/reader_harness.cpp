// Printers that make failing reader tests show what was found.
#include "metadata/support/reader_harness.h"

#include "metadata/probe_report.h"

namespace lorvane {

void PrintTo(const MediaProbe& probe, std::ostream* out) {
  *out << "\n" << format_probe_report(probe);
}

void PrintTo(const MediaDimensions& size, std::ostream* out) {
  if (size.is_found()) {
    *out << size.width << "x" << size.height;
  } else {
    *out << "no size";
  }
}

}  // namespace lorvane
