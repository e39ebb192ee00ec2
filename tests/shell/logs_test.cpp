// The log commands and the error-log hook: tagging, kept records, rotation, reads and clearing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/time.h"
#include "shell/logs.h"
#include "shell/unreadable_log.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::shell {

using namespace lorvane::commands;
namespace {

using lorvane::test::call_command;
using lorvane::test::read_file;
using lorvane::test::TempDir;
using lorvane::test::write_file;

// Gives the text as a JSON string literal with its quotes and escapes, so expected replies and
// records can be compared byte for byte.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// Each case compares the whole output text, so key order and spacing count as well as content. An
// object is written anew in compact form with keys sorted at every depth, which puts run_id
// between message and source. Anything that is not an object comes back byte for byte: the array
// keeps the space after its first comma.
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

// Runs the log commands through the program's own command table against a temporary folder, so a
// test can mix command calls, direct calls of the writers and plain file access on the same logs.
// dispatcher_ is declared after table_ and state_ because it is built from both, and members are
// built in the order of declaration.
class LogCommandsTest : public ::testing::Test {
 protected:
  // data_dir is set only after dispatcher_ has been built, so the tests rely on the commands
  // seeing state_ as it is at the time of the call.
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

// A log that does not exist yet is no failure: it reads as the empty JSON string, and clearing
// succeeds with nothing to delete.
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

// A reader answers the log as one JSON string and does not tidy it: the CRLF after the first line
// has to survive. Bytes that are not UTF-8 fail the whole read instead of being replaced.
TEST_F(LogCommandsTest, ReadersAnswerTheFileAsStoredOrFailOnBytesThatAreNotUtf8) {
  write_file(file(kErrorLogName), "{\"a\":1}\r\n{\"b\":\"\xE5\x86\x99\"}\n");
  Reply stored = call("get_error_log_content");
  ASSERT_EQ(stored.kind(), Reply::Kind::kJson);
  EXPECT_EQ(stored.body(), json_text("{\"a\":1}\r\n{\"b\":\"\xE5\x86\x99\"}\n"));

  // The bytes FF and FE occur nowhere in valid UTF-8, so the valid first line cannot save the
  // read.
  write_file(file(kPerfLogName), "ok\n\xFF\xFE broken\n");
  Reply broken = call("get_perf_log_content");
  ASSERT_TRUE(broken.is_error());
  EXPECT_EQ(broken.body(), "stream did not contain valid UTF-8");

  // The name has to be free before a folder can take it. The folder then stands for a log that
  // exists but cannot be read, which must not look like a missing, empty one.
  std::filesystem::remove(file(kErrorLogName));
  std::filesystem::create_directory(file(kErrorLogName));
  Reply unreadable = call("get_error_log_content");
  ASSERT_TRUE(unreadable.is_error());
  EXPECT_EQ(unreadable.body(), "Is a directory (os error 21)");

  // Read as a plain file, the null device would give an empty log without an error. The expected
  // failure shows that the kind of file behind the link is looked at.
  std::filesystem::remove(file(kPerfLogName));
  std::filesystem::create_symlink("/dev/null", file(kPerfLogName));
  Reply device = call("get_perf_log_content");
  ASSERT_TRUE(device.is_error());
  EXPECT_EQ(device.body(), "Invalid argument (os error 22)");
}

// The entries arrive as JSON strings inside the arguments, so their escapes are decoded before the
// record is stored. Keeping one record per line then means that no line break inside an entry may
// reach the file.
TEST_F(LogCommandsTest, WrittenRecordsAreKeptOnePerLine) {
  ASSERT_EQ(call("write_error_log", R"({"logEntry":"{\"message\":\"first\",\"level\":\"error\"}"})").body(),
            "null");
  // The decoded entry holds a real line break, which becomes one space: the file gets [1, 2].
  ASSERT_EQ(call("write_error_log", R"({"logEntry":"[1,\n2]"})").body(), "null");
  // An empty entry is answered like the others but adds no line, so the four calls leave three
  // lines.
  ASSERT_EQ(call("write_error_log", R"({"logEntry":""})").body(), "null");
  // CR and LF are replaced one by one, which is why two spaces stand between the words.
  ASSERT_EQ(call("write_error_log", R"({"logEntry":"plain\r\ntext"})").body(), "null");
  EXPECT_EQ(read_file(file(kErrorLogName)), R"({"level":"error","message":"first","run_id":)" +
                                                json_text(run_id()) + "}\n[1, 2]\nplain  text\n");

  // The performance log takes the record as sent: b stays before a, and no run_id is added.
  ASSERT_EQ(call("write_perf_log", R"({"logEntry":"{\"b\":1,\"a\":2}"})").body(), "null");
  EXPECT_EQ(read_file(file(kPerfLogName)), "{\"b\":1,\"a\":2}\n");
  EXPECT_EQ(call("get_perf_log_content").body(), json_text("{\"b\":1,\"a\":2}\n"));
}

// Calls the hook directly, without a command. The record must get the same tagging and sorted keys
// as one sent by the page and land in the same file.
TEST_F(LogCommandsTest, BackEndReportsGoToTheSameLog) {
  add_run_id(state_.data_dir, R"({"event_type":"metadata_bucket_write_failed","error":"disk full"})");
  EXPECT_EQ(read_file(file(kErrorLogName)),
            R"({"error":"disk full","event_type":"metadata_bucket_write_failed","run_id":)" +
                json_text(run_id()) + "}\n");
}

// The keys of each line of the error log as the page reads it, in stored order.
std::vector<std::vector<std::string>> keys_per_line(const Reply& log) {
  // The log is JSON inside JSON: the reply is parsed once to get the text of the log, then each
  // line is parsed by itself.
  Result<json::Value> text = json::parse(log.body());
  std::vector<std::vector<std::string>> lines;
  if (!text || !text->is_string()) {
    ADD_FAILURE() << log.body();
    return lines;
  }
  // This view points into text, which therefore has to outlive the loop.
  std::string_view rest = *text->as_string();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    Result<json::Value> record = json::parse(rest.substr(0, end));
    EXPECT_TRUE(record && record->is_object()) << rest.substr(0, end);
    // The entry is added before the record is checked. A line that does not parse leaves an empty
    // key list, so the lines after it keep their positions in the comparison.
    std::vector<std::string>& keys = lines.emplace_back();
    if (record && record->is_object()) {
      for (const json::Member& member : *record->as_object()) keys.push_back(member.key);
    }
    // A last line without a line break gives npos. The rest is then dropped whole, because end + 1
    // would wrap round to 0 and the loop would never finish.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return lines;
}

TEST_F(LogCommandsTest, BackEndFailuresOfEveryWriterShareOneShapeBesideOlderRecords) {
  // Written by earlier versions: one record without details, one with them.
  write_file(file(kErrorLogName),
             R"({"category":"catalog_batch","level":"error","message":"old","source":"backend",)"
             R"("timestamp":"2026-01-02T03:04:05+00:00"})"
             "\n"
             R"({"category":"watcher","details":"{}","level":"error","message":"old","source":"backend",)"
             R"("timestamp":"2026-01-02T03:04:05+00:00"})"
             "\n");
  // Both writers below get this one sink, so their records take the same way into the error log as
  // those of the page.
  const auto sink = [this](std::string_view record) { add_run_id(state_.data_dir, record); };
  set_failure_sink(sink);
  report_failure("catalog_batch", "Catalog batch failed");
  // The sink captures this test object, so it must not stay installed after the test has ended.
  set_failure_sink(nullptr);
  {
    // The block ends the life of unreadable before the log is read below, so a record written as
    // late as its destructor is still counted.
    UnreadableLog unreadable(sink, "scan");
    unreadable.note("/m/a.png", "Permission denied");
  }

  using Keys = std::vector<std::string>;
  const Keys shape = {"category", "details", "level", "message", "run_id", "source", "timestamp"};
  Keys with_file = shape;
  // Index 4 lies just after message, so path and reason go in before run_id and the expected list
  // stays sorted.
  with_file.insert(with_file.begin() + 4, {"path", "reason"});
  // The two older lines must come back without a run_id, and the first one without details:
  // appending tags the new record and leaves stored lines alone.
  EXPECT_THAT(keys_per_line(call("get_error_log_content")),
              ::testing::ElementsAre(Keys{"category", "level", "message", "source", "timestamp"},
                                     Keys{"category", "details", "level", "message", "source", "timestamp"},
                                     shape, with_file));
}

TEST_F(LogCommandsTest, LogsRotateBeforeAnAppendWouldPassFourMebibytes) {
  const std::string record = "[\"0123456789\"]";  // not an object: stored as sent, 14 bytes and a line break
  // The line break counts towards the limit, so one append adds 15 bytes.
  const std::size_t line = record.size() + 1;
  // Both writers have the same signature, so a function pointer lets one sequence of steps check
  // each log with its own rotated name.
  const struct {
    std::string_view log;
    std::string_view rotated;
    void (*append)(const std::filesystem::path&, std::string_view);
  } logs[] = {
      {kErrorLogName, kRotatedErrorLogName, add_run_id},
      {kPerfLogName, kRotatedPerfLogName, append_perf_record},
  };
  // The log starts 15 bytes below the limit. The first append fills it to exactly kLogRotateBytes,
  // which is still allowed; the second would reach the limit plus 15 and has to rotate first.
  for (const auto& log : logs) {
    // Room for exactly one more line: no rotation.
    std::string full(kLogRotateBytes - line, 'x');
    write_file(file(log.log), full);
    // The rotated file already has content, so the test can tell a log left alone from one that
    // was moved over it.
    write_file(file(log.rotated), "older run\n");
    log.append(state_.data_dir, record);
    EXPECT_EQ(std::filesystem::file_size(file(log.log)), kLogRotateBytes) << log.log;
    EXPECT_EQ(read_file(file(log.rotated)), "older run\n") << log.log;

    // One byte more would pass the limit: the log moves over the rotated one and starts afresh.
    log.append(state_.data_dir, record);
    EXPECT_EQ(read_file(file(log.log)), record + "\n") << log.log;
    EXPECT_EQ(std::filesystem::file_size(file(log.rotated)), kLogRotateBytes) << log.log;
    // The rotated file must end with the first record, which shows that the full log was moved
    // whole and the second record went to the new file.
    EXPECT_EQ(read_file(file(log.rotated)).substr(full.size()), record + "\n") << log.log;
  }
  // The readers answer the current logs only.
  EXPECT_EQ(call("get_perf_log_content").body(), json_text(record + "\n"));
  EXPECT_EQ(call("get_error_log_content").body(), json_text(record + "\n"));
}

// Covers three ways of shortening: long texts inside an object are cut one by one, plain text is
// cut at its end, and JSON with no long text to cut is turned into a JSON string.
TEST_F(LogCommandsTest, OneLongRecordIsCutToAValidLineOfBoundedSize) {
  const std::string huge(5 * 1024 * 1024, 'm');
  const std::string page_record = R"({"level":"error","category":"console_error","message":")" + huge +
                                  R"(","stack":")" + std::string(100 * 1024, 's') +
                                  R"(","source":"frontend"})";
  add_run_id(state_.data_dir, page_record);
  const std::string stored = read_file(file(kErrorLogName));
  // The limit applies to the record alone; the one extra byte is its line break.
  ASSERT_LE(stored.size(), kLogRecordMaxBytes + 1);
  ASSERT_EQ(stored.back(), '\n');
  Result<json::Value> line = json::parse(stored);
  ASSERT_TRUE(line.ok()) << line.error();
  // The short members stay whole; the long texts keep their beginning and end with the marker.
  EXPECT_EQ(line->find("level")->as_string(), "error");
  EXPECT_EQ(line->find("category")->as_string(), "console_error");
  EXPECT_EQ(line->find("source")->as_string(), "frontend");
  EXPECT_EQ(line->find("run_id")->as_string(), run_id());
  for (const char* key : {"message", "stack"}) {
    std::string_view text = *line->find(key)->as_string();
    EXPECT_TRUE(text.ends_with(kLogCutMarker)) << key;
    // The message is about fifty times as long as the stack, yet both must keep more than 16 KiB:
    // one long text may not use up the room of the other.
    EXPECT_GT(text.size(), 16 * 1024u) << key;
    // message is filled with m and stack with s, the first letter of each key. The first differing
    // character must therefore be the start of the marker, with nothing lost or mixed in before
    // it.
    EXPECT_EQ(text.find_first_not_of(key[0]), text.size() - kLogCutMarker.size()) << key;
  }

