// The file change job: decides whether a changed file of a watched folder still matters, waits (without
// sleeping: through delayed retries of the recovery thread) until the file has stopped changing, builds its
// complete catalog record and hands it to the recovery thread. It never writes the catalog itself. Only
// when the recovery thread holds all the stability retries it may does the job wait, for a place among
// them (folders::StabilityRetryRoom).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/jobs.h"
#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::analysis {

// Stability re-checks a file may take before it counts as never stable.
inline constexpr std::uint8_t kMaxStabilityChecks = 12;
// Failed attempts after which a file is given up.
inline constexpr std::uint8_t kMaxFileAttempts = 3;
inline constexpr std::string_view kRetryLimitPrefix = "Watcher retry limit reached: ";
// The longest wait for a place among the stability retries: held ones come due 250 ms after they arrive,
// so a longer wait means the recovery thread is not taking them, and the retry goes to meet its refusal.
inline constexpr std::chrono::milliseconds kStabilityRetryPatience{1000};

// The complete, analysed record of the file (pixel size and generation metadata read now, has_metadata 2
// or 3); none for a file of no media type, an empty or unreadable one, a path without name or folder, or
// one that is not usable (first_unusable_part).
std::optional<MediaItem> build_item_with_metadata(const std::string& path);

// Runs one FileChanged: sends a Retry (still changing, or its record not good enough yet) or a Changed
// message on the job's recovery channel, or nothing when the file no longer matters. Worker thread only.
Status run_file_changed(const FileChanged& job);

}  // namespace lorvane::analysis
