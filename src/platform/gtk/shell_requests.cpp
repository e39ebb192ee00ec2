// The page's requests to the shell itself: window control, native file dialogs, folders, shell facts.
#include "platform/gtk/shell_requests.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/page_routes.h"

namespace lorvane::platform::gtk {
namespace {

using Responder = std::shared_ptr<IpcResponder>;

constexpr std::string_view kNull = "null";

// Commands that yield no value answer JSON `null` on success, so the page can tell success from
// failure without a payload; a failure carries the status's own error text.
void answer_status(const Responder& responder, const Status& status) {
  responder->answer(status.ok() ? IpcAnswer::json(std::string(kNull)) : IpcAnswer::error(status.error()));
}

// A fractional check failing on `x` reads: invalid args `x` for command
// `plugin:window|set_position`: expected a whole number.
std::string invalid_argument(std::string_view name, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += name;
  text += "`: ";
  text += reason;
  return text;
}

// The arguments of one request: a JSON object, `{}` when the body is empty.
class Arguments {
 public:
  // Parsing can't report failure through a return value, so a bad body is kept in error_ and
  // value_ stays default-constructed. error() must be checked before any of the readers is used,
  // as handle_shell_request does.
  Arguments(std::string_view name, std::string_view body) : name_(name) {
    if (body.empty()) {
      // With an empty object in place, a command that needs arguments fails on the missing key by
      // name and not on the parse.
      value_ = json::Object{};
      return;
    }
    Result<json::Value> parsed = json::parse(body);
    if (!parsed.ok()) {
      error_ = invalid_argument(name, "body", parsed.error());
    } else if (!parsed->is_object()) {
      error_ = invalid_argument(name, "body", "expected an object");
    } else {
      value_ = std::move(parsed).value();
    }
  }

  const std::optional<std::string>& error() const { return error_; }

  // An explicit null counts as missing. Integers are taken as they are; a fractional number is cut
  // toward zero, so 100.7 gives 100 and -3.9 gives -3.
  Result<std::int32_t> required_int(std::string_view key) const {
    const json::Value* value = value_.find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    std::optional<std::int64_t> number = value->as_i64();
    if (!number && value->is_f64()) {
      // Physical pixels from a scaled page may arrive with a fraction.
      std::optional<double> real = value->as_f64();
      // The range is tested before the cast because converting a double outside the target's range
      // is undefined; NaN fails both comparisons and ends in the error below.
      if (real && *real > -2147483648.0 && *real < 2147483648.0) number = static_cast<std::int64_t>(*real);
    }
    // as_i64 can hold more than the result type: 3000000000 gets this far as an integer and is
    // refused here, which keeps the narrowing cast exact.
    if (!number || *number < INT32_MIN || *number > INT32_MAX) {
      return make_error(invalid_argument(name_, key, "expected a whole number"));
    }
    return static_cast<std::int32_t>(*number);
  }

  Result<bool> required_bool(std::string_view key) const {
    const json::Value* value = value_.find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    std::optional<bool> flag = value->as_bool();
    if (!flag) return make_error(invalid_argument(name_, key, "expected a boolean"));
    return *flag;
  }

  // Unlike required_bool, a missing key, a null or a value of another type all read as false, with
  // no error to the page.
  bool optional_bool(std::string_view key) const {
    const json::Value* value = value_.find(key);
    return value != nullptr && value->as_bool().value_or(false);
  }

  // A value that is not a string is treated like an absent one. The text is copied out, so the
  // result does not depend on value_ staying alive.
  std::optional<std::string> optional_string(std::string_view key) const {
    const json::Value* value = value_.find(key);
    if (value == nullptr) return std::nullopt;
    std::optional<std::string_view> text = value->as_string();
    if (!text) return std::nullopt;
    return std::string(*text);
  }

 private:
  // The command appears twice in the text, once from invalid_argument and once in the reason,
  // which ends with the key: "command plugin:window|set_fullscreen missing required key value".
  Error missing(std::string_view key) const {
    std::string reason = "command ";
    reason += name_;
    reason += " missing required key ";
    reason += key;
    return make_error(invalid_argument(name_, key, reason));
  }

