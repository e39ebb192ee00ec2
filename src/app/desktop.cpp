// Start-up of the desktop program, closing the main window, and `relaunch_app`.
#include "app/desktop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/page_calls.h"
#include "app/program.h"
#include "common/time.h"
#include "platform/process.h"
#include "shell/data_dir.h"
#include "shell/settings_file.h"
#include "shell/window.h"

namespace lorvane::app {
namespace {

constexpr std::string_view kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

}  // namespace

void run(platform::DesktopApp& app, platform::AssetServiceStarter start_assets) {
  // Fixed before anything can ask for it.
  (void)run_id();
  const std::filesystem::path data_dir = shell::resolve_data_dir();
  Result<shell::AppSettings> loaded = shell::load_app_settings(data_dir);
  const shell::AppSettings snapshot = loaded.ok() ? std::move(loaded).value() : shell::default_app_settings();

  // The variable is set as the `disable_gpu` setting defines it, for whatever the program starts that reads
  // it; WebKit does not, so the web view turns its hardware acceleration off through its own policy.
  // Set before any thread of the program starts, since changing the environment is not thread-safe.
  const bool disable_gpu = snapshot.disable_gpu.value_or(false);
  if (disable_gpu) {
    Status set = platform::set_environment(kBrowserArgumentsVariable, "--disable-gpu");
    if (!set.ok()) platform::fatal_exit(set.error());
  }

  // Lives until the process ends, like the program it points to.
  static Program* program = nullptr;
  ProgramOptions options;
  options.data_dir = data_dir;
  options.desktop = &app.services();
  options.start_assets = std::move(start_assets);
  // Runs on the main thread, once the program has started.
  options.relaunch_app = [&app, disable_gpu] {
    if (platform::DesktopWindow* main = app.window(shell::kMainWindowLabel)) {
      shell::save_window_state(*main, program->state().data_dir);
    }
    // The worker is not stopped: the process ends below while it may still be working.
    program->checkpoint();
    // The new process decides about the GPU from its own settings: the variable this process set for
    // itself is not handed down, one that came from outside is.
    (void)platform::spawn_self(disable_gpu ? kBrowserArgumentsVariable : std::string_view());
    app.release();
    platform::end_process(0);
  };
  program = &Program::start(std::move(options));
  program->attach_events(&app.events());

  app.set_ipc_handler(
      [](platform::IpcCall call) { dispatch_page_call(program->dispatcher(), std::move(call)); });
  app.set_close_handler([](platform::DesktopWindow& window) {
    shell::save_window_state(window, program->state().data_dir);
    program->stop();
    // The close is not vetoed and nothing is torn down: the process ends here.
    platform::end_process(0);
  });

  bool setup_failed = false;
  Result<int> ended =
      app.run([data_dir, snapshot, disable_gpu, &setup_failed](platform::DesktopApp& desktop) {
        Status set_up = shell::app_setup(desktop, data_dir, snapshot, disable_gpu);
        setup_failed = !set_up.ok();
        // The metadata worker starts once the main window is shown.
        if (set_up.ok()) program->start_background();
        return set_up;
      });
  if (!ended.ok()) {
    if (setup_failed) {
      platform::fatal_exit("Failed to setup app: error encountered during setup hook: " + ended.error());
    }
    platform::fatal_exit("error while running Lorvane application: " + ended.error());
  }
  platform::end_process(*ended);
}

}  // namespace lorvane::app
