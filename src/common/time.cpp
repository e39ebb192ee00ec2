// The run identifier and the UTC clock texts.
#include "common/time.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace lorvane {
namespace {

// Turns system_clock moments into UTC text and does small calendar sums. Both formatters first
// pass through split_utc, which breaks a moment into calendar fields and nanoseconds; they differ
// in punctuation and in how much of the fraction they keep. run_id builds on format_run_id_time
// and holds the one piece of shared state, a static string. days_from_civil and days_in_month work
// on std::chrono calendar types and read no clock.
struct UtcParts {
  std::tm calendar;
  std::int64_t nanoseconds;  // within the second, 0..999999999
};

UtcParts split_utc(std::chrono::system_clock::time_point when) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // floor rounds towards the past, so the remainder is never negative: 0.25 s before the epoch
  // gives second -1 and 750000000 ns, where truncation would give second 0 and -250000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  UtcParts parts{};
  parts.nanoseconds = (since_epoch - seconds).count();
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  gmtime_r(&whole, &parts.calendar);
  return parts;
}

}  // namespace

std::string format_run_id_time(std::chrono::system_clock::time_point when) {
  UtcParts parts = split_utc(when);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0. The milliseconds are cut, not rounded: 42999999 ns
  // prints as .042.
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", parts.calendar.tm_year + 1900,
                parts.calendar.tm_mon + 1, parts.calendar.tm_mday, parts.calendar.tm_hour,
                parts.calendar.tm_min, parts.calendar.tm_sec,
                static_cast<int>(parts.nanoseconds / 1'000'000));
  return text;
}

const std::string& run_id() {
  static const std::string id = format_run_id_time(std::chrono::system_clock::now()) + "-" +
                                std::to_string(static_cast<long>(getpid()));
  return id;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point when) {
  UtcParts parts = split_utc(when);
  char fraction[32] = "";
  std::int64_t ns = parts.nanoseconds;
  // Picks the shortest fraction that loses nothing: 42000000 ns gives .042, 42500000 gives .042500
  // and 42000001 gives .042000001.
  if (ns == 0) {
    // a whole second is written without a fraction
  } else if (ns % 1'000'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ns / 1'000'000));
  } else if (ns % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(ns / 1'000));
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(ns));
  }
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s+00:00", parts.calendar.tm_year + 1900,
                parts.calendar.tm_mon + 1, parts.calendar.tm_mday, parts.calendar.tm_hour,
                parts.calendar.tm_min, parts.calendar.tm_sec, fraction);
  return text;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  const std::chrono::sys_days date{std::chrono::year{year} / std::chrono::month{month} /
                                   std::chrono::day{day}};
  // sys_days counts whole days, so 1970-01-02 gives 1 and 1969-12-31 gives -1.
  return date.time_since_epoch().count();
}

unsigned days_in_month(int year, unsigned month) {
  const std::chrono::year_month_day_last last{std::chrono::year{year} / std::chrono::month{month} /
                                              std::chrono::last};
  return static_cast<unsigned>(last.day());
}

}  // namespace lorvane