  // An owned copy, since the constructor is only handed a view of the name.
  std::string name_;
  json::Value value_;
  std::optional<std::string> error_;
};

std::string position_json(PhysicalPosition position) {
  return "{\"x\":" + std::to_string(position.x) + ",\"y\":" + std::to_string(position.y) + "}";
}

std::string size_json(PhysicalSize size) {
  return "{\"width\":" + std::to_string(size.width) + ",\"height\":" + std::to_string(size.height) + "}";
}

// `format` turns the value into JSON text and runs only on success; either path answers the
// responder exactly once.
template <typename T, typename Format>
void answer_result(const Responder& responder, Result<T> result, Format format) {
  if (!result.ok()) {
    responder->answer(IpcAnswer::error(result.error()));
    return;
  }
  responder->answer(IpcAnswer::json(format(result.value())));
}

std::string bool_json(bool value) {
  return value ? "true" : "false";
}

// The shape follows what the page asked for, not how many paths there are: one chosen file is
// `["/a"]` with as_list and `"/a"` without it.
std::string path_list_json(const std::vector<std::string>& paths, bool as_list) {
  std::string out;
  if (!as_list) {
    if (paths.empty()) return std::string(kNull);
    json::append_string(out, paths.front());
    return out;
  }
  out += '[';
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, paths[i]);
  }
  out += ']';
  return out;
}

// Lives on the heap because the answer comes after show_dialog has returned; on_dialog_response
// takes it over and frees it.
struct DialogRequest {
  Responder responder;
  bool multiple = false;
};

// Must run once per request: it takes ownership of `data` and drops the dialog's reference at the
// end.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings belong to the caller, so the paths are copied out before both are
    // freed.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
    }
    g_slist_free_full(files, g_free);
  }
  // Cancelling and accepting with no path look the same to the page: null, even when several files
  // were allowed, never an empty list.
  if (paths.empty()) {
    request->responder->answer(IpcAnswer::json(std::string(kNull)));
  } else {
    request->responder->answer(IpcAnswer::json(path_list_json(paths, request->multiple)));
  }
  g_object_unref(dialog);
}

// Points the dialog at `default_path`: a folder opens there, a file is preselected, and a bare name
// (save dialogs) is offered as the new file's name.
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  if (default_path.empty()) return;
  // Tested before the bare-name case, so a name without a slash that matches a folder under the
  // working directory opens that folder.
  if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    return;
  }
  if (default_path.find('/') == std::string::npos) {
    if (saving) gtk_file_chooser_set_current_name(chooser, default_path.c_str());
    return;
  }
  if (g_file_test(default_path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, default_path.c_str());
    return;
  }
  // The path names nothing that exists yet. "/data/out/new.txt" opens "/data/out" if that folder
  // is there, and a save dialog also offers "new.txt"; with the folder missing, the name is still
  // offered.
  gchar* folder = g_path_get_dirname(default_path.c_str());
  gchar* base = g_path_get_basename(default_path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (saving) gtk_file_chooser_set_current_name(chooser, base);
  g_free(folder);
  g_free(base);
}

