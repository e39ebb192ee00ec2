// The two light JSON queries over the filtered catalog: layout metrics of one page of items, and the count
// with evenly spaced creation times for a timeline.
//
// Each takes the catalog connection lock for its whole run; a poisoned lock answers the poisoned-lock error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "gallery/search_filter.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::gallery {

struct GridMetric {
  std::string id;
  float aspect = 1.0f;      // as the grid record's, with the media type read without regard to case
  std::int64_t date = 0;    // created_at when at least 1, else modified_at, unscaled
  std::string name_prefix;  // the first character of the file name, "#" for an empty name
};

struct TimelineSamples {
  std::uint64_t total_count = 0;
  std::vector<std::int64_t> sample_timestamps;  // raw created_at values in the filter's order, at most 101
};

// Samples of a timeline at most.
inline constexpr std::uint64_t kTimelineSampleCount = 101;

// One page (limit and offset exactly as given) of the filter's SQL order; rows that cannot be read are left
// out.
Result<std::vector<GridMetric>> query_grid_metrics(catalog::Database& db, const SearchFilter& filter);

// The number of items the filter keeps and up to 101 of their created_at values at evenly spaced positions
// of its order: every one up to 101 items (unreadable ones left out), else positions i * (n - 1) / 100,
// where an unreadable value fails the call. Reads only the sampled rows' values and stops after the last.
Result<TimelineSamples> query_timeline_samples(catalog::Database& db, const SearchFilter& filter);

// {"id","aspect","date","name_prefix"} and {"total_count","sample_timestamps"}.
void write_value(json::Writer& w, const GridMetric& metric);
void write_value(json::Writer& w, const TimelineSamples& samples);

}  // namespace lorvane::gallery
