// The desktop shell on GTK 3 and WebKitGTK: the web context, the `lorvane` scheme that serves the page
// and carries its commands, events into the page, the desktop services, and the main loop.
#include "platform/gtk/gtk_app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/desktop_services.h"
#include "platform/gtk/file_dialog.h"
#include "platform/gtk/file_transfer.h"
#include "platform/gtk/main_window.h"
#include "platform/linux/main_context.h"
#include "platform/page_routes.h"

namespace lorvane::platform::gtk {
namespace {

// Runs the desktop program around one window whose page is served and answered inside the process.
// A scheme request is routed by path: page files come from the page source, and a command's body
// is read to its end, then handed to the IPC handler with a responder that finishes the request on
// the main thread. Events travel the other way, as calls of a function in the page. GTK is
// initialised in run, which then calls the setup function from inside the main loop, so windows
// are to be created from there. The web context is made with the first window and is released
// after it.
constexpr const char* kScheme = "lorvane";

// DRM lists render nodes as renderD128 and up, beside entries such as card0 that do not count. A
// missing or unreadable directory reads as no GPU.
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// Without a GPU render node WebKit's DMA-BUF renderer has no buffers to share and spends most of a
// second of start-up bringing up software GL in both processes; its shared-memory path draws the same.
void prefer_shared_memory_rendering_without_gpu() {
  // FALSE keeps a value the user has already set in the environment.
  if (!has_gpu_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// Finishes a scheme request with a complete answer. WebKit replaces every header with the ones given, so
// Content-Type is among them.
void finish_request(WebKitURISchemeRequest* request, HttpReply reply) {
  // The length is taken before the move below empties the reply's body.
  const gsize length = reply.body.size();
  // The bytes must outlive this call, since WebKit reads the stream later. The string goes to the
  // heap first and its data pointer is taken there, because a short string keeps its characters
  // inside the object and they would move with it. The free function deletes it with the last
  // reference to the bytes.
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), length, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  // A null phrase leaves the wording that goes with the status to WebKit.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A test build reports when the page's first command was answered, the mark its start-up is timed to.
void note_first_answer() {
#ifdef LORVANE_AUTOMATION
  // A plain flag is enough, as the one caller runs on the main thread.
  static bool noted = false;
  if (noted) return;
  noted = true;
  // For the window test that reads the program's output; no failure, so no error-log record.
  std::fprintf(stderr, "lorvane: first command answered at %lld ms\n",
               static_cast<long long>(g_get_real_time() / 1000));
  std::fflush(stderr);
#endif
}

// Answers one command call of the scheme; the request is finished on the main thread whatever thread
// answers. The request is referenced until then.
class SchemeResponder final : public OnceHttpResponder {
 public:
  explicit SchemeResponder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  // Called here and not left to the base class: once this destructor has ended, a virtual call
  // would no longer reach this class's deliver, and a request nobody answered would stay open in
  // the page.
  ~SchemeResponder() override { answer_if_dropped(); }

 private:
  void deliver(HttpReply reply) override {
    // The closure takes the pointer and not the responder, which may be destroyed before the main
    // thread gets to it. The reference taken in the constructor goes along and is dropped after
    // the request is finished.
    WebKitURISchemeRequest* request = request_;
    invoke_on_main([request, reply = std::move(reply)]() mutable {
      finish_request(request, std::move(reply));
      g_object_unref(request);
      note_first_answer();
    });
  }

  WebKitURISchemeRequest* request_;
};

// Events from any thread into the page, in the order they were raised.
class ViewEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload_json) override {
    // GVariant strings must be valid UTF-8. With an explicit length the check also refuses NUL
    // bytes, so the c_str() calls in deliver pass on the whole text and never a cut one.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
      g_warning("event %.*s dropped: not UTF-8", static_cast<int>(name.size()), name.data());
      return;
    }
    // The views may point at memory the caller frees on return, so both texts are copied into the
    // closure. The view is looked at when the closure runs, so an event is dropped if there is no
    // window by then.
    invoke_on_main([this, name = std::string(name), payload = std::string(payload_json)] {
      if (view_ != nullptr) deliver(view_, name, payload);
    });
  }

  // Main thread only.
  void set_view(WebKitWebView* view) { view_ = view; }

  // The name and the payload travel as arguments; no script text is ever built from them.
  static void deliver(WebKitWebView* view, const std::string& name, const std::string& payload) {
    // The builder takes over the floating values added to it, and the call takes over the finished
    // dictionary, so nothing is unreferenced here. The payload reaches the page as a string of
    // JSON, not as an object. The ?. makes the call do nothing while the page has not yet defined
    // its function.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(view, "window.__lorvaneEmit?.(name, payload)", -1,
                                                   g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }

