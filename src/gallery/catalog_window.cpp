// The catalog window: its cached index (build, reuse, date range), the window cut and the packet.
#include "gallery/catalog_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

#include "catalog/database.h"
#include "common/md5.h"
#include "common/time.h"
#include "gallery/grid_records.h"

namespace lorvane::gallery {
namespace {

std::uint32_t record_time_at(const std::string& records, std::size_t position) {
  const auto* p = reinterpret_cast<const unsigned char*>(records.data() + position * kCatalogRecordSize +
                                                         kRecordTimeOffset);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool date_sort(std::string_view sort_by) {
  return sort_by.starts_with("date_");
}

std::string extra_items_json(const std::vector<json::Value>& extra_items) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const json::Value& item : extra_items) w.value(item);
  w.end_array();
  return out;
}

SearchFilter key_filter_of(const SearchFilter& filter) {
  SearchFilter key = filter;
  key.limit = 0;
  key.offset = 0;
  key.date_from.reset();
  key.date_to.reset();
  return key;
}

std::string key_of(const SearchFilter& key_filter, const std::string& extras_json) {
  std::string key = search_filter_json(key_filter);
  key.push_back(':');
  key += md5_hex(extras_json);
  return key;
}

// One local calendar day and the UTC seconds it spans, with the records counted into it.
struct LocalDay {
  std::int64_t start = 0;  // first second of the day
  std::int64_t end = 0;    // first second of the next day
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint64_t count = 0;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The local dates of Unix times, converted once per distinct day: each day met is remembered with its UTC
// bounds under its local day number, which a time's own number guesses from the last UTC offset seen (a
// zone's offset moves by an hour or so at most, so the guess or a neighbour is right).
class LocalCalendar {
 public:
  // Counts one record of time t into its local day; answers the day.
  const LocalDay& count(std::int64_t t) {
    LocalDay* day = find(t);
    if (day == nullptr) day = add(t);
    ++day->count;
    last_ = day;
    return *day;
  }

  std::vector<CalendarDay> days() const {
    std::map<std::int64_t, CalendarDay> by_date;
    auto merge = [&](const LocalDay& d) {
      if (d.count == 0) return;
      CalendarDay& entry = by_date[days_from_civil(d.year, d.month, d.day)];
      entry = CalendarDay{d.year, d.month, d.day, entry.count + d.count};
    };
    for (const auto& [number, d] : days_) merge(d);
    for (const LocalDay& d : unbounded_) merge(d);
    std::vector<CalendarDay> out;
    out.reserve(by_date.size());
    for (const auto& [number, d] : by_date) out.push_back(d);
    return out;
  }

 private:
  static bool holds(const LocalDay& day, std::int64_t t) { return t >= day.start && t < day.end; }

  LocalDay* find(std::int64_t t) {
    if (last_ != nullptr && holds(*last_, t)) return last_;
    const std::int64_t guess = floor_div(t + offset_, 86400);
    for (std::int64_t number : {guess, guess - 1, guess + 1}) {
      auto it = days_.find(number);
      if (it != days_.end() && holds(it->second, t)) return &it->second;
    }
    return nullptr;
  }

  LocalDay* add(std::int64_t t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    LocalDay day;
    if (localtime_r(&when, &local) == nullptr) {
      // Beyond what the C library converts: counted on the UTC epoch's date.
      day.year = 1970;
      day.month = 1;
      day.day = 1;
    } else {
      offset_ = local.tm_gmtoff;
      day.year = local.tm_year + 1900;
      day.month = static_cast<std::uint32_t>(local.tm_mon + 1);
      day.day = static_cast<std::uint32_t>(local.tm_mday);
      std::tm midnight = local;
      midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
      midnight.tm_isdst = -1;
      std::tm next = midnight;
      ++next.tm_mday;
      day.start = std::mktime(&midnight);
      day.end = std::mktime(&next);
      if (holds(day, t)) {
        return &days_.emplace(days_from_civil(day.year, day.month, day.day), day).first->second;
      }
    }
    // Bounds that do not hold the time (a zone whose midnight does not exist, or no conversion): this
    // time's own entry, never found again for another time.
    day.start = t;
    day.end = t + 1;
    unbounded_.push_back(day);
    return &unbounded_.back();
  }

