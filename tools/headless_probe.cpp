// `lorvane-headless probe FILE`: what the readers find in one file, then its generation metadata as JSON;
// for a ZIP archive also its index: the kept entries by position and the media list in reading order.
// Its own usage and argument errors go to stderr, for whoever typed the command, not to the error log.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_index.h"
#include "headless.h"
#include "metadata/from_probe.h"
#include "metadata/probe.h"
#include "metadata/probe_report.h"

namespace lorvane::headless {
namespace {

std::string format_zip_report(const std::string& path) {
  Result<archive::ZipIndex> index = archive::open_zip_index(path);
  if (!index) return "zip: " + index.error() + "\n";
  std::string report = "zip: " + std::to_string(index->reader.record_count()) + " records, " +
                       std::to_string(index->entries.size()) + " kept, " +
                       std::to_string(index->media_count) + " media, cover type " +
                       std::to_string(index->cover_type) + "\n";
  std::vector<std::uint64_t> positions;
  for (const auto& [position, info] : index->entries) positions.push_back(position);
  std::sort(positions.begin(), positions.end());
  char crc[16];
  for (std::uint64_t position : positions) {
    const archive::ZipEntryInfo& info = index->entries.at(position);
    std::snprintf(crc, sizeof crc, "%08x", info.crc32);
    report += "entry " + std::to_string(position) + ": " + escaped_preview(info.name, 400) + ", " +
              std::to_string(info.size) + " bytes, crc " + crc + "\n";
  }
  for (std::size_t i = 0; i < index->media->size(); ++i) {
    const archive::ZipMediaEntry& entry = (*index->media)[i];
    report += "media " + std::to_string(i) + ": " + escaped_preview(entry.name, 400) + " (entry " +
              std::to_string(entry.position) + (entry.is_image ? ", image)\n" : ", video)\n");
  }
  return report;
}

}  // namespace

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
  if (media_type_from_extension(path.native()) == MediaType::Archive)
    report += format_zip_report(path.native());
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}

}  // namespace lorvane::headless