  // Text that is not JSON is cut short, never inside a character, so the log stays UTF-8.
  std::string japanese;
  while (japanese.size() < 2 * kLogRecordMaxBytes) japanese += "\xE5\x86\x99";
  // Each of these characters takes three bytes, and the x in front moves their starts to offsets
  // 1, 4, 7 and so on.
  append_perf_record(state_.data_dir, "x" + japanese);
  const std::string perf = read_file(file(kPerfLogName));
  EXPECT_LE(perf.size(), kLogRecordMaxBytes + 1);
  EXPECT_TRUE(perf.ends_with(std::string(kLogCutMarker) + "\n"));
  // The reader refuses invalid UTF-8, so a JSON reply shows that the cut did not split a
  // character.
  EXPECT_EQ(call("get_perf_log_content").kind(), Reply::Kind::kJson);

  // JSON too long in its structure alone is kept as one JSON text holding its cut beginning.
  std::string array = "[0";
  // Each element is only a few bytes long, so shortening strings cannot bring the array under the
  // limit.
  for (int i = 1; array.size() < 2 * kLogRecordMaxBytes; ++i) array += ",\"" + std::to_string(i) + "\"";
  array += "]";
  // Without this, the file would still begin with the page's record from above and would not parse
  // as one JSON text.
  std::filesystem::remove(file(kErrorLogName));
  add_run_id(state_.data_dir, array);
  const std::string kept = read_file(file(kErrorLogName));
  EXPECT_LE(kept.size(), kLogRecordMaxBytes + 1);
  Result<json::Value> text = json::parse(kept);
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_TRUE(text->is_string());
  EXPECT_TRUE(text->as_string()->starts_with("[0,\"1\",\"2\","));
  EXPECT_TRUE(text->as_string()->ends_with(kLogCutMarker));
}

