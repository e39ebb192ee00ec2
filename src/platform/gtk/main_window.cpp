// The main window: geometry, state, theme, the page's move and resize zones, and the view's navigation.
#include "platform/gtk/main_window.h"

#include <cmath>
#include <string>

#include "common/json.h"

namespace lorvane::platform::gtk {
namespace {

// Width of the band along each edge of the undecorated window where a press starts a resize.
constexpr double kResizeBorder = 6.0;

// The desktop's own dark-theme preference, read once before the program changes it.
gboolean desktop_prefers_dark() {
  static const gboolean value = [] {
    gboolean prefer = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer, nullptr);
    return prefer;
  }();
  return value;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

bool is_own_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  return text.starts_with("lorvane://app/") || text == "about:blank";
}

bool is_web_link(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  return text.starts_with("http://") || text.starts_with("https://") || text.starts_with("mailto:");
}

// The payload of the focus event: {"focused":…}.
std::string focus_json(bool focused) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.member("focused", focused);
  writer.end_object();
  return out;
}

// Opens a link with the desktop's default handler instead of inside the program's only view.
void open_externally(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("cannot open %s: %s", uri, error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

}  // namespace

MainWindow::MainWindow(const WindowOptions& options, WebKitWebContext* context, bool controlled_by_automation)
    : label_(options.label) {
  desktop_prefers_dark();
  (void)set_theme(options.theme);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, controlled_by_automation);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page's copies mostly write once a command has answered (a path, metadata, an entry's bytes), when
  // WebKit no longer counts the click as the user's: without this it refuses them. It also lets scripts
  // read the clipboard, which is acceptable in a view that shows only the program's own page.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (options.disable_gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                       "is-controlled-by-automation", controlled_by_automation, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  // Connected before WebKit's own handlers run (the signals run their class handler last), so presses in
  // the border zones never reach the page.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  // The page starts loading at once: the web process comes up while the window is still being built.
  std::string uri = "lorvane://app/" + options.page;
  webkit_web_view_load_uri(view_, uri.c_str());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_role(window_, options.label.c_str());
  gtk_window_set_decorated(window_, options.decorations);
  gtk_window_set_default_size(window_, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
  detach();
  if (window_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (view_ != nullptr) g_object_unref(view_);
}

void MainWindow::detach() {
  if (detached_) return;
  detached_ = true;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

int MainWindow::scale() const {
  int factor = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return factor > 0 ? factor : 1;
}

Result<bool> MainWindow::is_fullscreen() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> MainWindow::is_maximized() {
  return gtk_window_is_maximized(window_) != FALSE;
}

Result<PhysicalPosition> MainWindow::outer_position() {
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(window_, &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<PhysicalSize> MainWindow::inner_size() {
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width < 0 || height < 0) return make_error("window size unavailable");
  return PhysicalSize{static_cast<std::uint32_t>(width * scale()),
                      static_cast<std::uint32_t>(height * scale())};
}

Status MainWindow::set_inner_size(PhysicalSize size) {
  // GTK takes logical units; a size beyond what it can hold is the largest it can.
  auto logical = [this](std::uint32_t physical) {
    std::uint32_t value = physical / static_cast<std::uint32_t>(scale());
    return static_cast<gint>(value > 32767u ? 32767u : (value < 1u ? 1u : value));
  };
  gtk_window_resize(window_, logical(size.width), logical(size.height));
  return {};
}

Status MainWindow::set_outer_position(PhysicalPosition position) {
  gtk_window_move(window_, position.x / scale(), position.y / scale());
  return {};
}

Status MainWindow::maximize() {
  maximize_asked_ = true;
  gtk_window_maximize(window_);
  return {};
}

Status MainWindow::unmaximize() {
  maximize_asked_ = false;
  gtk_window_unmaximize(window_);
  return {};
}

Status MainWindow::toggle_maximize() {
  // A second toggle before the window manager has answered the first undoes what the first asked for, not
  // what the window still shows: two quick double clicks on a bar end where they began.
  const bool maximized = maximize_asked_.value_or(gtk_window_is_maximized(window_) != FALSE);
  return maximized ? unmaximize() : maximize();
}

Status MainWindow::minimize() {
  gtk_window_iconify(window_);
  return {};
}

Status MainWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  return {};
}

Status MainWindow::close() {
  gtk_window_close(window_);
  return {};
}

Status MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  return {};
}

Status MainWindow::set_theme(WindowTheme theme) {
  gboolean dark = desktop_prefers_dark();
  if (theme == WindowTheme::kDark) dark = TRUE;
  if (theme == WindowTheme::kLight) dark = FALSE;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  return {};
}

Status MainWindow::start_dragging() {
  if (!has_press_) return make_error("no button press to drag from");
  // The page asks once its own mousedown has run, which a quick click outlasts. A move begun from a
  // released button has the window manager hold the pointer until the next click, which it swallows: the
  // second press of a double click among them.
  if (!button_held(last_press_.button)) return {};
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.x_root,
                             last_press_.y_root, last_press_.time);
  return {};
}

