// `lorvane-headless probe FILE`: what the readers find in one file, then its generation metadata as JSON.
#include <cstdio>
#include <filesystem>
#include <string>

#include "headless.h"
#include "metadata/from_probe.h"
#include "metadata/probe.h"
#include "metadata/probe_report.h"

namespace lorvane::headless {

int run_probe(int argc, char** argv) {
  if (argc != 1) {
    std::fputs("usage: lorvane-headless probe FILE\n", stderr);
    return 2;
  }
  const std::filesystem::path path(argv[0]);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    std::fprintf(stderr, "not a file: %s\n", argv[0]);
    return 1;
  }
  MediaProbe probe = probe_media_file(path, has_usable_comfyui_metadata);
  std::string report = format_probe_report(probe);
  report += format_metadata_line(ai_metadata_from_probe(std::move(probe)));
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}

}  // namespace lorvane::headless
