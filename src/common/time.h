// Clock texts: the run identifier, RFC 3339 stamps and Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lorvane {

// The text that tells this run's records from other runs': the UTC time of its first use as
// "%Y%m%dT%H%M%S%.3fZ", "-", and the process id (e.g. 20261214T131815.042Z-4242). Computed once, safely
// when several threads ask at once; start-up asks first so it is the start time.
const std::string& run_id();

// The time part of run_id for a given moment: 20261214T131815.042Z.
std::string format_run_id_time(std::chrono::system_clock::time_point when);

// RFC 3339 in UTC with the offset written +00:00 and a fraction of 3, 6 or 9 digits as needed, none for a
// whole second: 2026-12-14T13:18:15.042+00:00.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point when);

// Whole seconds since the Unix epoch (UTC), now.
std::int64_t unix_seconds_now();

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; negative before it. `year` must lie
// within std::chrono::year's range (-32767 to 32767).
std::int64_t days_from_civil(int year, unsigned month, unsigned day);

// The days of a month, February's of leap years included.
unsigned days_in_month(int year, unsigned month);

}  // namespace lorvane