 private:
  // Null until a window is created and again after release; emit's closure tests it each time.
  WebKitWebView* view_ = nullptr;
};

// The services are a private base, so callers get them through services() and not by converting
// the app.
class GtkDesktopApp final : public DesktopApp, private DesktopServices {
 public:
  explicit GtkDesktopApp(PageSource pages) : pages_(std::move(pages)) {}

  ~GtkDesktopApp() override {
    // The window's web view uses the context, so it goes first. Left to the members' own
    // destruction, it would go after this body had already dropped the context.
    window_.reset();
    if (context_ != nullptr) g_object_unref(context_);
  }

  // While none is set, every command is answered as not found.
  void set_ipc_handler(IpcHandler handler) override { ipc_ = std::move(handler); }
  void set_close_handler(std::function<void(DesktopWindow&)> handler) override {
    on_close_ = std::move(handler);
  }
  EventSink& events() override { return events_; }
  DesktopServices& services() override { return *this; }

  Result<DesktopWindow*> create_window(const WindowOptions& options) override {
    // A single window_ holds the window, so a second one is refused, whatever its label.
    if (window_) return make_error("a window labelled " + window_->label() + " already exists");
    if (context_ == nullptr) {
      Status made = make_context(options.web_data_dir);
      if (!made.ok()) return std::move(made).take_error();
    }
    window_ = std::make_unique<MainWindow>(options, context_, controlled_by_automation_);
    MainWindow* window = window_.get();
    // Without a close handler, closing the window ends the main loop and with it run. With one,
    // the handler decides, and has to end the loop itself if the program is to stop.
    window->set_close_handler([this, window] {
      if (on_close_) {
        on_close_(*window);
      } else {
        gtk_main_quit();
      }
    });
    // The window's own events skip emit and its UTF-8 check, so their payload must already be
    // valid.
    window->set_event_handler([this](const char* name, std::string payload) {
      ViewEvents::deliver(window_->web_view(), name, payload);
    });
    // Events delivered before this point find no view and are dropped.
    events_.set_view(window->web_view());
    return static_cast<DesktopWindow*>(window);
  }

  DesktopWindow* window(std::string_view label) override {
    if (window_ && window_->label() == label) return window_.get();
    return nullptr;
  }

  Result<int> run(std::function<Status(DesktopApp&)> setup) override {
    // The checking form reports a missing display as a failure, where gtk_init would end the
    // process.
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    setup_ = std::move(setup);
    // Setup waits for the loop because gtk_main_quit acts on a running one; called before
    // gtk_main, it would have nothing to end. The high priority puts setup ahead of ordinary
    // sources that are ready at the same time.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          auto* app = static_cast<GtkDesktopApp*>(self);
          Status status = app->setup_(*app);
          if (!status.ok()) {
            // The callback can return no error to run, so it is kept here and read once gtk_main
            // has returned.
            app->setup_error_ = status.error();
            gtk_main_quit();
          }
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    if (setup_error_) return make_error(*setup_error_);
    return 0;
  }

  void release() override {
    if (window_) {
      window_->detach();
      // Cleared before the destroy and the loop below, so an event delivered during either finds
      // null and not a view that is going away.
      events_.set_view(nullptr);
      gtk_widget_destroy(GTK_WIDGET(window_->gtk_window()));
    }
    // Let the web process see its view go before this process ends.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

 private:
  Status make_context(const std::filesystem::path& web_data_dir) {
    const std::string data = web_data_dir.string();
    const std::string cache = (web_data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // The context holds its own reference to the manager, so the local one is dropped next.
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The app is passed as a bare pointer with no destroy function, so it must outlive the
    // requests of this context.
    webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Pages of the scheme count as a secure context, as https ones do; web features limited to
    // such contexts would otherwise be missing.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    // Lets script requests to the scheme go through the CORS checks instead of being refused for
    // their scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    allow_automation();
    return {};
  }

  // A test build lets WebKitWebDriver drive the window when the driver started the program.
  void allow_automation() {
#ifdef LORVANE_AUTOMATION
    if (std::getenv("WEBKIT_INSPECTOR_SERVER") == nullptr) return;
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    // The view is created controlled by automation; the session attaches when the driver connects.
    controlled_by_automation_ = true;
#endif
  }

#ifdef LORVANE_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Lorvane");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                       // The driver asks for a new view but is given the one the window already
                       // has, or null before there is a window.
                       auto* desktop = static_cast<GtkDesktopApp*>(app);
                       return desktop->window_ ? desktop->window_->web_view() : nullptr;
                     }),
                     self);
  }
