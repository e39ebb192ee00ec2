// A page's command call handed to the dispatcher and its answer carried back in the transport's terms.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/program.h"
#include "platform/support/fake_desktop.h"
#include "support/temp_dir.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "app/page_calls.h"
#include "shell/window.h"

namespace lorvane::shell {

using namespace lorvane::commands;
namespace {

using platform::IpcAnswer;

class RecordingResponder final : public platform::IpcResponder {
 public:
  void answer(IpcAnswer answer) override { answered_.set_value(std::move(answer)); }
  std::future<IpcAnswer> future() { return answered_.get_future(); }

 private:
  std::promise<IpcAnswer> answered_;
};

// The window commands as the desktop program has them, on a window without a display.
class WindowCommands final : public MainThreadCommands {
 public:
  Status set_window_theme(void* window, const std::optional<std::string>& theme) override {
    return shell::set_window_theme(*static_cast<platform::DesktopWindow*>(window), theme);
  }
  [[noreturn]] void relaunch_app() override { std::abort(); }
};

class PageCall : public ::testing::Test {
 protected:
  PageCall() { state_.data_dir = data_.path(); }

  IpcAnswer call(std::string name, std::string body, void* window = nullptr) {
    auto responder = std::make_shared<RecordingResponder>();
    std::future<IpcAnswer> answer = responder->future();
    app::dispatch_page_call(dispatcher_, platform::IpcCall{std::move(name), std::move(body), responder}, window);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return IpcAnswer::error("no answer");
    }
    return answer.get();
  }

  test::TempDir data_;
  AppState state_;
  CommandTable table_ = app::build_command_table();
  Dispatcher dispatcher_{table_, state_};
};

TEST_F(PageCall, AnEmptyOrJsonBodyReachesTheCommand) {
  for (const char* body : {"", "{}", " { \"extra\": [1, 2] } "}) {
    IpcAnswer answer = call("get_app_settings", body);
    EXPECT_EQ(answer.kind, IpcAnswer::Kind::kJson) << body << ": " << answer.body;
    EXPECT_TRUE(answer.body.starts_with("{\"theme\":\"dark\",\"is_sidebar_open\":true")) << answer.body;
  }
}

TEST_F(PageCall, ErrorsKeepTheCommandsTextAndUnknownNamesAreMarkedAsSuch) {
  IpcAnswer missing = call("write_error_log", "{}");
  EXPECT_EQ(missing.kind, IpcAnswer::Kind::kError);
  EXPECT_EQ(missing.body,
            "invalid args `logEntry` for command `write_error_log`: command write_error_log missing required "
            "key logEntry");

  IpcAnswer unknown = call("get_Items", "{}");
  EXPECT_EQ(unknown.kind, IpcAnswer::Kind::kNotFound);
  EXPECT_EQ(unknown.body, "Command get_Items not found");

  IpcAnswer not_json = call("write_error_log", "logEntry=1");
  EXPECT_EQ(not_json.kind, IpcAnswer::Kind::kError) << not_json.body;
}

TEST_F(PageCall, WindowCommandsExistOnlyWithAWindowAndActOnTheCallingOne) {
  IpcAnswer without = call("set_window_theme", "{\"theme\":\"dark\"}");
  EXPECT_EQ(without.kind, IpcAnswer::Kind::kNotFound);

  WindowCommands commands;
  state_.main_thread = &commands;
  testing::FakeWindow window;
  EXPECT_EQ(call("set_window_theme", "{\"theme\":\"light\"}", &window).body, "null");
  EXPECT_EQ(call("set_window_theme", "{\"theme\":null}", &window).body, "null");
  IpcAnswer refused = call("set_window_theme", "{\"theme\":\"Dark\"}", &window);
  EXPECT_EQ(refused.kind, IpcAnswer::Kind::kError);
  EXPECT_EQ(refused.body, "unsupported theme: Dark");
  EXPECT_EQ(window.requests, (std::vector<std::string>{"theme light", "theme system"}));
}

}  // namespace
}  // namespace lorvane::shell
