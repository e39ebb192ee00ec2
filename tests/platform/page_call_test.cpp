// A page's command call handed to the dispatcher and its answer carried back in the transport's terms; the
// page's requests to the shell among them, answered through the desktop services.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/page_calls.h"
#include "app/program.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "platform/support/fake_desktop.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::shell {

using namespace lorvane::commands;
namespace {

using platform::FileDialog;
using platform::IpcAnswer;
using testing::FakeDesktop;
using testing::FakeWindow;
using Requests = std::vector<std::string>;

// Turns the responder's one callback into a future the test can wait on: answer() fulfils the
// promise, and the future taken beforehand hands the value out. A promise takes one value and
// gives out one future, so a second answer, or a second call of future(), throws
// std::future_error.
class RecordingResponder final : public platform::IpcResponder {
 public:
  void answer(IpcAnswer answer) override { answered_.set_value(std::move(answer)); }
  std::future<IpcAnswer> future() { return answered_.get_future(); }

 private:
  std::promise<IpcAnswer> answered_;
};

// A wait of zero seconds only polls: it neither blocks nor takes the value, so get() can still be
// called on the same future afterwards.
bool is_ready(const std::future<IpcAnswer>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Each test gets a fresh program without a desktop: state_.desktop is set by in_window() or not at
// all. Tests hand in a call by name and body, through call() when the answer needs nothing more
// from the test, or through send() when the test has to act before the answer can come.
class PageCall : public ::testing::Test {
 protected:
  PageCall() { state_.data_dir = data_.path(); }

  // The call's answer, whenever it comes.
  std::future<IpcAnswer> send(std::string name, std::string body) {
    // Shared between this function and the call, so that it lives on after the return for as long
    // as the call is held. The future is taken before the dispatch, since the answer may already
    // be in when the dispatch returns, and it stays valid once the responder is gone.
    auto responder = std::make_shared<RecordingResponder>();
    std::future<IpcAnswer> answer = responder->future();
    app::dispatch_page_call(dispatcher_, platform::IpcCall{std::move(name), std::move(body), responder});
    return answer;
  }

  IpcAnswer call(std::string name, std::string body) {
    // `name` is copied, not moved, because await_answer needs it on the next line; `body` has no
    // further use here.
    std::future<IpcAnswer> answer = send(name, std::move(body));
    return test::await_answer(answer, name, std::chrono::seconds(10));
  }

  // The program in the window: a desktop, and its main window once `window` is set.
  void in_window(bool with_main_window = true) {
    // Both pointers lead to members of the fixture, so they hold for the whole test. With
    // `with_main_window` false the desktop is there but its window is not, a state that commands
    // answer differently from having no desktop at all.
    state_.desktop = &desktop_;
    if (with_main_window) desktop_.window = &window_;
  }

  test::TempDir data_;
  AppState state_;
  CommandTable table_ = app::build_command_table();
  // Built from table_ and state_, and so declared after them: members are constructed in the order
  // of their declaration, and a dispatcher moved above the two would be given objects that do not
  // exist yet.
  Dispatcher dispatcher_{table_, state_};
  FakeDesktop desktop_;
  FakeWindow window_;
};

TEST_F(PageCall, AnEmptyOrJsonBodyReachesTheCommand) {
  // An empty body counts as a call without arguments. Spaces around the object and a key the
  // command does not know, here `extra`, do no harm.
  for (const char* body : {"", "{}", " { \"extra\": [1, 2] } "}) {
    IpcAnswer answer = call("get_app_settings", body);
    EXPECT_EQ(answer.kind, IpcAnswer::Kind::kJson) << body << ": " << answer.body;
    // Only the beginning is compared, so settings added further back leave this test alone; the
    // first two keys, their order and their values are fixed.
    EXPECT_TRUE(answer.body.starts_with("{\"theme\":\"dark\",\"is_sidebar_open\":true")) << answer.body;
  }
}

TEST_F(PageCall, ErrorsKeepTheCommandsTextAndUnknownNamesAreMarkedAsSuch) {
  // An empty object is valid JSON, so the failure is the missing key's, and its text names both
  // the argument and the command.
  IpcAnswer missing = call("write_error_log", "{}");
  EXPECT_EQ(missing.kind, IpcAnswer::Kind::kError);
  EXPECT_EQ(missing.body,
            "invalid args `logEntry` for command `write_error_log`: command write_error_log missing required "
            "key logEntry");

  // An unknown name has a kind of its own, so that the transport can tell it from a failing
  // command without reading the text.
  IpcAnswer unknown = call("get_Items", "{}");
  EXPECT_EQ(unknown.kind, IpcAnswer::Kind::kNotFound);
  EXPECT_EQ(unknown.body, "Command get_Items not found");

  // Only the kind is pinned for a body that is not JSON; its text is printed on failure but may
  // change freely.
  IpcAnswer not_json = call("write_error_log", "logEntry=1");
  EXPECT_EQ(not_json.kind, IpcAnswer::Kind::kError) << not_json.body;
}

TEST_F(PageCall, WindowCommandsExistOnlyWithADesktopAndActOnItsMainWindow) {
  // The same call passes through three states: without a desktop the command is not found, with a
  // desktop but no window it is found and fails, and with both it acts.
  IpcAnswer without = call("set_window_theme", "{\"theme\":\"dark\"}");
  EXPECT_EQ(without.kind, IpcAnswer::Kind::kNotFound);

  in_window(false);
  IpcAnswer no_window = call("set_window_theme", "{\"theme\":\"dark\"}");
  EXPECT_EQ(no_window.kind, IpcAnswer::Kind::kError);
  EXPECT_EQ(no_window.body, "the main window does not exist");

  // The window is set after the dispatcher was built and used, so the command has to look it up at
  // each call.
  desktop_.window = &window_;
  EXPECT_EQ(call("set_window_theme", "{\"theme\":\"light\"}").body, "null");
  // A null theme is a valid value and hands the choice back to the system: it reaches the window
  // as "theme system".
  EXPECT_EQ(call("set_window_theme", "{\"theme\":null}").body, "null");
  // Theme names are matched by case. The refusal comes before the window is asked, which is why
  // the list below holds two requests and not three.
  IpcAnswer refused = call("set_window_theme", "{\"theme\":\"Dark\"}");
  EXPECT_EQ(refused.kind, IpcAnswer::Kind::kError);
  EXPECT_EQ(refused.body, "unsupported theme: Dark");
  EXPECT_EQ(window_.requests, (Requests{"theme light", "theme system"}));

  // A desktop program that cannot relaunch has no such command.
  EXPECT_EQ(call("relaunch_app", "{}").kind, IpcAnswer::Kind::kNotFound);
}

// `serve` and `call` have no desktop: the page over HTTP learns so from the shell's own answers.
TEST_F(PageCall, WithoutADesktopTheShellIsTheHttpTransportWithoutWindowOrDialogs) {
  IpcAnswer info = call("plugin:shell|info", "{}");
  EXPECT_EQ(info.kind, IpcAnswer::Kind::kJson);
  EXPECT_EQ(info.body, "{\"transport\":\"http\",\"asset_base\":null}");

  // The bodies go from valid through wrongly typed to not JSON at all, and each gets the same
  // text: the lack of a desktop is reported ahead of any fault in the arguments.
  for (const char* name : {"plugin:dialog|open", "plugin:dialog|save", "plugin:path|download_dir"}) {
    for (const char* body : {"{}", "{\"directory\":\"not a flag\"}", "not json"}) {
      IpcAnswer answer = call(name, body);
      EXPECT_EQ(answer.kind, IpcAnswer::Kind::kError) << name << " " << body;
      EXPECT_EQ(answer.body, "not available without the desktop window") << name << " " << body;
    }
  }
  // Real window requests, an invented one, a name in the wrong case and a bare prefix all get the
  // same answer, so a page without a desktop cannot tell a window request from a name that never
  // existed.
  for (const char* name : {"plugin:window|minimize", "plugin:window|is_maximized", "plugin:window|close",
                           "plugin:window|set_size", "plugin:window|fly", "plugin:shell|Info", "plugin:"}) {
    IpcAnswer answer = call(name, "{}");
    EXPECT_EQ(answer.kind, IpcAnswer::Kind::kNotFound) << name;
    EXPECT_EQ(answer.body, "Command " + std::string(name) + " not found");
  }
}

TEST_F(PageCall, InTheWindowTheShellIsTheSchemeWithItsAssetBase) {
  in_window(false);
  // The transport follows the desktop and not the window: it is already "scheme" while the main
  // window is missing. The base stays null until the state has one.
  EXPECT_EQ(call("plugin:shell|info", "{}").body, "{\"transport\":\"scheme\",\"asset_base\":null}");
  // The base is the assembly's, whichever transport carries the page.
  state_.asset_base = "http://127.0.0.1:4100/t0k\"n/";
  // The quote inside the base has to come back escaped, or the answer would not be valid JSON. The
  // base was set after the first call, so it is read anew for each answer.
  EXPECT_EQ(call("plugin:shell|info", "").body,
            "{\"transport\":\"scheme\",\"asset_base\":\"http://127.0.0.1:4100/t0k\\\"n/\"}");
  // Before the window exists there is nothing for its requests to act on.
  EXPECT_EQ(call("plugin:window|minimize", "{}").kind, IpcAnswer::Kind::kNotFound);
}

TEST_F(PageCall, WindowRequestsActOnTheMainWindowAndAnswerItsState) {
  in_window();
  // The rows below run in order on this one window and build on each other. It starts maximized,
  // "unmaximize" makes the next question answer false, and "toggle_maximize" makes the one after
  // it answer true. A row moved or removed can change the answers that follow.
  window_.maximized = true;
  // Fractions are cut towards zero, not rounded down: -7.9 becomes -7 and not -8, 1.5e1 is 15, and
  // a width of 1000.5 becomes 1000. The questions after "set_position" and "set_size" read the cut
  // values back.
  const struct {
    const char* name;
    const char* body;
    const char* answer;
    const char* request;  // what the window was asked, none for a question
  } cases[] = {
      {"minimize", "{}", "null", "minimize"},
      {"maximize", "", "null", "maximize"},
      {"unmaximize", "{}", "null", "unmaximize"},
      {"is_maximized", "{}", "false", nullptr},
      {"toggle_maximize", "{}", "null", "toggle maximize"},
      {"is_maximized", "{}", "true", nullptr},
      {"start_dragging", "{}", "null", "drag"},
      {"is_fullscreen", "{}", "false", nullptr},
      {"set_fullscreen", "{\"value\":true}", "null", "fullscreen on"},
      {"is_fullscreen", "{}", "true", nullptr},
      {"outer_position", "{}", "{\"x\":40,\"y\":60}", nullptr},
      {"set_position", "{\"x\":-8,\"y\":30}", "null", "position -8,30"},
      // Physical pixels of a scaled page may carry a fraction, which is cut off.
      {"set_position", "{\"x\":-7.9,\"y\":1.5e1}", "null", "position -7,15"},
      {"outer_position", "{}", "{\"x\":-7,\"y\":15}", nullptr},
      {"set_size", "{\"width\":1000.5,\"height\":700,\"extra\":1}", "null", "size 1000x700"},
      {"inner_size", "{}", "{\"width\":1000,\"height\":700}", nullptr},
      {"close", "{}", "null", "close"},
  };
  // Collects the requests of the rows that have one, in order. Comparing the whole list at the end
  // also shows that the questions asked nothing of the window.
  Requests expected;
  for (const auto& c : cases) {
    const std::string name = std::string("plugin:window|") + c.name;
    IpcAnswer answer = call(name, c.body);
    EXPECT_EQ(answer.kind, IpcAnswer::Kind::kJson) << name << " " << c.body << ": " << answer.body;
    EXPECT_EQ(answer.body, c.answer) << name << " " << c.body;
    if (c.request != nullptr) expected.push_back(c.request);
  }
  EXPECT_EQ(window_.requests, expected);
}

TEST_F(PageCall, WindowRequestFailuresCarryTheArgumentReadersOrTheWindowOwnText) {
  in_window();
  // With these texts set, the fake window fails the drag and the question for its position; the
  // other failures below come from reading the arguments.
  window_.drag_error = "no button press to drag from";
  window_.position_error = "window position unavailable";
  // 2147483648 is one more than a signed 32-bit integer holds. -2147483648.0 equals the smallest
  // such integer but is refused when written as a floating point number. Both sides of a size
  // share one message, which names `width` even when the height is at fault, and an array body
  // counts as an object without the key.
  const struct {
    const char* name;
    const char* body;
    const char* error;
  } cases[] = {
      {"set_fullscreen", "{}",
       "invalid args `value` for command `plugin:window|set_fullscreen`: command "
       "plugin:window|set_fullscreen "
       "missing required key value"},
      {"set_fullscreen", "{\"value\":1}",
       "invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: integer `1`, expected "
       "a "
       "boolean"},
      {"set_position", "{\"y\":1}",
       "invalid args `x` for command `plugin:window|set_position`: command plugin:window|set_position "
       "missing "
       "required key x"},
      {"set_position", "{\"x\":\"left\",\"y\":1}",
       "invalid args `x` for command `plugin:window|set_position`: invalid type: string \"left\", expected a "
       "whole number"},
      {"set_position", "{\"x\":0,\"y\":2147483648}",
       "invalid args `y` for command `plugin:window|set_position`: invalid value: integer `2147483648`, "
       "expected a whole number"},
      {"set_position", "{\"x\":-2147483648.0,\"y\":0}",
       "invalid args `x` for command `plugin:window|set_position`: invalid value: floating point "
       "`-2147483648.0`, expected a whole number"},
      {"set_size", "{\"width\":0,\"height\":700}",
       "invalid args `width` for command `plugin:window|set_size`: expected a positive size"},
      {"set_size", "{\"width\":800,\"height\":-1}",
       "invalid args `width` for command `plugin:window|set_size`: expected a positive size"},
      {"set_size", "[800, 600]",
       "invalid args `width` for command `plugin:window|set_size`: command plugin:window|set_size missing "
       "required key width"},
      {"start_dragging", "{}", "no button press to drag from"},
      {"outer_position", "{}", "window position unavailable"},
  };
  for (const auto& c : cases) {
    const std::string name = std::string("plugin:window|") + c.name;
    IpcAnswer answer = call(name, c.body);
    EXPECT_EQ(answer.kind, IpcAnswer::Kind::kError) << name << " " << c.body;
    // The text is compared whole, since it reaches the page as it stands, with the full
    // "plugin:window|" name in it.
    EXPECT_EQ(answer.body, c.error) << name << " " << c.body;
  }
  // Nothing was asked of the window but the failed drag.
  EXPECT_EQ(window_.requests, (Requests{"drag"}));
}

TEST_F(PageCall, ADialogIsAnsweredOnceTheDesktopClosesIt) {
  in_window();
  const struct {
    const char* name;
    const char* body;
    FileDialog::Mode mode;
    bool multiple;
    const char* title;
    const char* default_path;
    // What the desktop reports when it closes the dialog. An empty list means nothing was chosen
    // and is answered with null, for a multiple choice as well, never with an empty array.
    std::vector<std::string> chosen;
    // The shape follows `multiple`: an array of paths if it is set, otherwise a single string.
    // Quotes inside a path are escaped, so /media/b "2" comes back as "/media/b \"2\"".
    const char* answer;
    // Defaulted, so that only the row that asks for the removal has to name it.
    bool remove_stray = false;
  } cases[] = {
      {"plugin:dialog|open",
       R"({"directory":true,"multiple":true,"title":"フォルダを選択","defaultPath":"/media"})",
       FileDialog::Mode::kOpenFolder,
       true,
       "フォルダを選択",
       "/media",
       {"/media/a", "/media/b \"2\""},
       R"(["/media/a","/media/b \"2\""])"},
      {"plugin:dialog|open",
       R"({"directory":true,"removeStrayNewFolder":true})",
       FileDialog::Mode::kOpenFolder,
       false,
       "",
       "",
       {"/media/day-"},
       R"("/media/day-")",
       true},
      {"plugin:dialog|open",
       R"({"directory":false,"multiple":false,"title":null,"defaultPath":null})",
       FileDialog::Mode::kOpenFiles,
       false,
       "",
       "",
       {"/x/ア.png"},
       R"("/x/ア.png")"},
      {"plugin:dialog|open", "{}", FileDialog::Mode::kOpenFiles, false, "", "", {}, "null"},
      {"plugin:dialog|open", R"({"multiple":true})", FileDialog::Mode::kOpenFiles, true, "", "", {}, "null"},
      // A save dialog chooses one file, whatever else the arguments say.
      {"plugin:dialog|save",
       R"({"title":"保存","defaultPath":"export.json","directory":true,"multiple":true})",
       FileDialog::Mode::kSave,
       false,
       "保存",
       "export.json",
       {"/home/u/export.json"},
       R"("/home/u/export.json")"},
  };
  for (const auto& c : cases) {
    // send() and not call(): the answer cannot come before the test itself closes the dialog
    // further down, so waiting here would only run into the time limit.
    std::future<IpcAnswer> answer = send(c.name, c.body);
    std::optional<FakeDesktop::OpenDialog> open = desktop_.take_dialog();
    ASSERT_TRUE(open.has_value()) << c.body;
    EXPECT_EQ(open->dialog.mode, c.mode) << c.body;
    EXPECT_EQ(open->dialog.multiple, c.multiple) << c.body;
    // A title or path that is null and one that is left out both arrive as the empty string.
    EXPECT_EQ(open->dialog.title, c.title) << c.body;
    EXPECT_EQ(open->dialog.default_path, c.default_path) << c.body;
    EXPECT_EQ(open->dialog.remove_stray_new_folder, c.remove_stray) << c.body;
    EXPECT_FALSE(is_ready(answer)) << c.body << ": answered while the dialog is open";
    open->done(c.chosen);
    // Waits with a limit before get(), which would block forever if the closed dialog never led to
    // an answer.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.body;
    IpcAnswer got = answer.get();
    EXPECT_EQ(got.kind, IpcAnswer::Kind::kJson) << c.body;
    EXPECT_EQ(got.body, c.answer) << c.body;
  }
}

TEST_F(PageCall, DialogArgumentsOfTheWrongTypeOpenNoDialog) {
  in_window();
  // The arguments are read before a dialog is opened, so call() may wait for this answer although
  // nobody closes a dialog.
  IpcAnswer flag = call("plugin:dialog|open", R"({"directory":"yes"})");
  EXPECT_EQ(flag.kind, IpcAnswer::Kind::kError);
  EXPECT_EQ(
      flag.body,
      "invalid args `directory` for command `plugin:dialog|open`: invalid type: string \"yes\", expected "
      "a boolean");
  IpcAnswer title = call("plugin:dialog|save", R"({"title":7})");
  EXPECT_EQ(title.body,
            "invalid args `title` for command `plugin:dialog|save`: invalid type: integer `7`, expected a "
            "string");
  // Every dialog asked for would be waiting here; the next one asked is the only one.
  std::future<IpcAnswer> answer = send("plugin:dialog|save", "{}");
  std::optional<FakeDesktop::OpenDialog> open = desktop_.take_dialog();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->dialog.mode, FileDialog::Mode::kSave);
  // Closes the dialog with nothing chosen; without this the get() below would never return.
  open->done({});
  EXPECT_EQ(answer.get().body, "null");
}

TEST_F(PageCall, TheDownloadFolderIsTheDesktopsOrNull) {
  // The folder is the desktop's to know, so no main window is needed.
  in_window(false);
  EXPECT_EQ(call("plugin:path|download_dir", "{}").body, "null");
  // Set between two calls: the folder is asked for each time, not remembered from the first
  // answer.
  desktop_.downloads = "/home/u/ダウンロード";
  IpcAnswer folder = call("plugin:path|download_dir", "{}");
  EXPECT_EQ(folder.kind, IpcAnswer::Kind::kJson);
  EXPECT_EQ(folder.body, "\"/home/u/ダウンロード\"");
}

}  // namespace
}  // namespace lorvane::shell
