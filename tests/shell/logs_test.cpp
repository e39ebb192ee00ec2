// The log commands and the error-log hook: tagging, kept records, rotation, reads and clearing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/program.h"
#include "common/json.h"
#include "common/time.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "shell/logs.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::shell {

using namespace lorvane::commands;
namespace {

using lorvane::test::call_command;
using lorvane::test::read_file;
using lorvane::test::TempDir;
using lorvane::test::write_file;

std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

TEST(RunIdTagTest, ObjectsComeBackCompactWithSortedKeysAndTheRunId) {
  const std::string id = json_text(run_id());
  const struct {
    const char* label;
    std::string record;
    std::string tagged;
  } cases[] = {
      {"the page's record",
       R"({"timestamp":"2026-01-02T03:04:05.000Z","level":"error","source":"frontend",)"
       R"("category":"console_error","message":"boom","stack":"at x","context":{"b":1,"a":[1.5]}})",
       R"({"category":"console_error","context":{"a":[1.5],"b":1},"level":"error","message":"boom","run_id":)" +
           id + R"(,"source":"frontend","stack":"at x","timestamp":"2026-01-02T03:04:05.000Z"})"},
      {"an earlier run id is replaced", R"({ "run_id" : 7, "message" : "x" })",
       R"({"message":"x","run_id":)" + id + "}"},
      {"empty object", "{}", R"({"run_id":)" + id + "}"},
      {"array unchanged", R"([1, {"a":2}])", R"([1, {"a":2}])"},
      {"text unchanged", "not json {", "not json {"},
      {"string unchanged", R"("text")", R"("text")"},
      {"empty unchanged", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_with_run_id(c.record), c.tagged) << c.label;
}

class LogCommandsTest : public ::testing::Test {
 protected:
  LogCommandsTest() : dispatcher_(table_, state_) { state_.data_dir = dir_.path(); }

  std::filesystem::path file(std::string_view name) const { return dir_.path() / name; }

  Reply call(std::string name, std::string_view args = "{}") {
    return call_command(dispatcher_, std::move(name), args);
  }

  TempDir dir_;
  AppState state_;
  CommandTable table_ = app::build_command_table();
  Dispatcher dispatcher_;
};

TEST_F(LogCommandsTest, FreshFolderReadsEmptyLogsAndClears) {
  for (const char* reader : {"get_error_log_content", "get_perf_log_content"}) {
    Reply reply = call(reader);
    ASSERT_EQ(reply.kind(), Reply::Kind::kJson) << reader << ": " << reply.body();
    EXPECT_EQ(reply.body(), "\"\"") << reader;
  }
  Reply cleared = call("clear_error_log");
  EXPECT_EQ(cleared.kind(), Reply::Kind::kJson);
  EXPECT_EQ(cleared.body(), "null");
}

TEST_F(LogCommandsTest, ReadersAnswerTheFileAsStoredOrFailOnBytesThatAreNotUtf8) {
  write_file(file(kErrorLogName), "{\"a\":1}\r\n{\"b\":\"\xE5\x86\x99\"}\n");
  Reply stored = call("get_error_log_content");
  ASSERT_EQ(stored.kind(), Reply::Kind::kJson);
  EXPECT_EQ(stored.body(), json_text("{\"a\":1}\r\n{\"b\":\"\xE5\x86\x99\"}\n"));

  write_file(file(kPerfLogName), "ok\n\xFF\xFE broken\n");
  Reply broken = call("get_perf_log_content");
  ASSERT_TRUE(broken.is_error());
  EXPECT_EQ(broken.body(), "stream did not contain valid UTF-8");

  std::filesystem::remove(file(kErrorLogName));
  std::filesystem::create_directory(file(kErrorLogName));
  Reply unreadable = call("get_error_log_content");
  ASSERT_TRUE(unreadable.is_error());
  EXPECT_EQ(unreadable.body(), "Is a directory (os error 21)");
}

TEST_F(LogCommandsTest, WrittenRecordsAreKeptOnePerLine) {
  ASSERT_EQ(call("write_error_log", R"({"logEntry":"{\"message\":\"first\",\"level\":\"error\"}"})").body(),
            "null");
  ASSERT_EQ(call("write_error_log", R"({"logEntry":"[1,\n2]"})").body(), "null");
  ASSERT_EQ(call("write_error_log", R"({"logEntry":""})").body(), "null");
  ASSERT_EQ(call("write_error_log", R"({"logEntry":"plain\r\ntext"})").body(), "null");
  EXPECT_EQ(read_file(file(kErrorLogName)), R"({"level":"error","message":"first","run_id":)" +
                                                json_text(run_id()) + "}\n[1, 2]\nplain  text\n");

  ASSERT_EQ(call("write_perf_log", R"({"logEntry":"{\"b\":1,\"a\":2}"})").body(), "null");
  EXPECT_EQ(read_file(file(kPerfLogName)), "{\"b\":1,\"a\":2}\n");
  EXPECT_EQ(call("get_perf_log_content").body(), json_text("{\"b\":1,\"a\":2}\n"));
}

TEST_F(LogCommandsTest, BackEndReportsGoToTheSameLog) {
  add_run_id(state_.data_dir, R"({"event_type":"metadata_bucket_write_failed","error":"disk full"})");
  EXPECT_EQ(read_file(file(kErrorLogName)),
            R"({"error":"disk full","event_type":"metadata_bucket_write_failed","run_id":)" +
                json_text(run_id()) + "}\n");
}

TEST_F(LogCommandsTest, ErrorLogRotatesBeforeAnAppendWouldPassFourMebibytes) {
  const std::string record = "[\"0123456789\"]";  // not an object: stored as sent, 14 bytes and a line break
  const std::size_t line = record.size() + 1;

  // Room for exactly one more line: no rotation.
  std::string full(kErrorLogRotateBytes - line, 'x');
  write_file(file(kErrorLogName), full);
  write_file(file(kRotatedErrorLogName), "older run\n");
  add_run_id(state_.data_dir, record);
  EXPECT_EQ(std::filesystem::file_size(file(kErrorLogName)), kErrorLogRotateBytes);
  EXPECT_EQ(read_file(file(kRotatedErrorLogName)), "older run\n");

  // One byte more would pass the limit: the log moves over the rotated one and starts afresh.
  add_run_id(state_.data_dir, record);
  EXPECT_EQ(read_file(file(kErrorLogName)), record + "\n");
  EXPECT_EQ(std::filesystem::file_size(file(kRotatedErrorLogName)), kErrorLogRotateBytes);
  EXPECT_EQ(read_file(file(kRotatedErrorLogName)).substr(full.size()), record + "\n");
}

TEST_F(LogCommandsTest, ClearDeletesBothErrorLogsAndKeepsThePerformanceLog) {
  write_file(file(kErrorLogName), "a\n");
  write_file(file(kRotatedErrorLogName), "b\n");
  write_file(file(kPerfLogName), "c\n");
  EXPECT_EQ(call("clear_error_log").body(), "null");
  EXPECT_FALSE(std::filesystem::exists(file(kErrorLogName)));
  EXPECT_FALSE(std::filesystem::exists(file(kRotatedErrorLogName)));
  EXPECT_EQ(read_file(file(kPerfLogName)), "c\n");
  EXPECT_EQ(call("get_error_log_content").body(), "\"\"");
}

TEST_F(LogCommandsTest, WriteCommandsNeedATextEntry) {
  Reply missing = call("write_error_log");
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(
      missing.body(),
      "invalid args `logEntry` for command `write_error_log`: command write_error_log missing required key "
      "logEntry");
  Reply number = call("write_perf_log", R"({"logEntry":5})");
  ASSERT_TRUE(number.is_error());
  EXPECT_EQ(
      number.body(),
      "invalid args `logEntry` for command `write_perf_log`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(std::filesystem::exists(file(kErrorLogName)));
  EXPECT_FALSE(std::filesystem::exists(file(kPerfLogName)));
}

}  // namespace
}  // namespace lorvane::shell
