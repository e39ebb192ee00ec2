// Tests of the run identifier and the UTC clock texts.
#include "common/time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

using std::chrono::system_clock;

// Builds a clock value from an offset to the epoch, which may be negative. The cast truncates to
// the clock's tick, so the cases of single nanoseconds need a clock that counts them.
system_clock::time_point at(std::int64_t unix_seconds, std::int64_t nanoseconds) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanoseconds)));
}

// 2026-12-14T13:18:15Z
constexpr std::int64_t kExample = 1797254295;

TEST(RunId, TimeFormWithMilliseconds) {
  EXPECT_EQ(format_run_id_time(at(kExample, 42'000'000)), "20261214T131815.042Z");
  EXPECT_EQ(format_run_id_time(at(kExample, 999'999'999)), "20261214T131815.999Z");  // truncated, not rounded
  EXPECT_EQ(format_run_id_time(at(0, 0)), "19700101T000000.000Z");
}

TEST(RunId, OneValueForTheProcessWhoeverAsksFirst) {
  // Sized before the threads start, so each one writes its own element without a lock and no
  // reallocation moves it. The elements are read only after every join.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = run_id(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  // The same object is returned each time, not merely an equal text.
  EXPECT_EQ(&run_id(), &run_id());

  const std::string& id = run_id();
  std::string suffix = "-" + std::to_string(getpid());
  // Without this check a shorter identifier would make the subtraction below wrap around.
  ASSERT_GT(id.size(), suffix.size());
  EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix);
  std::string stamp = id.substr(0, id.size() - suffix.size());
  // 8 digits of date, "T", 6 of time, ".", 3 of milliseconds and "Z" make 20, which puts the fixed
  // characters at 8, 15 and 19.
  ASSERT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp[15], '.');
  EXPECT_EQ(stamp[19], 'Z');
  EXPECT_EQ(stamp.find_first_not_of("0123456789T.Z"), std::string::npos);
}

// The fraction has 0, 3, 6 or 9 digits, the fewest groups of three that lose nothing: 500 ms stays
// ".500", and 42.1 ms needs ".042100".
TEST(Rfc3339, FractionOnlyAsLongAsNeeded) {
  struct Case {
    std::int64_t nanoseconds;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, "2026-12-14T13:18:15+00:00"},
      {42'000'000, "2026-12-14T13:18:15.042+00:00"},
      {500'000'000, "2026-12-14T13:18:15.500+00:00"},
      {42'100'000, "2026-12-14T13:18:15.042100+00:00"},
      {1'000, "2026-12-14T13:18:15.000001+00:00"},
      {1, "2026-12-14T13:18:15.000000001+00:00"},
      {123'456'789, "2026-12-14T13:18:15.123456789+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(at(kExample, c.nanoseconds)), c.expected);
  EXPECT_EQ(format_rfc3339_utc(at(951782400, 0)), "2000-02-29T00:00:00+00:00");
  // A time before the epoch must round down to the previous day, not toward zero.
  EXPECT_EQ(format_rfc3339_utc(at(-1, 0)), "1969-12-31T23:59:59+00:00");
}

TEST(UnixSeconds, FollowsTheSystemClock) {
  auto before =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t now = unix_seconds_now();
  auto after =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  // The two readings bracket the call, which holds as long as the clock is not set back meanwhile.
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(CivilDates, DaysFromTheEpochAndMonthLengths) {
  struct Case {
    int year;
    unsigned month, day;
    std::int64_t days;
    unsigned month_days;
  };
  // 1900 is divisible by 100 but not by 400, so its February has 28 days; 1600 keeps the 29th.
  // Dates before 1970 count negative.
  const Case cases[] = {
      {1970, 1, 1, 0, 31},      {1969, 12, 31, -1, 31},    {2000, 3, 1, 11017, 31},
      {1980, 1, 1, 3652, 31},   {2107, 12, 31, 50402, 31}, {1600, 2, 29, -135081, 29},
      {1900, 2, 1, -25536, 28}, {2024, 2, 10, 19763, 29},  {2023, 4, 30, 19477, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days);
    EXPECT_EQ(days_in_month(c.year, c.month), c.month_days);
  }
}

}  // namespace
}  // namespace lorvane
