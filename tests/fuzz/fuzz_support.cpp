/*
 * Cuts fuzz inputs into parts and turns a broken expectation into an abort. A probed buffer's
 * record goes through the record check, which writes it as JSON, reads that and writes it again; a
 * refused read or a differing second text stops the run.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json_record.h"
#include "metadata/buffer_probe.h"
#include "metadata/readers/buffer.h"

namespace lorvane::fuzz {

std::vector<std::string_view> split_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = input.find(kPartSeparator, start);
    if (end == std::string_view::npos) break;
    parts.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  // The rest is added even when empty, so there is at least one part: empty input gives one empty
  // part.
  parts.push_back(input.substr(start));
  return parts;
}

void fail(std::string_view what, std::string_view detail) {
  // The length is passed along because a string view need not end in a NUL.
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

void check_record(const std::optional<AiMetadata>& record) {
  if (!record) return;
  const std::string written = ai_metadata_json(record);
  Result<AiMetadata> read = json::from_text<AiMetadata>(written);
  if (!read.ok()) fail("a record's JSON does not read back: " + read.error(), written);
  // Compared as written, so that a NaN weight (written as null, read as NaN) counts as the same.
  const std::string again = ai_metadata_json(*read);
  if (again != written) fail("a record's JSON reads back as another record", written + "\n" + again);
}

void probe_buffer_checked(std::string_view bytes, std::string_view extension) {
  check_record(probe_buffer_by_extension(bytes, extension).metadata);
  (void)dimensions_from_buffer(bytes, extension);
}

}  // namespace lorvane::fuzz