void MainWindow::closing() {
  if (closing_) return;
  closing_ = true;
  if (on_close_) {
    on_close_();
  } else {
    gtk_main_quit();
  }
  closing_ = false;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->closing();
  return TRUE;  // the close handler decides; the window is not destroyed here
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  static_cast<MainWindow*>(self)->closing();
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (!window->on_event_) return FALSE;
  Result<PhysicalPosition> position = window->outer_position();
  Result<PhysicalSize> size = window->inner_size();
  if (position.ok() && (!window->last_position_ || window->last_position_->x != position->x ||
                        window->last_position_->y != position->y)) {
    window->last_position_ = *position;
    window->on_event_("lorvane://window-moved", position_json(*position));
  }
  if (size.ok() && (!window->last_size_ || window->last_size_->width != size->width ||
                    window->last_size_->height != size->height)) {
    window->last_size_ = *size;
    window->on_event_("lorvane://window-resized", size_json(*size));
  }
  return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->state_ = event->new_window_state;
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0 && window->maximize_asked_ == maximized) {
    window->maximize_asked_.reset();
  }
  constexpr int kSizeStates = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if ((event->changed_mask & kSizeStates) != 0 && window->on_event_) {
    // The page redraws its maximise button from this even when the size itself stays the same.
    Result<PhysicalSize> size = window->inner_size();
    if (size.ok()) {
      window->last_size_ = *size;
      window->on_event_("lorvane://window-resized", size_json(*size));
    }
  }
  return FALSE;
}

gboolean MainWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->on_event_) {
    window->on_event_("lorvane://window-focus", focus_json(event->in != 0));
  }
  return FALSE;
}

bool MainWindow::button_held(guint button) const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr || button < 1 || button > 5) return true;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  if (pointer == nullptr) return true;
  // Asked of the window system itself: a release still queued for this thread has already happened.
  GdkModifierType state = static_cast<GdkModifierType>(0);
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

bool MainWindow::resizable_now() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return false;
  constexpr int kFixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  return (gdk_window_get_state(gdk) & kFixed) == 0;
}

std::optional<GdkWindowEdge> MainWindow::edge_at(double x, double y) const {
  if (!resizable_now()) return std::nullopt;
  const double width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const double height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  const bool west = x < kResizeBorder;
  const bool east = x >= width - kResizeBorder;
  const bool north = y < kResizeBorder;
  const bool south = y >= height - kResizeBorder;
  if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (north) return GDK_WINDOW_EDGE_NORTH;
  if (south) return GDK_WINDOW_EDGE_SOUTH;
  if (west) return GDK_WINDOW_EDGE_WEST;
  if (east) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (std::optional<GdkWindowEdge> edge = window->edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(window->window_, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(std::lround(event->x_root)),
                                   static_cast<gint>(std::lround(event->y_root)), event->time);
      return TRUE;
    }
  }
  window->last_press_ = {event->button, static_cast<gint>(std::lround(event->x_root)),
                         static_cast<gint>(std::lround(event->y_root)), event->time};
  window->has_press_ = true;
  return FALSE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  std::optional<GdkWindowEdge> edge =
      (event->state & GDK_BUTTON1_MASK) != 0 ? std::nullopt : window->edge_at(event->x, event->y);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (edge) {
    if (window->cursor_edge_ != edge && gdk != nullptr) {
      GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge));
      gdk_window_set_cursor(gdk, cursor);
      if (cursor != nullptr) g_object_unref(cursor);
    }
    window->cursor_edge_ = edge;
    return TRUE;  // the page keeps its own cursor everywhere else
  }
  if (window->cursor_edge_ && gdk != nullptr) gdk_window_set_cursor(gdk, nullptr);
  window->cursor_edge_.reset();
  return FALSE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view only ever shows the program's own page; links elsewhere open in the desktop's browser.
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace lorvane::platform::gtk
