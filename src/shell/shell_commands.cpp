// Bodies of the shell's commands: the settings pair, the five log commands, and the window commands that
// the desktop program carries out.
#include "shell/shell_commands.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "shell/data_dir.h"
#include "shell/logs.h"
#include "shell/settings_file.h"
#include "shell/window.h"

namespace lorvane::shell {
namespace {

using commands::AppState;
using commands::CommandContext;
using commands::Reply;

Reply text_or_error(Result<std::string> text) {
  if (!text) return Reply::error(text.error());
  return Reply::value(json::Value(std::move(text).value()));
}

Reply clear_error_log_command(CommandContext& context) {
  clear_error_log(context.state().data_dir);
  return Reply::null();
}

Reply get_error_log_content(CommandContext& context) {
  return text_or_error(read_log(context.state().data_dir, kErrorLogName));
}

// Both write commands take one record in `logEntry` and answer null.
Reply store_log_entry(CommandContext& context,
                      void (*store)(const std::filesystem::path& data_dir, std::string_view record)) {
  Result<std::string> entry = context.args().required<std::string>("logEntry");
  if (!entry) return Reply::error(entry.error());
  store(context.state().data_dir, *entry);
  return Reply::null();
}

Reply write_error_log(CommandContext& context) {
  return store_log_entry(context, add_run_id);
}

Reply get_perf_log_content(CommandContext& context) {
  return text_or_error(read_log(context.state().data_dir, kPerfLogName));
}

Reply write_perf_log(CommandContext& context) {
  return store_log_entry(context, append_perf_record);
}

Reply get_app_settings(CommandContext& context) {
  Result<AppSettings> settings = load_app_settings(context.state().data_dir);
  if (!settings) return Reply::error(settings.error());
  return Reply::json(write_app_settings(*settings, json::Style::kCompact));
}

Reply save_app_settings(CommandContext& context) {
  Result<AppSettings> settings = context.args().required<AppSettings>("settings");
  if (!settings) return Reply::error(settings.error());
  AppState& state = context.state();
  Status saved = merge_and_save_settings(settings_path(state.data_dir), *settings);
  if (!saved) return Reply::error(saved.error());
  // After the lock is released: the worker's next cycle reads the settings again.
  if (state.wake_metadata_worker) state.wake_metadata_worker();
  return Reply::null();
}

// The dispatcher runs these two only where AppState::desktop is set.
Reply relaunch_app(CommandContext& context) {
  const std::function<void()>& relaunch = context.state().relaunch_app;
  if (!relaunch) return Reply::not_found(context.name());
  relaunch();
  std::abort();  // relaunch_app ends the process; a return would leave the call unanswerable
}

Reply set_window_theme_command(CommandContext& context) {
  Result<std::optional<std::string>> theme = context.args().optional<std::string>("theme");
  if (!theme) return Reply::error(theme.error());
  platform::DesktopWindow* window = context.state().desktop->main_window();
  if (window == nullptr) return Reply::error("the main window does not exist");
  return Reply::from(set_window_theme(*window, *theme));
}

}  // namespace

void register_shell_commands(commands::CommandTable& table) {
  table.set_body("clear_error_log", clear_error_log_command);
  table.set_body("get_error_log_content", get_error_log_content);
  table.set_body("write_error_log", write_error_log);
  table.set_body("get_perf_log_content", get_perf_log_content);
  table.set_body("write_perf_log", write_perf_log);
  table.set_body("save_app_settings", save_app_settings);
  table.set_body("get_app_settings", get_app_settings);
  table.set_body("relaunch_app", relaunch_app);
  table.set_body("set_window_theme", set_window_theme_command);
}

}  // namespace lorvane::shell