  std::unordered_map<std::int64_t, LocalDay> days_;  // by local day number; entries never move
  std::deque<LocalDay> unbounded_;                   // entries stay put as it grows at the back
  LocalDay* last_ = nullptr;
  std::int64_t offset_ = 0;  // UTC offset of the last conversion, in seconds
};

void rebuild_order(CatalogIndexData& data, const OrderRange& range) {
  const std::size_t n = data.record_count();
  data.order.clear();
  data.order.reserve(n);
  for (std::size_t position = 0; position < n; ++position) {
    const std::int64_t t = record_time_at(data.records, position);
    if (range.date_from && t < *range.date_from) continue;
    if (range.date_to && t > *range.date_to) continue;
    data.order.push_back(static_cast<std::uint32_t>(position));
  }
  data.order_range = range;
}

// The position in `order` of the first record with these id bytes. A linear search of up to a million
// records: the first eight bytes are compared as one word, the rest only where those agree.
std::optional<std::uint64_t> find_anchor(const CatalogIndexData& data, const RecordId& id) {
  std::uint64_t head = 0;
  std::memcpy(&head, id.data(), sizeof head);
  const char* records = data.records.data() + kRecordIdOffset;
  for (std::size_t i = 0; i < data.order.size(); ++i) {
    const char* record = records + std::size_t{data.order[i]} * kCatalogRecordSize;
    std::uint64_t first = 0;
    std::memcpy(&first, record, sizeof first);
    if (first == head && std::memcmp(record + 8, id.data() + 8, id.size() - 8) == 0) return i;
  }
  return std::nullopt;
}

struct Placement {
  std::uint64_t offset = 0;
  std::uint64_t target_index = 0;
};

Placement place_window(const CatalogIndexData& data, const SearchFilter& filter,
                       std::optional<double> target_ratio, const std::optional<std::string>& anchor_id,
                       std::uint64_t width) {
  const std::uint64_t n = data.order.size();
  std::optional<std::uint64_t> target;
  if (anchor_id) target = find_anchor(data, record_id_bytes(*anchor_id));
  if (!target && target_ratio && std::isfinite(*target_ratio)) {
    const double r = std::clamp(*target_ratio, 0.0, 1.0);
    const std::uint64_t last = n == 0 ? 0 : n - 1;
    target = std::min(last, static_cast<std::uint64_t>(std::floor(static_cast<double>(last) * r)));
  }
  const std::uint64_t last_start = n > width ? n - width : 0;
  if (!target) return Placement{std::min(last_start, filter.offset), 0};
  const std::uint64_t half = width / 2;
  const std::uint64_t centred = *target > half ? *target - half : 0;
  const std::uint64_t offset = std::min(last_start, centred);
  return Placement{offset, *target > offset ? *target - offset : 0};
}

struct TimelineMark {
  std::uint64_t timestamp = 0;
  std::uint64_t index = 0;  // position in `order`
};

void write_value(json::Writer& w, const TimelineMark& mark) {
  w.begin_object();
  w.member("timestamp", mark.timestamp);
  w.member("index", mark.index);
  w.end_object();
}

// Samples span the whole date-filtered result, not the window.
std::vector<std::uint64_t> sample_times(const CatalogIndexData& data) {
  const std::uint64_t n = data.order.size();
  std::vector<std::uint64_t> samples;
  if (n == 0) return samples;
  const std::uint64_t m = std::min<std::uint64_t>(n, 101);
  const std::uint64_t divisor = std::max<std::uint64_t>(m - 1, 1);
  samples.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i)
    samples.push_back(record_time_at(data.records, data.order[i * (n - 1) / divisor]));
  return samples;
}

// The first kept record, then the first record of every later month that is inside the date range.
std::vector<TimelineMark> timeline_marks(const CatalogIndexData& data) {
  const std::vector<std::uint32_t>& order = data.order;
  std::vector<TimelineMark> marks;
  if (order.empty()) return marks;
  marks.push_back({record_time_at(data.records, order.front()), 0});
  for (const MonthMark& month : data.month_marks) {
    if (month.position <= order.front()) continue;
    auto it = std::lower_bound(order.begin(), order.end(), month.position);
    if (it != order.end() && *it == month.position) {
      marks.push_back({month.time, static_cast<std::uint64_t>(it - order.begin())});
    }
  }
  return marks;
}

void write_header(json::Writer& w, const CatalogIndex& index, const Placement& placement, bool cache_hit,
                  bool date_sorted) {
  const CatalogIndexData& data = *index.data;
  w.begin_object();
  w.member("version", 1u);
  w.member("generation", index.generation);
  w.member("total_count", static_cast<std::uint64_t>(data.order.size()));
  w.member("offset", placement.offset);
  w.member("target_index", placement.target_index);
  w.member("sample_timestamps", sample_times(data));
  w.member("calendar_days", data.calendar_days);
  w.member("timeline_marks", date_sorted ? timeline_marks(data) : std::vector<TimelineMark>{});
  w.member("cache_hit", cache_hit);
  w.member("lock_wait_ms", 0.0);
  w.member("index_build_ms", 0.0);
  w.end_object();
}

std::string packet(const CatalogIndex& index, const Placement& placement, std::uint64_t width, bool cache_hit,
                   bool date_sorted) {
  std::string header;
  json::Writer w(header);
  write_header(w, index, placement, cache_hit, date_sorted);

  const CatalogIndexData& data = *index.data;
  const std::uint64_t n = data.order.size();
  const std::uint64_t end = std::min(n, placement.offset + width);
  const std::uint64_t k = end > placement.offset ? end - placement.offset : 0;

  std::string bytes;
  bytes.resize(4 + header.size() + k * kCatalogRecordSize);
  const auto h = static_cast<std::uint32_t>(header.size());
  bytes[0] = static_cast<char>(h & 0xFF);
  bytes[1] = static_cast<char>((h >> 8) & 0xFF);
  bytes[2] = static_cast<char>((h >> 16) & 0xFF);
  bytes[3] = static_cast<char>((h >> 24) & 0xFF);
  std::memcpy(bytes.data() + 4, header.data(), header.size());
  char* out = bytes.data() + 4 + header.size();
  for (std::uint64_t i = placement.offset; i < end; ++i, out += kCatalogRecordSize) {
    std::memcpy(out, data.records.data() + std::size_t{data.order[i]} * kCatalogRecordSize,
                kCatalogRecordSize);
  }
  return bytes;
}

// The reader never writes, so every change to the catalog is another connection's commit, which
// "PRAGMA data_version" counts; its own change counter would stay 0. The statement goes back into the
// cache here, while the caller still holds the lock it lets go before the index is built.
Result<std::int64_t> reader_data_version(catalog::Connection& conn) {
  Result<catalog::Statement> pragma = conn.prepare_cached("PRAGMA data_version");
  if (!pragma) return std::move(pragma).take_error();
  Result<bool> row = pragma->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return make_error(std::string(catalog::kNoRowsMessage));
  return pragma->get<std::int64_t>(0);
}

}  // namespace

