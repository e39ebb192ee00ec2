// Grid metrics and timeline samples, computed in SQL order with the filter's clauses.
#include "gallery/grid_metrics.h"

#include <optional>
#include <string_view>
#include <utility>

#include "catalog/database.h"
#include "common/json.h"
#include "common/text.h"
#include "gallery/grid_records.h"
#include "records/media_item.h"

namespace lorvane::gallery {
namespace {

// Reads columns by position, so the order 0 to 6 must match the SELECT list in query_grid_metrics.
// The text columns are views into the current row, which the next step invalidates; the metric
// therefore copies what it keeps.
Result<GridMetric> metric_from_row(const catalog::Statement& row) {
  Error error;
  std::string_view id;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string_view media_type;
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
  std::string_view file_name;
  // The chain stops at the first column that does not read, and that column's error is the one
  // returned.
  if (!catalog::read_column(row, 0, id, error) || !catalog::read_column(row, 1, width, error) ||
      !catalog::read_column(row, 2, height, error) || !catalog::read_column(row, 3, media_type, error) ||
      !catalog::read_column(row, 4, created_at, error) || !catalog::read_column(row, 5, modified_at, error) ||
      !catalog::read_column(row, 6, file_name, error)) {
    return error;
  }
  GridMetric metric;
  metric.id.assign(id);
  // record_aspect expects 2 for audio, 3 for text and 4 for archive, so the enum's numeric values
  // have to agree with that numbering.
  const auto media_index = static_cast<std::uint8_t>(media_type_from_name(media_type));
  // An image of 1920 by 1080 gives 1.778. Without usable sides it gets a stable ratio between 0.65
  // and 1.799 hashed from its id.
  metric.aspect = record_aspect(media_index, width, height, id);
  // Unlike record_time, this does not divide large values by 1000, so dates here and in grid
  // records may differ in scale.
  metric.date = created_at >= 1 ? created_at : modified_at;
  if (file_name.empty()) {
    metric.name_prefix.push_back('#');
  } else {
    // The decoded length is in bytes, so a first character of several bytes is kept whole: a name
    // starting with "é" gives a two-byte prefix.
    metric.name_prefix.assign(file_name.substr(0, text::decode_utf8_at(file_name, 0).length));
  }
  return metric;
}

// Joins the SELECT, the filter's conditions and the tail, then binds the conditions' values.
// Placeholders in the tail are left unbound, and the caller must fill them before the first step.
Result<catalog::Statement> prepare_filtered(catalog::Connection& conn, std::string sql,
                                            const ItemQueryParts& parts, std::string_view tail) {
  append_conditions(sql, parts);
  sql += tail;
  Result<catalog::Statement> stmt = conn.prepare_cached(sql);
  if (!stmt) return stmt;
  Result<int> bound = bind_conditions(*stmt, parts);
  if (!bound) return std::move(bound).take_error();
  return stmt;
}

}  // namespace

Result<std::vector<GridMetric>> query_grid_metrics(catalog::Database& db, const SearchFilter& filter) {
  const ItemQueryParts parts = build_item_query_filter(filter);
  std::string tail(parts.order_by);
  tail += " LIMIT ? OFFSET ?";
  auto conn_locked = db.reader().lock_live();
  if (!conn_locked) return std::move(conn_locked).take_error();
  auto& conn = *conn_locked;
  Result<catalog::Statement> stmt = prepare_filtered(
      *conn, "SELECT id, width, height, media_type, created_at, modified_at, file_name FROM items", parts,
      tail);
  if (!stmt) return std::move(stmt).take_error();
  // The tail's two placeholders come last and SQLite counts from 1: with three filter values there
  // are five parameters, and the page starts at 4.
  if (Status bound = bind_page(*stmt, stmt->parameter_count() - 1, filter); !bound) {
    return std::move(bound).take_error();
  }
  std::vector<GridMetric> metrics;
  for (;;) {
    Result<bool> more = stmt->step();
    if (!more) return std::move(more).take_error();
    if (!*more) return metrics;
    Result<GridMetric> metric = metric_from_row(*stmt);
    // An unreadable row is dropped after SQL has cut the page, so a limit of 50 with two such rows
    // yields 48 metrics. A failed step, by contrast, fails the whole call.
    if (metric) metrics.push_back(std::move(metric).value());
  }
}

Result<TimelineSamples> query_timeline_samples(catalog::Database& db, const SearchFilter& filter) {
  const ItemQueryParts parts = build_item_query_filter(filter);
  TimelineSamples samples;
  auto conn_locked = db.reader().lock_live();
  if (!conn_locked) return std::move(conn_locked).take_error();
  auto& conn = *conn_locked;
  {
    // Counting comes first because the sample positions depend on the total. The inner scope
    // releases this statement before the ordered one is prepared.
    Result<catalog::Statement> count = prepare_filtered(*conn, "SELECT COUNT(*) FROM items", parts, "");
    if (!count) return std::move(count).take_error();
    Result<bool> row = count->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return make_error(std::string(catalog::kNoRowsMessage));
    Result<std::uint64_t> n = count->get<std::uint64_t>(0);
    if (!n) return std::move(n).take_error();
    samples.total_count = *n;
  }
  const std::uint64_t n = samples.total_count;
  if (n == 0) return samples;

  Result<catalog::Statement> stmt =
      prepare_filtered(*conn, "SELECT created_at FROM items", parts, parts.order_by);
  if (!stmt) return std::move(stmt).take_error();
  if (n <= kTimelineSampleCount) {
    samples.sample_timestamps.reserve(n);
    for (;;) {
      Result<bool> more = stmt->step();
      if (!more) return std::move(more).take_error();
      if (!*more) return samples;
      // Dropped values make the list shorter than total_count, which still counts their rows.
      if (Result<std::int64_t> t = stmt->get<std::int64_t>(0)) samples.sample_timestamps.push_back(*t);
    }
  }

  samples.sample_timestamps.reserve(kTimelineSampleCount);
  const std::uint64_t last = kTimelineSampleCount - 1;
  std::uint64_t sample = 0;
  std::uint64_t target = 0;  // sample * (n - 1) / last
  // One forward pass is enough because n is at least 102 here, so the targets strictly increase.
  // With n = 201 they are 0, 2, 4 up to 200; with n = 102 they run from 0 to 99 and then jump to
  // 101. The first and last rows are thus both sampled.
  for (std::uint64_t position = 0; sample <= last; ++position) {
    Result<bool> more = stmt->step();
    if (!more) return std::move(more).take_error();
    // If the rows end before the last target, the samples gathered so far are returned without an
    // error.
    if (!*more) break;
    if (position != target) continue;
    Result<std::int64_t> t = stmt->get<std::int64_t>(0);
    if (!t) return std::move(t).take_error();
    samples.sample_timestamps.push_back(*t);
    ++sample;
    // Multiplying before dividing spreads the rounding over the whole range. After the last sample
    // this computes a target that is not used, as the loop condition then ends the pass.
    target = sample * (n - 1) / last;
  }
  return samples;
}

void write_value(json::Writer& w, const GridMetric& metric) {
  w.begin_object();
  w.member("id", metric.id);
  w.member("aspect", metric.aspect);
  w.member("date", metric.date);
  w.member("name_prefix", metric.name_prefix);
  w.end_object();
}

// The total is written beside the samples because their number stops at 101 and cannot stand in
// for it.
void write_value(json::Writer& w, const TimelineSamples& samples) {
  w.begin_object();
  w.member("total_count", samples.total_count);
  w.member("sample_timestamps", samples.sample_timestamps);
  w.end_object();
}

}  // namespace lorvane::gallery
