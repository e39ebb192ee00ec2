// The dispatcher: name lookup, argument pulling with its error texts, where commands run, and answers.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "commands/app_state.h"
#include "commands/command_context.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/pools.h"
#include "common/sync.h"
#include "support/call_command.h"

namespace lorvane::shell {

using namespace lorvane::commands;
namespace {

using lorvane::test::call_command;
using lorvane::test::call_with_args;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Answers with its own command name, so a lookup that lands on the wrong entry shows.
Reply answer_own_name(CommandContext& context) {
  return Reply::value(json::Value(context.name()));
}

// The page speaks exactly these many commands and shell requests; a command added or dropped must change
// the page too.
static_assert(kCommandCount == 80);
static_assert(kShellRequestCount == 17);

TEST(CommandTableTest, EveryNameFindsItsOwnEntryOnceItHasABody) {
  CommandTable table;
  for (const CommandSpec& spec : CommandTable::specs()) {
    EXPECT_EQ(table.find(spec.name), nullptr) << spec.name;
    table.set_body(spec.name, answer_own_name);
  }
  for (const CommandSpec& spec : CommandTable::specs()) {
    const CommandTable::Entry* entry = table.find(spec.name);
    ASSERT_NE(entry, nullptr) << spec.name;
    EXPECT_EQ(entry->spec->name, spec.name);
  }
  for (std::string_view near_miss : {"get_Items", "get_items ", " get_items", "get_item", "get_itemz", "",
                                     "extract_archive_entries_to_folderx", "GET_ITEMS"}) {
    EXPECT_EQ(table.find(near_miss), nullptr) << "'" << near_miss << "'";
  }
}

TEST(CommandTableTest, OnlyTheWindowCommandsRunOnTheMainThread) {
  std::vector<std::string_view> main_thread;
  for (const CommandSpec& spec : CommandTable::specs()) {
    if (spec.runs == RunsOn::kMainThread) main_thread.push_back(spec.name);
  }
  EXPECT_THAT(main_thread, ElementsAre("relaunch_app", "set_window_theme"));
}

TEST(CommandTableTest, ShellRequestsAreEntriesBesideTheCommands) {
  CommandTable table;
  for (const CommandSpec& spec : CommandTable::shell_request_specs()) {
    EXPECT_EQ(table.find(spec.name), nullptr) << spec.name;
    table.set_body(spec.name, answer_own_name);
    // Those on the window run where it lives; dialogs, folders and the shell's facts on the runtime.
    EXPECT_EQ(spec.runs == RunsOn::kMainThread, spec.name.starts_with("plugin:window|")) << spec.name;
  }
  for (const CommandSpec& spec : CommandTable::shell_request_specs()) {
    const CommandTable::Entry* entry = table.find(spec.name);
    ASSERT_NE(entry, nullptr) << spec.name;
    EXPECT_EQ(entry->spec->name, spec.name);
  }
  // No command is found through a shell request's body, nor the other way round.
  EXPECT_EQ(table.find("get_items"), nullptr);
  for (std::string_view near_miss : {"plugin:window|Minimize", "plugin:window|minimize ", "plugin:window|",
                                     "plugin:window minimize", "window|minimize", "plugin:shell|info|x"}) {
    EXPECT_EQ(table.find(near_miss), nullptr) << "'" << near_miss << "'";
  }
}

Reply echo_folder_path(CommandContext& context) {
  Result<std::string> folder = context.args().required<std::string>("folderPath");
  if (!folder) return Reply::error(folder.error());
  return Reply::value(json::Value(*folder));
}

Reply echo_optional_flag(CommandContext& context) {
  Result<std::optional<bool>> defer = context.args().optional<bool>("deferAnalysis");
  if (!defer) return Reply::error(defer.error());
  return Reply::json(!*defer ? "\"absent\"" : (**defer ? "true" : "false"));
}

Reply fail_inside(CommandContext&) {
  throw std::runtime_error("the library gave up");
}

Reply binary_answer(CommandContext&) {
  return Reply::bytes(std::string("\x00\x01\xFF", 3));
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : runtime_({"test-runtime", 2, 2}),
        blocking_({"test-blocking", 0, 4}),
        dispatcher_(table_, state_, runtime_, blocking_) {
    table_.set_body("get_extension_counts", echo_folder_path);
    table_.set_body("quick_rescan", echo_optional_flag);
    table_.set_body("get_grid_binary", binary_answer);
    table_.set_body("clear_database", fail_inside);
  }

  Reply call(std::string name, std::string_view args) {
    return call_command(dispatcher_, std::move(name), args);
  }

  AppState state_;
  CommandTable table_ = app::build_command_table();
  ThreadPool runtime_;
  ThreadPool blocking_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, UnknownNamesAndCommandsNotBuiltAnswerNotFound) {
  // A table whose bodies are not installed stands for a program built without a command.
  CommandTable without_bodies;
  Dispatcher bare(without_bodies, state_, runtime_, blocking_);
  const std::pair<const Dispatcher*, const char*> cases[] = {{&dispatcher_, "get_Items"},
                                                             {&dispatcher_, "get_items "},
                                                             {&dispatcher_, "no_such_command"},
                                                             {&bare, "save_comic_page_offsets"}};
  for (const auto& [dispatcher, name] : cases) {
    std::optional<Reply> answer;
    bool found = dispatcher->dispatch(
        Call{name, json::Value(json::Object{}), Resolver([&](Reply reply) { answer = std::move(reply); })});
    EXPECT_FALSE(found) << name;
    ASSERT_TRUE(answer.has_value()) << name << ": answered before dispatch returns";
    ASSERT_EQ(answer->kind(), Reply::Kind::kNotFound);
    EXPECT_EQ(answer->body(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  const struct {
    const char* label;
    const char* name;
    const char* args;
    const char* message;
  } cases[] = {
      {"missing key", "get_extension_counts", "{}",
       "invalid args `folderPath` for command `get_extension_counts`: command get_extension_counts missing "
       "required key folderPath"},
      {"null for a required key", "get_extension_counts", R"({"folderPath":null})",
       "invalid args `folderPath` for command `get_extension_counts`: invalid type: null, expected a string"},
      {"wrong type", "get_extension_counts", R"({"folderPath":5})",
       "invalid args `folderPath` for command `get_extension_counts`: invalid type: integer `5`, expected a "
       "string"},
      {"only the snake_case twin", "get_extension_counts", R"({"folder_path":"/a"})",
       "invalid args `folderPath` for command `get_extension_counts`: command get_extension_counts missing "
       "required key folderPath"},
      {"arguments that are no object", "get_extension_counts", R"(["/a"])",
       "invalid args `folderPath` for command `get_extension_counts`: command get_extension_counts missing "
       "required key folderPath"},
      {"wrong type for an optional key", "quick_rescan", R"({"deferAnalysis":"yes"})",
       "invalid args `deferAnalysis` for command `quick_rescan`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    Reply reply = call(c.name, c.args);
    ASSERT_TRUE(reply.is_error()) << c.label;
    EXPECT_EQ(reply.body(), c.message) << c.label;
  }
}

TEST_F(DispatcherTest, PresentKeysAreReadAndExtraKeysIgnored) {
  EXPECT_EQ(call("get_extension_counts", R"({"folder_path":"/b","folderPath":"/a","other":[{}]})").body(),
            "\"/a\"");
  EXPECT_EQ(call("quick_rescan", "{}").body(), "\"absent\"");
  EXPECT_EQ(call("quick_rescan", R"({"deferAnalysis":null})").body(), "\"absent\"");
  EXPECT_EQ(call("quick_rescan", R"({"deferAnalysis":true})").body(), "true");
}

TEST_F(DispatcherTest, BytePayloadsCarryNoKeys) {
  Reply keyed = call_with_args(dispatcher_, "get_extension_counts", RawPayload{"\x01\x02"});
  ASSERT_TRUE(keyed.is_error());
  EXPECT_THAT(keyed.body(), HasSubstr("invalid args `folderPath` for command `get_extension_counts`: "));
  Reply keyless = call_with_args(dispatcher_, "get_grid_binary", RawPayload{"ignored"});
  ASSERT_EQ(keyless.kind(), Reply::Kind::kBytes);
}

TEST_F(DispatcherTest, RawBytesAnswerKeepsEveryByte) {
  Reply reply = call("get_grid_binary", "{}");
  ASSERT_EQ(reply.kind(), Reply::Kind::kBytes);
  EXPECT_EQ(reply.body(), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(reply.content_type(), "application/octet-stream");
}

TEST_F(DispatcherTest, BodyThatFailsStillAnswersWithTheFailure) {
  Reply reply = call("clear_database", "{}");
  ASSERT_TRUE(reply.is_error());
  EXPECT_THAT(reply.body(), HasSubstr("the library gave up"));
}

// Two calls sent together: the first waits on the blocking pool until the second has been answered.
std::shared_future<void> g_second_answered;

Reply wait_for_the_second(CommandContext& context) {
  return context.run_blocking([second = g_second_answered] {
    bool released = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return released ? Reply::json("\"first\"") : Reply::error("never released");
  });
}

Reply answer_at_once(CommandContext&) {
  return Reply::json("\"second\"");
}

// What both answers touch. Every resolver's callback holds it: the thread that delivers the last answer is
// still inside it when the test has seen that answer and ended.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> second_answered;
  std::promise<void> both;
};

TEST_F(DispatcherTest, CallsSentTogetherMayBeAnsweredInTheOppositeOrder) {
  auto answers = std::make_shared<Answers>();
  g_second_answered = answers->second_answered.get_future().share();
  table_.set_body("get_items", wait_for_the_second);
  table_.set_body("get_grid_metrics", answer_at_once);

  auto record = [answers](Reply reply) {
    std::lock_guard<std::mutex> lock(answers->mutex);
    answers->order.push_back(reply.body());
    if (reply.body() == "\"second\"") answers->second_answered.set_value();
    if (answers->order.size() == 2) answers->both.set_value();
  };
  std::future<void> both = answers->both.get_future();
  EXPECT_TRUE(dispatcher_.dispatch(Call{"get_items", json::Value(json::Object{}), Resolver(record)}));
  EXPECT_TRUE(dispatcher_.dispatch(Call{"get_grid_metrics", json::Value(json::Object{}), Resolver(record)}));
  ASSERT_EQ(both.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(answers->mutex);
  EXPECT_THAT(answers->order, ElementsAre("\"second\"", "\"first\""));
  g_second_answered = {};
}

// A call that outlives the test helper's patience: the body is let go only once the helper has reported
// that it gave up, and says when it is done with what the caller holds.
std::shared_future<void> g_let_go;
std::atomic<bool> g_body_done{false};

Reply answer_once_let_go(CommandContext&) {
  const bool released = g_let_go.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  g_body_done = true;
  return released ? Reply::json("\"late\"") : Reply::error("never let go");
}

// Records the failures reported on this thread, and lets the body go at the first.
class LetGoAtFailure final : public ::testing::ScopedFakeTestPartResultReporter {
 public:
  LetGoAtFailure(::testing::TestPartResultArray* failures, std::promise<void>& let_go)
      : ScopedFakeTestPartResultReporter(failures), let_go_(let_go) {}
  void ReportTestPartResult(const ::testing::TestPartResult& result) override {
    ScopedFakeTestPartResultReporter::ReportTestPartResult(result);
    if (!released_) let_go_.set_value();
    released_ = true;
  }

 private:
  std::promise<void>& let_go_;
  bool released_ = false;
};

// A call the helper gave up on still runs on the caller's state, so the helper waits for its end before it
// returns, and gives its late answer.
TEST_F(DispatcherTest, TheCallHelperReturnsOnlyOnceACallItGaveUpOnHasEnded) {
  table_.set_body("get_items", answer_once_let_go);
  std::promise<void> let_go;
  g_let_go = let_go.get_future().share();
  g_body_done = false;
  ::testing::TestPartResultArray failures;
  Reply reply = Reply::null();
  bool done_at_return = false;
  {
    // What fails inside is recorded here, not in this test: the checks come after.
    const LetGoAtFailure reporter(&failures, let_go);
    reply = call_command(dispatcher_, "get_items", "{}", std::chrono::seconds(0));
    done_at_return = g_body_done;
  }
  EXPECT_TRUE(done_at_return) << "the helper returned while the call still ran";
  ASSERT_GE(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).message(),
              HasSubstr("the call get_items was not answered within 0 s"));
  EXPECT_EQ(reply.body(), "\"late\"");
  g_let_go = {};
}

// A desktop with nothing on it: the dispatcher only needs one to run the main-thread commands.
class EmptyDesktop final : public platform::DesktopServices {
 public:
  platform::DesktopWindow* main_window() override { return nullptr; }
  void show_file_dialog(platform::FileDialog, platform::FileDialogDone done) override { done({}); }
  std::optional<std::string> download_dir() override { return std::nullopt; }
  void copy_files_to_clipboard(std::vector<std::string>, platform::DesktopActionDone done) override {
    done({});
  }
  void drag_files_out(std::vector<std::string>, platform::DesktopActionDone done) override { done({}); }
};

// What the theme body below saw, on which thread.
struct ThemeCalls {
  std::vector<std::optional<std::string>> themes;
  std::thread::id thread;
};
ThemeCalls* g_theme_calls = nullptr;

Reply record_theme(CommandContext& context) {
  Result<std::optional<std::string>> theme = context.args().optional<std::string>("theme");
  if (!theme) return Reply::error(theme.error());
  g_theme_calls->themes.push_back(*theme);
  g_theme_calls->thread = std::this_thread::get_id();
  if (*theme == "Dark") return Reply::error("unsupported theme: Dark");
  return Reply::null();
}

TEST_F(DispatcherTest, WindowCommandsRunAtOnceOnTheCallingThread) {
  EmptyDesktop desktop;
  state_.desktop = &desktop;
  ThemeCalls calls;
  g_theme_calls = &calls;
  table_.set_body("set_window_theme", record_theme);
  const struct {
    const char* args;
    std::optional<std::string> theme;
    const char* answer;
  } cases[] = {
      {"{}", std::nullopt, "null"},
      {R"({"theme":null})", std::nullopt, "null"},
      {R"({"theme":"light"})", "light", "null"},
      {R"({"theme":"Dark"})", "Dark", "unsupported theme: Dark"},
  };
  for (const auto& c : cases) {
    std::optional<Reply> answer;
    Result<json::Value> args = json::parse(c.args);
    ASSERT_TRUE(args.ok());
    EXPECT_TRUE(dispatcher_.dispatch(Call{"set_window_theme", std::move(args).value(),
                                          Resolver([&](Reply r) { answer = std::move(r); })}));
    ASSERT_TRUE(answer.has_value()) << c.args;
    EXPECT_EQ(answer->body(), c.answer) << c.args;
    EXPECT_EQ(calls.themes.back(), c.theme) << c.args;
    EXPECT_EQ(calls.thread, std::this_thread::get_id());
  }
  Reply wrong = call("set_window_theme", R"({"theme":1})");
  ASSERT_TRUE(wrong.is_error());
  EXPECT_EQ(
      wrong.body(),
      "invalid args `theme` for command `set_window_theme`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(calls.themes.size(), 4u);
  g_theme_calls = nullptr;
}

TEST_F(DispatcherTest, WindowCommandsDoNotExistWithoutADesktop) {
  for (const char* name :
       {"set_window_theme", "relaunch_app", "plugin:window|minimize", "plugin:window|close"}) {
    std::optional<Reply> answer;
    EXPECT_FALSE(dispatcher_.dispatch(
        Call{name, json::Value(json::Object{}), Resolver([&](Reply r) { answer = std::move(r); })}))
        << name;
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(answer->kind(), Reply::Kind::kNotFound);
    EXPECT_EQ(answer->body(), "Command " + std::string(name) + " not found");
  }
}

// A shell request is a command like the others: found in the table, its arguments read by the one reader,
// run where its entry says and answered through the resolver.
TEST_F(DispatcherTest, ShellRequestsGoThroughTheDispatcher) {
  Reply info = call("plugin:shell|info", "{}");
  ASSERT_EQ(info.kind(), Reply::Kind::kJson);
  EXPECT_EQ(info.body(), R"({"transport":"http","asset_base":null})");
  Reply dialog = call("plugin:dialog|open", R"({"directory":true})");
  ASSERT_EQ(dialog.kind(), Reply::Kind::kError);
  EXPECT_EQ(dialog.body(), "not available without the desktop window");

  EmptyDesktop desktop;
  state_.desktop = &desktop;
  EXPECT_EQ(call("plugin:shell|info", "{}").body(), R"({"transport":"scheme","asset_base":null})");
  // EmptyDesktop closes every dialog at once, as a cancel.
  EXPECT_EQ(call("plugin:dialog|open", "{}").body(), "null");
  Reply wrong = call("plugin:dialog|open", R"({"multiple":"yes"})");
  ASSERT_EQ(wrong.kind(), Reply::Kind::kError);
  EXPECT_EQ(
      wrong.body(),
      "invalid args `multiple` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a "
      "boolean");
  // A window request without the window it acts on is unknown, as it is without a desktop.
  Reply minimize = call("plugin:window|minimize", "{}");
  EXPECT_EQ(minimize.kind(), Reply::Kind::kNotFound);
  EXPECT_EQ(minimize.body(), "Command plugin:window|minimize not found");
}

}  // namespace
}  // namespace lorvane::shell