void write_value(json::Writer& w, const CalendarDay& day) {
  w.begin_object();
  w.member("year", day.year);
  w.member("month", day.month);
  w.member("day", day.day);
  w.member("count", day.count);
  w.end_object();
}

std::size_t CatalogIndexData::record_count() const {
  return records.size() / kCatalogRecordSize;
}

std::size_t CatalogIndexData::memory_bytes() const {
  return records.capacity() + calendar_days.capacity() * sizeof(CalendarDay) +
         order.capacity() * sizeof(std::uint32_t) + month_marks.capacity() * sizeof(MonthMark);
}

std::string catalog_window_key(const SearchFilter& filter, const std::vector<json::Value>& extra_items) {
  return key_of(key_filter_of(filter), extra_items_json(extra_items));
}

void compute_calendar(const std::string& records, bool date_sorted, std::vector<CalendarDay>& days,
                      std::vector<MonthMark>& marks) {
  LocalCalendar calendar;
  marks.clear();
  const LocalDay* previous = nullptr;
  const std::size_t n = records.size() / kCatalogRecordSize;
  for (std::size_t position = 0; position < n; ++position) {
    const std::uint32_t t = record_time_at(records, position);
    if (t == 0) continue;
    const LocalDay& day = calendar.count(t);
    if (date_sorted && (previous == nullptr || previous->year != day.year || previous->month != day.month)) {
      marks.push_back(MonthMark{position, t});
    }
    previous = &day;
  }
  days = calendar.days();
}

Result<std::string> catalog_window(catalog::Database& db, const SearchFilter& filter,
                                   std::optional<double> target_ratio,
                                   const std::optional<std::string>& anchor_id,
                                   const std::vector<json::Value>& extra_items, bool refresh) {
  const SearchFilter key_filter = key_filter_of(filter);
  const std::string extras_json = extra_items_json(extra_items);
  std::string key = key_of(key_filter, extras_json);
  const bool date_sorted = date_sort(filter.sort_by);

  auto slot_locked = db.catalog_index().lock_live();
  if (!slot_locked) return std::move(slot_locked).take_error();
  auto& slot = *slot_locked;
  if (!slot->index) slot->index = std::make_shared<CatalogIndex>();
  CatalogIndex& index = *slot->index;

  bool cache_hit = index.data && !refresh && index.key == key;
  if (!cache_hit) {
    auto conn_locked = db.reader().lock_live();
    if (!conn_locked) return std::move(conn_locked).take_error();
    auto& conn = *conn_locked;
    Result<std::int64_t> data_version = reader_data_version(*conn);
    if (!data_version) return std::move(data_version).take_error();

    cache_hit = index.data && index.key == key && index.data_version == *data_version;
    if (!cache_hit) {
      std::optional<std::string> extras;
      if (!extra_items.empty()) extras = extras_json;
      Result<std::string> records = query_catalog_records(*conn, key_filter, extras);
      if (!records) return std::move(records).take_error();
      conn.unlock();

      CatalogIndexData data;
      data.records = std::move(records).value();
      // The buffer grew by doubling; the index keeps it until the next build.
      data.records.shrink_to_fit();
      compute_calendar(data.records, date_sorted, data.calendar_days, data.month_marks);
      index.data = std::move(data);
      index.key = std::move(key);
      index.data_version = *data_version;
      ++index.generation;
    }
  }

  CatalogIndexData& data = *index.data;
  const OrderRange range{filter.date_from, filter.date_to};
  if (!data.order_range || *data.order_range != range) rebuild_order(data, range);

  const std::uint64_t width = filter.limit == 0 ? 1 : std::min(filter.limit, kMaxWindowRecords);
  const Placement placement = place_window(data, filter, target_ratio, anchor_id, width);
  return packet(index, placement, width, cache_hit, date_sorted);
}

Result<std::string> catalog_window_job(catalog::Database& db, const CatalogWindowRequest& request) {
  return catalog_window(db, request.filter, request.target_ratio, request.anchor_id, request.extra_items,
                        request.refresh);
}

}  // namespace lorvane::gallery
