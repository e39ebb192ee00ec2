// The main window: an undecorated GtkWindow holding the one WebKitWebView that shows the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace lorvane::platform::gtk {

// The button press a window move starts from: the page asks for the move after its own mousedown.
struct ButtonPress {
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

class MainWindow final : public DesktopWindow {
 public:
  // Takes a reference to `context`. The window is shown at once when `options.visible` is set, otherwise
  // only by show().
  MainWindow(const WindowOptions& options, WebKitWebContext* context, bool controlled_by_automation);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& label() const override { return label_; }
  Result<bool> is_fullscreen() override;
  Result<bool> is_maximized() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;
  Status maximize() override;
  Status unmaximize() override;
  Status toggle_maximize() override;
  Status minimize() override;
  Status set_fullscreen(bool fullscreen) override;
  Status start_dragging() override;
  Status close() override;
  Status show() override;
  Status set_theme(WindowTheme theme) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // Called when the window is asked to close or is destroyed.
  void set_close_handler(std::function<void()> handler) { on_close_ = std::move(handler); }
  // Window events for the page: name and JSON payload.
  void set_event_handler(std::function<void(const char* name, std::string payload)> handler) {
    on_event_ = std::move(handler);
  }

  // Stops reacting to the window system; the window and view are left to the process end.
  void detach();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

  void closing();
  int scale() const;
  bool resizable_now() const;
  // Whether the pointer's `button` is down at this moment.
  bool button_held(guint button) const;
  // The resize edge under a point of the view, when the point lies in a border zone.
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  ButtonPress last_press_;
  bool has_press_ = false;
  // The maximised state last asked of the window manager while its answer is on the way.
  std::optional<bool> maximize_asked_;
  bool detached_ = false;
  bool closing_ = false;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  std::optional<GdkWindowEdge> cursor_edge_;
  std::function<void()> on_close_;
  std::function<void(const char*, std::string)> on_event_;
};

}  // namespace lorvane::platform::gtk