// Returns as soon as the dialog is up; the page's request stays open until the user responds.
void show_dialog(const ShellContext& shell, const Arguments& args, bool saving, Responder responder) {
  const bool directory = !saving && args.optional_bool("directory");
  const bool multiple = !saving && args.optional_bool("multiple");
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = args.optional_string("title").value_or("");
  GtkWindow* parent = shell.window != nullptr ? shell.window->gtk_window() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // Limited to local files because the answer is built from file names, which a remote location
  // may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  apply_default_path(chooser, args.optional_string("defaultPath").value_or(""), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the signal's data pointer is the sole owner of the request. The handler is connected
  // before the dialog is shown so that no response can be missed.
  auto* request = new DialogRequest{std::move(responder), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string shell_info_json(const ShellContext& shell) {
  std::string out = "{\"transport\":\"scheme\",\"asset_base\":";
  if (shell.asset_base.empty()) {
    out += kNull;
  } else {
    json::append_string(out, shell.asset_base);
  }
  out += '}';
  return out;
}

}  // namespace

// The body is parsed before the name is looked at, so malformed JSON is an error even for commands
// that take no arguments. Dialogs, folders and shell facts come before the window check and work
// without a window.
void handle_shell_request(const ShellContext& shell, std::string_view name, std::string_view body,
                          std::shared_ptr<IpcResponder> responder) {
  Arguments args(name, body);
  if (args.error()) {
    responder->answer(IpcAnswer::error(*args.error()));
    return;
  }
  if (name == "plugin:shell|info") {
    responder->answer(IpcAnswer::json(shell_info_json(shell)));
    return;
  }
  if (name == "plugin:path|download_dir") {
    // The string belongs to GLib and must not be freed; it is null when no download folder is
    // configured.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string out;
    if (folder == nullptr) {
      out = kNull;
    } else {
      json::append_string(out, folder);
    }
    responder->answer(IpcAnswer::json(std::move(out)));
    return;
  }
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    show_dialog(shell, args, name == "plugin:dialog|save", std::move(responder));
    return;
  }

  MainWindow* window = shell.window;
  if (window == nullptr || !name.starts_with("plugin:window|")) {
    responder->answer(IpcAnswer::not_found(name));
    return;
  }
  // Only the comparisons use the short form, "set_size" for "plugin:window|set_size"; error texts
  // keep the full name.
  std::string_view request = name.substr(std::string_view("plugin:window|").size());
  if (request == "minimize") return answer_status(responder, window->minimize());
  if (request == "maximize") return answer_status(responder, window->maximize());
  if (request == "unmaximize") return answer_status(responder, window->unmaximize());
  if (request == "toggle_maximize") return answer_status(responder, window->toggle_maximize());
  // Also succeeds when the button has already been released, so a null answer does not prove that
  // a move began.
  if (request == "start_dragging") return answer_status(responder, window->start_dragging());
  if (request == "close") {
    // The close handler ends the process; should it return, the page still gets its answer.
    gtk_window_close(window->gtk_window());
    return answer_status(responder, Status());
  }
  if (request == "is_maximized") return answer_result(responder, window->is_maximized(), bool_json);
  if (request == "is_fullscreen") return answer_result(responder, window->is_fullscreen(), bool_json);
  if (request == "outer_position") return answer_result(responder, window->outer_position(), position_json);
  if (request == "inner_size") return answer_result(responder, window->inner_size(), size_json);
  if (request == "set_fullscreen") {
    Result<bool> value = args.required_bool("value");
    if (!value.ok()) return responder->answer(IpcAnswer::error(value.error()));
    return answer_status(responder, window->set_fullscreen(*value));
  }
  // Both coordinates are read before the window is touched, so a bad `y` does not leave it half
  // moved. Negative values are allowed. They are physical pixels: 300 at scale 2 becomes 150 in
  // set_outer_position.
  if (request == "set_position") {
    Result<std::int32_t> x = args.required_int("x");
    if (!x.ok()) return responder->answer(IpcAnswer::error(x.error()));
    Result<std::int32_t> y = args.required_int("y");
    if (!y.ok()) return responder->answer(IpcAnswer::error(y.error()));
    return answer_status(responder, window->set_outer_position({*x, *y}));
  }
  if (request == "set_size") {
    Result<std::int32_t> width = args.required_int("width");
    if (!width.ok()) return responder->answer(IpcAnswer::error(width.error()));
    Result<std::int32_t> height = args.required_int("height");
    if (!height.ok()) return responder->answer(IpcAnswer::error(height.error()));
    // Checked ahead of the unsigned casts: -1 would turn into 4294967295, which set_inner_size
    // would clamp to its largest size instead of refusing.
    if (*width <= 0 || *height <= 0) {
      return responder->answer(IpcAnswer::error(invalid_argument(name, "width", "expected a positive size")));
    }
    return answer_status(responder, window->set_inner_size({static_cast<std::uint32_t>(*width),
                                                            static_cast<std::uint32_t>(*height)}));
  }
  responder->answer(IpcAnswer::not_found(name));
}

}  // namespace lorvane::platform::gtk
