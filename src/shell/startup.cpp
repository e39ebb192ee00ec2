// Start-up of the desktop program, closing the main window, and `relaunch_app`.
#include "shell/startup.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "common/sync.h"
#include "catalog/database.h"
#include "common/json.h"
#include "common/time.h"
#include "platform/process.h"
#include "shell/app_state.h"
#include "shell/call.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
#include "shell/data_dir.h"
#include "shell/settings_file.h"
#include "shell/window.h"

namespace lorvane::shell {
namespace {

constexpr std::string_view kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

platform::IpcAnswer to_answer(Reply reply, const std::string& name) {
  switch (reply.kind()) {
    case Reply::Kind::kJson:
      return platform::IpcAnswer::json(std::move(reply).body());
    case Reply::Kind::kBytes:
      return platform::IpcAnswer::bytes(std::move(reply).body());
    case Reply::Kind::kError:
      break;
  }
  if (reply.body() == command_not_found_text(name)) return platform::IpcAnswer::not_found(name);
  return platform::IpcAnswer::error(std::move(reply).body());
}

// Leaves the catalog without a write-ahead log to replay; a failure changes nothing about the exit.
void checkpoint_catalog(AppState& state) {
  if (!state.db) return;
  // A task that failed while holding the connection leaves it poisoned; closing and relaunching must still
  // end the process as they promise, without the checkpoint.
  try {
    (void)catalog::checkpoint_wal(*state.db);
  } catch (const TaskFailure&) {
  }
}

// The window commands of the dispatcher, carried out on the desktop program's main thread.
class DesktopCommands final : public MainThreadCommands {
 public:
  DesktopCommands(platform::DesktopApp& app, AppState& state, bool set_gpu_variable)
      : app_(app), state_(state), set_gpu_variable_(set_gpu_variable) {}

  Status set_window_theme(void* window, const std::optional<std::string>& theme) override {
    auto* target = static_cast<platform::DesktopWindow*>(window);
    if (target == nullptr) target = app_.window(kMainWindowLabel);
    if (target == nullptr) return make_error("the main window does not exist");
    return shell::set_window_theme(*target, theme);
  }

  [[noreturn]] void relaunch_app() override {
    if (platform::DesktopWindow* main = app_.window(kMainWindowLabel)) {
      save_window_state(*main, state_.data_dir);
    }
    checkpoint_catalog(state_);
    // The new process decides about the GPU from its own settings: the variable this process set for
    // itself is not handed down, one that came from outside is.
    (void)platform::spawn_self(set_gpu_variable_ ? kBrowserArgumentsVariable : std::string_view());
    app_.release();
    platform::end_process(0);
  }

 private:
  platform::DesktopApp& app_;
  AppState& state_;
  bool set_gpu_variable_;
};

}  // namespace

void dispatch_page_call(const Dispatcher& dispatcher, platform::IpcCall call, void* window) {
  CallArgs args = json::Value(json::Object{});
  if (!call.body.empty()) {
    Result<json::Value> parsed = json::parse(call.body);
    if (parsed.ok()) {
      args = std::move(parsed).value();
    } else {
      args = RawPayload{std::move(call.body)};
    }
  }
  std::shared_ptr<platform::IpcResponder> responder = std::move(call.responder);
  Resolver resolver(
      [responder, name = call.name](Reply reply) { responder->answer(to_answer(std::move(reply), name)); });
  dispatcher.dispatch(Call{std::move(call.name), std::move(args), window, std::move(resolver)});
}

void run(platform::DesktopApp& app) {
  (void)run_id();

  // Lives until the process ends; nothing here is ever destroyed.
  auto* state = new AppState();
  state->data_dir = resolve_data_dir();
  // Before the first save, so none of this run's temporary files can be taken for a leftover.
  (void)remove_leftover_settings_temporaries(state->data_dir);

  Result<AppSettings> loaded = load_app_settings(state->data_dir);
  const AppSettings snapshot = loaded.ok() ? std::move(loaded).value() : default_app_settings();

  const bool disable_gpu = snapshot.disable_gpu.value_or(false);
  if (disable_gpu) {
    Status set = platform::set_environment(kBrowserArgumentsVariable, "--disable-gpu");
    if (!set.ok()) platform::fatal_exit(set.error());
  }

  state->db = catalog::init_database_or_exit(state->data_dir);
  state->events = &app.events();

  auto* commands = new DesktopCommands(app, *state, disable_gpu);
  state->main_thread = commands;

  auto* table = new CommandTable(build_command_table());
  auto* dispatcher = new Dispatcher(*table, *state);

  app.set_ipc_handler([dispatcher, &app](platform::IpcCall call) {
    dispatch_page_call(*dispatcher, std::move(call), app.window(kMainWindowLabel));
  });
  app.set_close_handler([state](platform::DesktopWindow& window) {
    save_window_state(window, state->data_dir);
    checkpoint_catalog(*state);
    // The close is not vetoed and nothing is torn down: the process ends here.
    platform::end_process(0);
  });

  bool setup_failed = false;
  Result<int> ended = app.run([state, snapshot, disable_gpu, &setup_failed](platform::DesktopApp& desktop) {
    Status set_up = app_setup(desktop, state->data_dir, snapshot, disable_gpu);
    setup_failed = !set_up.ok();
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

}  // namespace lorvane::shell
