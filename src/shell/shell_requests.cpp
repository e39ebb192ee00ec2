// Bodies of the shell requests: the window's controls and questions, the native file dialogs, the download
// folder and the shell's description of itself.
#include "shell/shell_requests.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_context.h"
#include "common/json.h"
#include "common/json_record.h"
#include "platform/desktop_services.h"

namespace lorvane::shell {
namespace {

using commands::CommandContext;
using commands::Reply;
using commands::Resolver;
using platform::DesktopServices;
using platform::DesktopWindow;

constexpr std::string_view kNoDesktop = platform::kNoDesktopMessage;

// ---- The window. The dispatcher runs these only where there is a desktop; before its window exists they
// are unknown, as they are over HTTP.

template <typename Act>
Reply on_window(CommandContext& context, Act act) {
  DesktopWindow* window = context.state().desktop->main_window();
  if (window == nullptr) return Reply::not_found(context.name());
  return act(*window);
}

Reply window_request(CommandContext& context, Status (DesktopWindow::*request)()) {
  return on_window(context, [request](DesktopWindow& window) { return Reply::from((window.*request)()); });
}

std::string bool_json(bool value) {
  return value ? "true" : "false";
}

// A question to the window, its answer in the page's JSON form.
template <typename T>
Reply window_question(CommandContext& context, Result<T> (DesktopWindow::*question)(),
                      std::string (*form)(T)) {
  return on_window(context, [question, form](DesktopWindow& window) {
    Result<T> answer = (window.*question)();
    if (!answer) return Reply::error(answer.error());
    return Reply::json(form(*answer));
  });
}

// A coordinate or size in physical pixels. A scaled page may send one with a fraction, which is cut off.
Status read_pixels(json::Reader& reader, std::int32_t& out) {
  constexpr std::string_view kExpected = "a whole number";
  json::Number number;
  if (Status read = reader.read_number(number, kExpected); !read) return read;
  bool in_range = false;
  switch (number.kind) {
    case json::Kind::kU64:
      in_range = number.u <= static_cast<std::uint64_t>(INT32_MAX);
      out = static_cast<std::int32_t>(number.u);
      break;
    case json::Kind::kI64:
      in_range = number.i >= INT32_MIN;
      out = static_cast<std::int32_t>(number.i);
      break;
    default:
      in_range = number.f > -2147483648.0 && number.f < 2147483648.0;
      if (in_range) out = static_cast<std::int32_t>(number.f);
      break;
  }
  if (!in_range) return reader.error(json::invalid_value_message(json::describe_number(number), kExpected));
  return {};
}

struct PixelPair {
  std::int32_t first;
  std::int32_t second;
};

// The values of two pixel keys, read in order; the first failure is the answer.
Result<PixelPair> pixels(CommandContext& context, std::string_view first, std::string_view second) {
  Result<std::int32_t> a = context.args().required<std::int32_t>(first, read_pixels);
  if (!a) return std::move(a).take_error();
  Result<std::int32_t> b = context.args().required<std::int32_t>(second, read_pixels);
  if (!b) return std::move(b).take_error();
  return PixelPair{*a, *b};
}

Reply set_fullscreen(CommandContext& context) {
  return on_window(context, [&context](DesktopWindow& window) {
    Result<bool> value = context.args().required<bool>("value");
    if (!value) return Reply::error(value.error());
    return Reply::from(window.set_fullscreen(*value));
  });
}

Reply set_position(CommandContext& context) {
  return on_window(context, [&context](DesktopWindow& window) {
    Result<PixelPair> position = pixels(context, "x", "y");
    if (!position) return Reply::error(position.error());
    return Reply::from(window.set_outer_position({position->first, position->second}));
  });
}

Reply set_size(CommandContext& context) {
  return on_window(context, [&context](DesktopWindow& window) {
    Result<PixelPair> size = pixels(context, "width", "height");
    if (!size) return Reply::error(size.error());
    if (size->first <= 0 || size->second <= 0) {
      return Reply::error(commands::invalid_args_text(context.name(), "width", "expected a positive size"));
    }
    return Reply::from(window.set_inner_size(
        {static_cast<std::uint32_t>(size->first), static_cast<std::uint32_t>(size->second)}));
  });
}

// ---- Dialogs and folders: asked from the command runtime, shown by the desktop on its main thread.

// A text of the arguments, empty when absent or null.
Result<std::string> optional_text(CommandContext& context, std::string_view key) {
  Result<std::optional<std::string>> text = context.args().optional<std::string>(key);
  if (!text) return std::move(text).take_error();
  return std::move(*text).value_or(std::string());
}

Result<bool> optional_flag(CommandContext& context, std::string_view key) {
  Result<std::optional<bool>> flag = context.args().optional<bool>(key);
  if (!flag) return std::move(flag).take_error();
  return flag->value_or(false);
}

// Nothing chosen is null; otherwise the first path, or every path as a list when several were allowed.
std::string chosen_paths_json(const std::vector<std::string>& paths, bool as_list) {
  if (paths.empty()) return "null";
  return as_list ? json::to_text(paths) : json::to_text(paths.front());
}

Reply show_dialog(CommandContext& context, platform::FileDialog dialog) {
  DesktopServices* desktop = context.state().desktop;
  return context.answer_later([desktop, dialog = std::move(dialog)](Resolver resolver) mutable {
    // The callback is copied into a std::function, the resolver is not copyable: it is shared.
    auto answer = std::make_shared<Resolver>(std::move(resolver));
    const bool as_list = dialog.multiple;
    desktop->show_file_dialog(std::move(dialog), [answer, as_list](std::vector<std::string> paths) {
      answer->resolve(Reply::json(chosen_paths_json(paths, as_list)));
    });
  });
}

Reply open_dialog(CommandContext& context) {
  if (context.state().desktop == nullptr) return Reply::error(std::string(kNoDesktop));
  Result<bool> directory = optional_flag(context, "directory");
  if (!directory) return Reply::error(directory.error());
  Result<bool> multiple = optional_flag(context, "multiple");
  if (!multiple) return Reply::error(multiple.error());
  Result<std::string> title = optional_text(context, "title");
  if (!title) return Reply::error(title.error());
  Result<std::string> default_path = optional_text(context, "defaultPath");
  if (!default_path) return Reply::error(default_path.error());
  Result<bool> remove_stray = optional_flag(context, "removeStrayNewFolder");
  if (!remove_stray) return Reply::error(remove_stray.error());
  platform::FileDialog dialog;
  dialog.mode = *directory ? platform::FileDialog::Mode::kOpenFolder : platform::FileDialog::Mode::kOpenFiles;
  dialog.multiple = *multiple;
  dialog.remove_stray_new_folder = *remove_stray;
  dialog.title = std::move(title).value();
  dialog.default_path = std::move(default_path).value();
  return show_dialog(context, std::move(dialog));
}

Reply save_dialog(CommandContext& context) {
  if (context.state().desktop == nullptr) return Reply::error(std::string(kNoDesktop));
  Result<std::string> title = optional_text(context, "title");
  if (!title) return Reply::error(title.error());
  Result<std::string> default_path = optional_text(context, "defaultPath");
  if (!default_path) return Reply::error(default_path.error());
  platform::FileDialog dialog;
  dialog.mode = platform::FileDialog::Mode::kSave;
  dialog.title = std::move(title).value();
  dialog.default_path = std::move(default_path).value();
  return show_dialog(context, std::move(dialog));
}

Reply download_dir(CommandContext& context) {
  DesktopServices* desktop = context.state().desktop;
  if (desktop == nullptr) return Reply::error(std::string(kNoDesktop));
  std::optional<std::string> folder = desktop->download_dir();
  if (!folder) return Reply::null();
  return Reply::value(json::Value(std::move(*folder)));
}

// How the page reaches this back end: the window's scheme, or HTTP where there is no desktop (`serve`).
Reply shell_info(CommandContext& context) {
  DesktopServices* desktop = context.state().desktop;
  std::optional<std::string> asset_base;
  if (!context.state().asset_base.empty()) asset_base = context.state().asset_base;
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.member("transport", desktop != nullptr ? "scheme" : "http");
  writer.member("asset_base", asset_base);
  writer.end_object();
  return Reply::json(std::move(out));
}

}  // namespace

void register_shell_requests(commands::CommandTable& table) {
  table.set_body("plugin:window|minimize",
                 [](CommandContext& c) { return window_request(c, &DesktopWindow::minimize); });
  table.set_body("plugin:window|maximize",
                 [](CommandContext& c) { return window_request(c, &DesktopWindow::maximize); });
  table.set_body("plugin:window|unmaximize",
                 [](CommandContext& c) { return window_request(c, &DesktopWindow::unmaximize); });
  table.set_body("plugin:window|toggle_maximize",
                 [](CommandContext& c) { return window_request(c, &DesktopWindow::toggle_maximize); });
  // The close handler ends the process; should it return, the page still gets its answer.
  table.set_body("plugin:window|close",
                 [](CommandContext& c) { return window_request(c, &DesktopWindow::close); });
  table.set_body("plugin:window|start_dragging",
                 [](CommandContext& c) { return window_request(c, &DesktopWindow::start_dragging); });
  table.set_body("plugin:window|is_maximized", [](CommandContext& c) {
    return window_question(c, &DesktopWindow::is_maximized, bool_json);
  });
  table.set_body("plugin:window|is_fullscreen", [](CommandContext& c) {
    return window_question(c, &DesktopWindow::is_fullscreen, bool_json);
  });
  table.set_body("plugin:window|set_fullscreen", set_fullscreen);
  table.set_body("plugin:window|outer_position", [](CommandContext& c) {
    return window_question(c, &DesktopWindow::outer_position, platform::position_json);
  });
  table.set_body("plugin:window|inner_size", [](CommandContext& c) {
    return window_question(c, &DesktopWindow::inner_size, platform::size_json);
  });
  table.set_body("plugin:window|set_position", set_position);
  table.set_body("plugin:window|set_size", set_size);
  table.set_body("plugin:dialog|open", open_dialog);
  table.set_body("plugin:dialog|save", save_dialog);
  table.set_body("plugin:path|download_dir", download_dir);
  table.set_body("plugin:shell|info", shell_info);
}

}  // namespace lorvane::shell