#endif

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkDesktopApp*>(self)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Route route = route_request(method != nullptr ? method : "GET", path != nullptr ? path : "", false);
    switch (route.kind) {
      case RouteKind::kPageFile: {
        // Without a page source every page file is answered with 404, the same as a file the
        // source does not have.
        std::optional<PageFile> file = pages_ ? pages_(route.target) : std::nullopt;
        if (!file) return finish_request(request, plain_reply(404, "not found: " + route.target));
        return finish_request(request, HttpReply{200, std::move(file->content_type), std::move(file->bytes)});
      }
      case RouteKind::kIpc:
        return read_call(request, std::move(route.target));
      case RouteKind::kMethodNotAllowed:
        return finish_request(request, plain_reply(405, "method not allowed"));
      // Events are pushed into the page by script here, so the event route has nothing to serve
      // and falls through to the 404.
      case RouteKind::kEvents:
      case RouteKind::kNotFound:
        break;
    }
    finish_request(request, plain_reply(404, "not found"));
  }

  // Carries a call across the asynchronous read. It owns one reference to the request, which the
  // read's callback drops, but not the app.
  struct PendingCall {
    GtkDesktopApp* app;
    WebKitURISchemeRequest* request;
    std::string name;
  };

  // The body arrives as a stream; it is read to its end off the main loop's back before the call goes on.
  void read_call(WebKitURISchemeRequest* request, std::string name) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // A call without a body, such as a plain GET, goes on at once with an empty string.
    if (body == nullptr) return dispatch(request, name, std::string());
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    auto* pending = new PendingCall{this, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(name)};
    g_output_stream_splice_async(
        sink, body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                              G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
          GError* error = nullptr;
          g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
          if (error != nullptr) {
            finish_request(call->request,
                           plain_reply(400, std::string("cannot read the request: ") + error->message));
            g_error_free(error);
          } else {
            GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(source));
            gsize size = 0;
            // Empty bytes may come with a null pointer, which std::string must not be given, hence
            // the "" with size 0.
            const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            call->app->dispatch(call->request, call->name,
                                std::string(data_ptr != nullptr ? data_ptr : "", size));
            g_bytes_unref(bytes);
          }
          // Safe to drop on both paths: a failed read has finished the request, and dispatch has
          // given the responder a reference of its own.
          g_object_unref(call->request);
          g_object_unref(source);
        },
        pending);
    g_object_unref(body);
  }

  void dispatch(WebKitURISchemeRequest* request, const std::string& name, std::string body) {
    // Shared, so the handler can keep it and answer later from another thread. If the last owner
    // lets go without answering, its destructor steps in.
    auto responder = std::make_shared<SchemeResponder>(request);
    if (!ipc_) return responder->answer(IpcAnswer::not_found(name));
    ipc_(IpcCall{name, std::move(body), std::move(responder)});
  }

  // ---- DesktopServices
  DesktopWindow* main_window() override {
    return window_.get();
  }

  void show_file_dialog(FileDialog dialog, FileDialogDone done) override {
    // The window is looked up when the closure runs, on the main thread, and not when the service
    // is called. The gtk:: is needed, since the plain name would find this member.
    invoke_on_main([this, dialog = std::move(dialog), done = std::move(done)]() mutable {
      gtk::show_file_dialog(window_ ? window_->gtk_window() : nullptr, dialog, std::move(done));
    });
  }

  std::optional<std::string> download_dir() override {
    // GLib reads the user's folders once, under its own lock.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib gives null when the user has no download folder configured.
    if (folder == nullptr) return std::nullopt;
    return std::string(folder);
  }

  void copy_files_to_clipboard(std::vector<std::string> paths, DesktopActionDone done) override {
    invoke_on_main(
        [paths = std::move(paths), done = std::move(done)] { done(gtk::copy_files_to_clipboard(paths)); });
  }

  void drag_files_out(std::vector<std::string> paths, DesktopActionDone done) override {
    invoke_on_main([this, paths = std::move(paths), done = std::move(done)]() mutable {
      // The caller still gets its answer when there is no window.
      if (!window_) return done(make_error("no window to drag from"));
      gtk::drag_files_out(GTK_WIDGET(window_->gtk_window()), paths, std::move(done));
    });
  }

  PageSource pages_;
  IpcHandler ipc_;
  std::function<void(DesktopWindow&)> on_close_;
  // A member because the idle callback in run receives nothing but the app pointer.
  std::function<Status(DesktopApp&)> setup_;
  std::optional<std::string> setup_error_;
  WebKitWebContext* context_ = nullptr;
  // Set while the context is made, which create_window does before it passes the flag to the new
  // window.
  bool controlled_by_automation_ = false;
  std::unique_ptr<MainWindow> window_;
  ViewEvents events_;
};

}  // namespace

std::unique_ptr<DesktopApp> make_desktop_app(PageSource pages) {
  // Before any thread of the program exists: the environment is not safe to change once they do.
  prefer_shared_memory_rendering_without_gpu();
  return std::make_unique<GtkDesktopApp>(std::move(pages));
}

}  // namespace lorvane::platform::gtk
