// The main window's setup from the start-up settings, the geometry saved at exit, and the theme command.
#include "shell/window.h"

#include <gtest/gtest.h>

#include "platform/support/fake_desktop.h"
#include "shell/settings_file.h"
#include "support/temp_dir.h"

namespace lorvane::shell {
namespace {

using test::read_file;
using test::TempDir;
using testing::FakeApp;
using testing::FakeWindow;

using Requests = std::vector<std::string>;

// Runs the window's start-up and exit paths against a fake app and window that record what was
// asked of them. app_setup() makes the web view folder, creates the window hidden, then sends
// size, position, maximize and show in that order, leaving out what the settings do not give.
// save_window_state() reads the window's state and rewrites the settings file in the data folder,
// so those tests compare the file before and after. The order of the recorded requests matters,
// because showing the window last keeps the earlier changes out of sight.
TEST(AppSetup, CreatesTheHiddenFramelessWindowThenAppliesTheDefaultsBeforeShowingIt) {
  TempDir data;
  FakeApp app;
  ASSERT_TRUE(app_setup(app, data.path(), default_app_settings(), false).ok());

  ASSERT_TRUE(app.created.has_value());
  const platform::WindowOptions& options = *app.created;
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.title, "Lorvane");
  EXPECT_EQ(options.page, "index.html");
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 820);
  EXPECT_EQ(options.min_width, 800);
  EXPECT_EQ(options.min_height, 550);
  EXPECT_FALSE(options.decorations);
  EXPECT_FALSE(options.visible);
  EXPECT_FALSE(options.disable_gpu);
  EXPECT_EQ(options.theme, platform::WindowTheme::kDark);  // the defaults say "dark"
  EXPECT_EQ(options.web_data_dir, data.path() / ".webview");
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / ".webview"));
  // The defaults hold 1280 x 800 and no position.
  EXPECT_EQ(app.window_made->requests, (Requests{"size 1280x800", "show"}));
}

TEST(AppSetup, RestoresSizePositionAndMaximizedStateInThatOrder) {
  TempDir data;
  FakeApp app;
  AppSettings saved = default_app_settings();
  saved.theme = "system";
  // Just above the bound of 200, so it is restored and rounds up to 201 in the request below.
  saved.window_width = 200.5;
  saved.window_height = 600.0;
  // A position off every screen is passed on unchanged.
  saved.window_x = -32000.0;
  saved.window_y = -32000.0;
  saved.is_maximized = true;
  ASSERT_TRUE(app_setup(app, data.path(), saved, true).ok());
  EXPECT_EQ(app.window_made->requests,
            (Requests{"size 201x600", "position -32000,-32000", "maximize", "show"}));
  EXPECT_EQ(app.created->theme, platform::WindowTheme::kSystem);
  EXPECT_TRUE(app.created->disable_gpu);
}

TEST(AppSetup, MaximizesAtTheCreatedSizeWhenNoSizeWasSaved) {
  TempDir data;
  FakeApp app;
  AppSettings saved = default_app_settings();
  saved.window_width = std::nullopt;
  // Either side alone would rule the size out: the width is missing, and 200 is not above the
  // bound. No size request is expected, but maximizing still happens.
  saved.window_height = 200.0;
  saved.is_maximized = true;
  ASSERT_TRUE(app_setup(app, data.path(), saved, false).ok());
  EXPECT_EQ(app.window_made->requests, (Requests{"maximize", "show"}));
}

TEST(AppSetup, FailsWithoutAWindowWhenTheWebViewFolderCannotBeMade) {
  TempDir scratch;
  const std::filesystem::path data = scratch.path() / "data";
  // A regular file at the data path makes it impossible to create ".webview" beneath it.
  test::write_file(data, "a file where the data folder belongs");
  FakeApp app;
  Status status = app_setup(app, data, default_app_settings(), false);
  EXPECT_FALSE(status.ok());
  // The folder has to come before the window: a failure there must leave nothing created.
  EXPECT_FALSE(app.created.has_value());
}

TEST(AppSetup, AFailedRequestIsTheSetupError) {
  TempDir data;
  FakeApp app;
  // The fake window exists before the setup runs, so its error can be planted in advance. Showing
  // is the last request, so the setup gets through the others first.
  app.window_made->show_error = "cannot show";
  Status status = app_setup(app, data.path(), default_app_settings(), false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "cannot show");
}

// Gives each test its own empty data folder and a fresh fake window. No settings file exists until
// a test calls store() or the code under test writes one.
class SaveWindowState : public ::testing::Test {
 protected:
  std::filesystem::path settings() const { return data_.path() / "settings.json"; }

  // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
  void store(const AppSettings& record) { ASSERT_TRUE(write_settings_file(settings(), record).ok()); }

  // Uses EXPECT because ASSERT needs a function returning void. After a failed read it returns an
  // empty record, so that value() is not called on an error.
  AppSettings stored() const {
    Result<AppSettings> record = read_settings_file(settings());
    EXPECT_TRUE(record.ok()) << record.error();
    return record.ok() ? record.value() : AppSettings{};
  }

  // The values differ from the defaults, which are 1280 x 800, no position and the dark theme, so
  // a record that was kept cannot be mistaken for one that was reset.
  AppSettings earlier() const {
    AppSettings record = default_app_settings();
    record.window_x = 10.0;
    record.window_y = 20.0;
    record.window_width = 1000.0;
    record.window_height = 700.0;
    record.theme = "light";
    return record;
  }

  TempDir data_;
  FakeWindow window_;
};

TEST_F(SaveWindowState, StoresPositionAndInnerSizeOfANormalWindow) {
  store(earlier());
  window_.position = {-8, 30};
  window_.size = {1440, 900};
  save_window_state(window_, data_.path());
  AppSettings after = stored();
  EXPECT_EQ(after.window_x, -8.0);
  EXPECT_EQ(after.window_y, 30.0);
  EXPECT_EQ(after.window_width, 1440.0);
  EXPECT_EQ(after.window_height, 900.0);
  EXPECT_EQ(after.is_maximized, false);
  EXPECT_EQ(after.theme, "light");  // everything else as it was
}

TEST_F(SaveWindowState, AMaximizedWindowOnlyMarksItselfMaximized) {
  store(earlier());
  window_.maximized = true;
  window_.size = {1920, 1080};
  save_window_state(window_, data_.path());
  AppSettings expected = earlier();
  expected.is_maximized = true;
  // Comparing the whole record proves that the 1920 x 1080 of the maximized window did not replace
  // the saved 1000 x 700.
  EXPECT_EQ(stored(), expected);
}

TEST_F(SaveWindowState, AFullscreenWindowOrAnUnanswerableMaximizedQuestionSavesNothing) {
  window_.fullscreen = true;
  save_window_state(window_, data_.path());
  // Nothing was stored beforehand, so a missing file proves that no write took place at all.
  EXPECT_FALSE(std::filesystem::exists(settings()));

  // Fullscreen is switched off again so that the failed maximized question is the only reason left
  // not to save.
  window_.fullscreen = false;
  window_.maximized_error = "no window system";
  save_window_state(window_, data_.path());
  EXPECT_FALSE(std::filesystem::exists(settings()));
}

TEST_F(SaveWindowState, AnUnanswerableFullscreenQuestionCountsAsNotFullscreen) {
  window_.fullscreen_error = "no window system";
  // A size above the bound lets the save go through, which shows that the failed question did not
  // stop it.
  window_.size = {900, 600};
  save_window_state(window_, data_.path());
  EXPECT_EQ(stored().window_width, 900.0);
}

TEST_F(SaveWindowState, ASmallWindowOrAMissingAnswerRewritesTheFileUnchanged) {
  window_.size = {200, 600};
  save_window_state(window_, data_.path());
  // Nothing was stored before, so the rewrite creates the file with the defaults.
  EXPECT_EQ(stored(), default_app_settings());

  // With a record other than the defaults in place, the second half shows that the rewrite keeps
  // what was stored.
  store(earlier());
  window_.size = {900, 600};
  window_.position_error = "gone";
  save_window_state(window_, data_.path());
  EXPECT_EQ(stored(), earlier());
}

TEST_F(SaveWindowState, AnUnreadableFileIsLeftAlone) {
  // This is valid JSON but an array rather than a settings object. Unlike a missing file, which is
  // replaced by the defaults, it must not be overwritten, so the raw text is compared.
  test::write_file(settings(), "[]");
  save_window_state(window_, data_.path());
  EXPECT_EQ(read_file(settings()), "[]");
}

TEST(SetWindowTheme, AppliesKnownThemesAndRefusesOthersByName) {
  FakeWindow window;
  EXPECT_TRUE(set_window_theme(window, std::string("dark")).ok());
  EXPECT_TRUE(set_window_theme(window, std::string("light")).ok());
  EXPECT_TRUE(set_window_theme(window, std::nullopt).ok());
  Status refused = set_window_theme(window, std::string("Dark"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unsupported theme: Dark");
  // Three entries for four calls: the refused theme never reached the window, and the missing one
  // arrived as "system".
  EXPECT_EQ(window.requests, (Requests{"theme dark", "theme light", "theme system"}));
}

}  // namespace
}  // namespace lorvane::shell
