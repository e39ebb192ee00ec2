// Failure reports reach the sink the program installs as error-log records, and only while it is installed.
#include "common/failure_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"

namespace lorvane {
namespace {

TEST(FailureLog, TheSinkGetsOneRecordPerReportUntilItIsTakenAway) {
  std::vector<std::string> records;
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
  EXPECT_EQ(record->find("details"), nullptr);
}

TEST(FailureLog, RecordsKeepTheirKeysInByteOrderWithDetailsAsText) {
  EXPECT_EQ(failure_record("archive_asset", "failed", R"({"status":404})", "2026-12-16T13:00:00+00:00"),
            R"({"category":"archive_asset","details":"{\"status\":404}","level":"error","message":"failed",)"
            R"("source":"backend","timestamp":"2026-12-16T13:00:00+00:00"})");
}

}  // namespace
}  // namespace lorvane
