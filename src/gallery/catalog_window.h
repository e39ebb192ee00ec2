// The catalog window: windows of at most 2,000 grid records out of the filtered and sorted catalog, with the
// count, samples, month marks and calendar days of the whole result, answered from one cached index of the
// last filter asked for.
//
// Thread-safety: catalog_window may run on several threads at once; the catalog-index slot serialises them
// for their whole run. Lock order: the slot, then the catalog connection, which is held only for the change
// check and a rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "gallery/search_filter.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::gallery {

// Records of one window at most.
inline constexpr std::uint64_t kMaxWindowRecords = 2000;

struct CalendarDay {
  std::int32_t year = 0;
  std::uint32_t month = 0;  // 1 to 12
  std::uint32_t day = 0;    // 1 to 31
  std::uint64_t count = 0;

  friend bool operator==(const CalendarDay&, const CalendarDay&) = default;
};

// {"year","month","day","count"}.
void write_value(json::Writer& w, const CalendarDay& day);

// The first record of each run of one local year and month, in record order.
struct MonthMark {
  std::uint64_t position = 0;  // record position in the index
  std::uint64_t time = 0;
};

// Bounds of the date range that `order` was built for.
struct OrderRange {
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;

  friend bool operator==(const OrderRange&, const OrderRange&) = default;
};

struct CatalogIndexData {
  std::optional<OrderRange> order_range;   // not built until a window asks
  std::string records;                     // CatalogRecords, in the filter's order
  std::vector<CalendarDay> calendar_days;  // ascending
  // Positions of the records inside order_range, ascending. 32 bits suffice: a position indexes records of
  // 32 bytes in memory.
  std::vector<std::uint32_t> order;
  std::vector<MonthMark> month_marks;  // only for date sorts

  std::size_t record_count() const;
  // Bytes the index holds on the heap.
  std::size_t memory_bytes() const;
};

// The one cached index, kept in the catalog store's catalog-index slot.
struct CatalogIndex {
  std::optional<CatalogIndexData> data;
  std::string key;  // the filter and extra items that data was built from
  std::int64_t data_version = 0;
  std::uint64_t generation = 0;  // builds since the store was opened
};

struct CatalogWindowRequest {
  SearchFilter filter;
  std::optional<double> target_ratio;
  std::optional<std::string> anchor_id;
  std::vector<json::Value> extra_items;
  bool refresh = false;
};

// The cache key: the filter with limit and offset 0 and no dates as compact JSON, ":", and the MD5 hex of
// the compact JSON array of the extra items.
std::string catalog_window_key(const SearchFilter& filter, const std::vector<json::Value>& extra_items);

// The calendar days and month marks of a finished record buffer: records of time 0 are left out; dates are
// local to the system time zone; marks only when `date_sort`.
void compute_calendar(const std::string& records, bool date_sort, std::vector<CalendarDay>& days,
                      std::vector<MonthMark>& marks);

// The packet of one window: a u32 header length, the JSON header, then the window's records. Reuses the
// index when the key is unchanged and either `refresh` is false or the connection's change counters are;
// rebuilds it otherwise. A store error leaves the index as it was. A poisoned slot or connection lock answers
// the poisoned-lock error.
Result<std::string> catalog_window(catalog::Database& db, const SearchFilter& filter,
                                   std::optional<double> target_ratio,
                                   const std::optional<std::string>& anchor_id,
                                   const std::vector<json::Value>& extra_items, bool refresh);

// The blocking job of get_catalog_window.
Result<std::string> catalog_window_job(catalog::Database& db, const CatalogWindowRequest& request);

}  // namespace lorvane::gallery