TEST_F(LogCommandsTest, RecordsUpToTheLimitAreKeptAsSent) {
  // The brackets and quotes take 4 bytes, so the record is exactly kLogRecordMaxBytes long. Its
  // line break does not count, and both writers have to store it unchanged.
  const std::string record = "[\"" + std::string(kLogRecordMaxBytes - 4, 'a') + "\"]";
  ASSERT_EQ(record.size(), kLogRecordMaxBytes);
  add_run_id(state_.data_dir, record);
  append_perf_record(state_.data_dir, record);
  EXPECT_EQ(read_file(file(kErrorLogName)), record + "\n");
  EXPECT_EQ(read_file(file(kPerfLogName)), record + "\n");

  // One byte more, and the text is cut to fit.
  std::filesystem::remove(file(kErrorLogName));
  add_run_id(state_.data_dir, "[\"" + std::string(kLogRecordMaxBytes - 3, 'a') + "\"]");
  Result<json::Value> cut = json::parse(read_file(file(kErrorLogName)));
  ASSERT_TRUE(cut.ok()) << cut.error();
  // The record is still an array after the cut: the long string inside it was shortened, and the
  // structure was kept.
  EXPECT_TRUE(cut->at(0)->as_string()->ends_with(kLogCutMarker));
}

// Clearing covers the current and the rotated error log. The performance log has the same pair of
// files, and neither may be touched.
TEST_F(LogCommandsTest, ClearDeletesBothErrorLogsAndKeepsThePerformanceLog) {
  write_file(file(kErrorLogName), "a\n");
  write_file(file(kRotatedErrorLogName), "b\n");
  write_file(file(kPerfLogName), "c\n");
  write_file(file(kRotatedPerfLogName), "d\n");
  EXPECT_EQ(call("clear_error_log").body(), "null");
  EXPECT_FALSE(std::filesystem::exists(file(kErrorLogName)));
  EXPECT_FALSE(std::filesystem::exists(file(kRotatedErrorLogName)));
  EXPECT_EQ(read_file(file(kPerfLogName)), "c\n");
  EXPECT_EQ(read_file(file(kRotatedPerfLogName)), "d\n");
  EXPECT_EQ(call("get_error_log_content").body(), "\"\"");
}

// A missing and a wrongly typed logEntry are refused while the arguments are read. The check for
// both files at the end shows that nothing was written before the refusal.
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
