// Reads of the analysis's queued rows on the scheduler's I/O pool, each under a permit of its file's
// volume, and the note of a file that could not be read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_steps.h"
#include "catalog/analysis_queue_queries.h"
#include "metadata/probe.h"
#include "shell/unreadable_log.h"

namespace lorvane::analysis {

inline bool nothing_read(const MediaProbe& probe) {
  return probe.empty();
}
inline bool nothing_read(const MediaDimensions& dimensions) {
  return !dimensions.is_found();
}

// The readers answer a file they cannot open as one that holds nothing; only then is it asked why, so a
// readable file costs no second look.
template <typename Found>
void note_if_unreadable(shell::UnreadableLog* unreadable, const std::string& path, const Found& found) {
  if (unreadable == nullptr || !nothing_read(found)) return;
  if (std::optional<std::string> reason = shell::unreadable_file_reason(path))
    unreadable->note(path, *reason);
}

// The pixel sizes of rows [begin, end), the basic pass's short reads.
std::vector<MediaDimensions> read_dimensions_with_permits(StepContext& context,
                                                          const std::vector<catalog::QueueRow>& rows,
                                                          std::size_t begin, std::size_t end);

// The probes of rows [begin, end), the AI steps' full reads.
std::vector<MediaProbe> probe_files_with_permits(StepContext& context,
                                                 const std::vector<catalog::QueueRow>& rows,
                                                 std::size_t begin, std::size_t end);

}  // namespace lorvane::analysis
