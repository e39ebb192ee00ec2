// A desktop shell without a display for tests.
#include "platform/support/fake_desktop.h"

#include <chrono>
#include <utility>

namespace lorvane::testing {
namespace {

// Stands in for the desktop so that code driving a window can run with no display. Window requests
// are noted as text, and those that change size, position or mode also update the fields that
// later questions read. File dialogs queue under a mutex until take_dialog hands one to the test,
// while copying and dragging files call back before they return. FakeApp's run has no event loop:
// it calls setup once and returns.
class NoEvents final : public platform::EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
};

// A set error wins over the value, which stays unchanged in its field.
template <typename T>
Result<T> answer(const std::optional<std::string>& error, T value) {
  if (error) return make_error(*error);
  return value;
}

Status done(const std::optional<std::string>& error) {
  if (error) return make_error(*error);
  return {};
}

}  // namespace

Result<bool> FakeWindow::is_fullscreen() {
  return answer(fullscreen_error, fullscreen);
}
Result<bool> FakeWindow::is_maximized() {
  return answer(maximized_error, maximized);
}
Result<platform::PhysicalPosition> FakeWindow::outer_position() {
  return answer(position_error, position);
}
Result<platform::PhysicalSize> FakeWindow::inner_size() {
  return answer(size_error, size);
}

Status FakeWindow::set_inner_size(platform::PhysicalSize wanted) {
  requests.push_back("size " + std::to_string(wanted.width) + "x" + std::to_string(wanted.height));
  size = wanted;
  return {};
}

Status FakeWindow::set_outer_position(platform::PhysicalPosition wanted) {
  requests.push_back("position " + std::to_string(wanted.x) + "," + std::to_string(wanted.y));
  position = wanted;
  return {};
}

Status FakeWindow::maximize() {
  requests.push_back("maximize");
  maximized = true;
  return {};
}

Status FakeWindow::unmaximize() {
  requests.push_back("unmaximize");
  maximized = false;
  return {};
}

// The entry reads the same in both directions; the maximized field tells which state resulted.
Status FakeWindow::toggle_maximize() {
  requests.push_back("toggle maximize");
  maximized = !maximized;
  return {};
}

Status FakeWindow::minimize() {
  requests.push_back("minimize");
  return {};
}

Status FakeWindow::set_fullscreen(bool wanted) {
  requests.push_back(wanted ? "fullscreen on" : "fullscreen off");
  fullscreen = wanted;
  return {};
}

// Noted before the outcome is decided, so a drag that fails still appears in requests.
Status FakeWindow::start_dragging() {
  requests.push_back("drag");
  return done(drag_error);
}

Status FakeWindow::close() {
  requests.push_back("close");
  return {};
}

Status FakeWindow::show() {
  requests.push_back("show");
  return done(show_error);
}

Status FakeWindow::set_theme(platform::WindowTheme theme) {
  const char* name = theme == platform::WindowTheme::kDark    ? "dark"
                     : theme == platform::WindowTheme::kLight ? "light"
                                                              : "system";
  requests.push_back(std::string("theme ") + name);
  return {};
}

void FakeDesktop::show_file_dialog(platform::FileDialog dialog, platform::FileDialogDone done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(OpenDialog{std::move(dialog), std::move(done)});
  }
  // Notified after the lock is released, so a woken take_dialog need not wait for the mutex.
  asked_.notify_all();
}

void FakeDesktop::copy_files_to_clipboard(std::vector<std::string> paths, platform::DesktopActionDone done) {
  copied.insert(copied.end(), paths.begin(), paths.end());
  done(action_outcome);
}

void FakeDesktop::drag_files_out(std::vector<std::string> paths, platform::DesktopActionDone done) {
  dragged.insert(dragged.end(), paths.begin(), paths.end());
  done(action_outcome);
}

std::optional<FakeDesktop::OpenDialog> FakeDesktop::take_dialog() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers a dialog queued before this call, whose notification has already
  // passed.
  if (!asked_.wait_for(lock, std::chrono::seconds(10), [this] { return !open_.empty(); }))
    return std::nullopt;
  // Moved out before the erase destroys its slot; the caller now holds the done callback.
  OpenDialog first = std::move(open_.front());
  open_.erase(open_.begin());
  return first;
}

platform::EventSink& FakeApp::events() {
  // Static, so the returned reference stays valid; sharing it between apps is harmless as it holds
  // no state.
  static NoEvents sink;
  return sink;
}

Result<platform::DesktopWindow*> FakeApp::create_window(const platform::WindowOptions& options) {
  created = options;
  // The app keeps ownership, and a second call returns the same window with the newer options.
  return static_cast<platform::DesktopWindow*>(window_made.get());
}

platform::DesktopWindow* FakeApp::window(std::string_view label) {
  // Compares with the label given to create_window, so even "main" finds nothing before that call.
  return created && created->label == label ? window_made.get() : nullptr;
}

Result<int> FakeApp::run(std::function<Status(platform::DesktopApp&)> setup) {
  Status status = setup(*this);
  if (!status.ok()) return std::move(status).take_error();
  return 0;
}

}  // namespace lorvane::testing
