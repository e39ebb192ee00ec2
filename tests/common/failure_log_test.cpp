// Failure reports reach the sink the program installs as error-log records, and only while it is installed.
#include "common/failure_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"

namespace lorvane {
namespace {

// Checks the JSON text that a failure report becomes and that reports reach the sink just while
// one is set. The first test follows a report from report_failure through the sink to parsed JSON,
// the second calls failure_record directly with a fixed time so that whole texts can be compared.
// The sink outlasts the call that sets it, so a test must take it away before the locals it
// captured go.
TEST(FailureLog, TheSinkGetsOneRecordPerReportUntilItIsTakenAway) {
  std::vector<std::string> records;
  // The text is copied out of the view, so the records stay valid after the sink returns.
  set_failure_sink([&records](std::string_view record) { records.emplace_back(record); });
  report_failure("catalog_batch", "Catalog batch failed: \"disk\" full");
  set_failure_sink(nullptr);
  report_failure("catalog_batch", "after the sink left");

  ASSERT_EQ(records.size(), 1u);
  Result<json::Value> record = json::parse(records[0]);
  ASSERT_TRUE(record) << records[0];
  EXPECT_EQ(record->find("category")->as_string(), "catalog_batch");
  EXPECT_EQ(record->find("message")->as_string(), "Catalog batch failed: \"disk\" full");
  EXPECT_EQ(record->find("level")->as_string(), "error");
  EXPECT_EQ(record->find("source")->as_string(), "backend");
  EXPECT_TRUE(record->find("timestamp")->as_string().has_value());
  ASSERT_NE(record->find("details"), nullptr) << records[0];
  // The details are a string that holds JSON, not a nested object, hence the comparison with the
  // text "{}".
  EXPECT_EQ(record->find("details")->as_string(), "{}");
}

TEST(FailureLog, RecordsKeepTheirKeysInByteOrderWithDetailsAlwaysPresentAsText) {
  // The time lies 46800 seconds after midnight UTC, which gives the 13:00:00+00:00 in the expected
  // texts.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797426000));
  const struct {
    const char* label;
    FailureRecord record;
    std::string expected;
  } cases[] = {
      {"details given",
       {.category = "archive_asset",
        .message = "failed",
        .details = R"({"status":404})",
        .path = std::nullopt,
        .reason = std::nullopt},
       R"({"category":"archive_asset","details":"{\"status\":404}","level":"error","message":"failed",)"
       R"("source":"backend","timestamp":"2026-12-16T13:00:00+00:00"})"},
      {"no details",
       {.category = "catalog_batch",
        .message = "gone",
        .details = {},
        .path = std::nullopt,
        .reason = std::nullopt},
       R"({"category":"catalog_batch","details":"{}","level":"error","message":"gone",)"
       R"("source":"backend","timestamp":"2026-12-16T13:00:00+00:00"})"},
      {"path and reason between message and source",
       {.category = "file_read",
        .message = "unread",
        .details = {},
        .path = "/m/a\"b.png",
        .reason = "Permission denied"},
       R"({"category":"file_read","details":"{}","level":"error","message":"unread","path":"/m/a\"b.png",)"
       R"("reason":"Permission denied","source":"backend","timestamp":"2026-12-16T13:00:00+00:00"})"},
  };
  // An absent path or reason leaves its key out, while absent details are written as "{}".
  for (const auto& c : cases) EXPECT_EQ(failure_record(c.record, when), c.expected) << c.label;
}

}  // namespace
}  // namespace lorvane
