// The page over HTTP on 127.0.0.1 with libsoup 3: page files, commands, the event stream.
#include "platform/soup/page_server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/page_routes.h"
#include "platform/soup/held_message.h"
#include "platform/soup/loopback.h"
#include "platform/soup/main_context.h"

namespace lorvane::platform {
namespace {

constexpr guint kKeepAliveSeconds = 15;

void set_reply(SoupServerMessage* message, const HttpReply& reply, bool head_only) {
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (head_only) {
    soup_message_headers_set_content_type(headers, reply.content_type.c_str(), nullptr);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(reply.body.size()));
    return;
  }
  soup_server_message_set_response(message, reply.content_type.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                   reply.body.size());
}

// Answers one command call over HTTP, on the main loop whatever thread answers.
class HttpResponder final : public OnceHttpResponder {
 public:
  explicit HttpResponder(SoupServerMessage* message) : held_(std::make_shared<HeldMessage>(message)) {}
  ~HttpResponder() override { answer_if_dropped(); }

 private:
  // The message goes with the answer: the responder itself may be dropped on any thread, and the held
  // message must be let go of on the main loop.
  void deliver(HttpReply reply) override {
    invoke_on_main([held = std::move(held_), reply = std::move(reply)] {
      if (held->finished()) return;
      set_reply(held->get(), reply, false);
      soup_server_message_unpause(held->get());
    });
  }

  std::shared_ptr<HeldMessage> held_;
};

// Open event streams, written on the main loop.
class EventStreams final : public EventSink {
 public:
  ~EventStreams() override {
    if (keep_alive_ != 0) g_source_remove(keep_alive_);
  }

  void emit(std::string_view name, std::string_view payload_json) override {
    invoke_on_main([this, text = format_sse_event(name, payload_json)] { broadcast(text); });
  }

  // Main loop only.
  void open(SoupServerMessage* message) {
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    soup_message_body_set_accumulate(body, FALSE);
    auto held = std::make_shared<HeldMessage>(message);
    write(*held, ": connected\n\n");
    streams_.push_back(std::move(held));
    if (keep_alive_ == 0) {
      keep_alive_ = g_timeout_add_seconds(
          kKeepAliveSeconds,
          [](gpointer self) -> gboolean {
            static_cast<EventStreams*>(self)->broadcast(": ping\n\n");
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }

 private:
  static void write(HeldMessage& held, const std::string& text) {
    soup_message_body_append(soup_server_message_get_response_body(held.get()), SOUP_MEMORY_COPY, text.data(),
                             text.size());
    soup_server_message_unpause(held.get());
  }

  void broadcast(const std::string& text) {
    std::erase_if(streams_, [](const std::shared_ptr<HeldMessage>& held) { return held->finished(); });
    for (const std::shared_ptr<HeldMessage>& held : streams_) write(*held, text);
  }

  std::vector<std::shared_ptr<HeldMessage>> streams_;
  guint keep_alive_ = 0;
};

class SoupPageServer final : public PageServer {
 public:
  SoupPageServer(PageSource pages, IpcHandler ipc) : pages_(std::move(pages)), ipc_(std::move(ipc)) {
    server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "lorvane-headless", nullptr));
    soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
  }
  ~SoupPageServer() override {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  Status listen(std::uint16_t port) {
    Result<std::uint16_t> bound = listen_on_loopback(server_, port);
    if (!bound.ok()) return std::move(bound).take_error();
    port_ = *bound;
    return {};
  }

  std::uint16_t port() const override { return port_; }
  EventSink& events() override { return events_; }

 private:
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self) {
    static_cast<SoupPageServer*>(self)->serve(message, path != nullptr ? path : "");
  }

  void serve(SoupServerMessage* message, std::string_view path) {
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
    const char* host = soup_message_headers_get_one(request_headers, "Host");
    const char* origin = soup_message_headers_get_one(request_headers, "Origin");
    if (host == nullptr || !is_loopback_host(host, port_) ||
        !is_own_origin(origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt, port_)) {
      return set_reply(message, plain_reply(403, "forbidden"), false);
    }
    const std::string method = soup_server_message_get_method(message);
    Route route = route_request(method, path, true);
    switch (route.kind) {
      case RouteKind::kPageFile: {
        std::optional<PageFile> file = pages_ ? pages_(route.target) : std::nullopt;
        if (!file)
          return set_reply(message, plain_reply(404, "not found: " + route.target), method == "HEAD");
        return set_reply(message, HttpReply{200, std::move(file->content_type), std::move(file->bytes)},
                         method == "HEAD");
      }
      case RouteKind::kIpc:
        return call(message, route.target);
      case RouteKind::kEvents:
        return events_.open(message);
      case RouteKind::kMethodNotAllowed:
        return set_reply(message, plain_reply(405, "method not allowed"), false);
      case RouteKind::kNotFound:
        break;
    }
    set_reply(message, plain_reply(404, "not found"), false);
  }

  void call(SoupServerMessage* message, const std::string& name) {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);

    auto responder = std::make_shared<HttpResponder>(message);
    if (!ipc_) return responder->answer(IpcAnswer::not_found(name));
    ipc_(IpcCall{name, std::move(text), std::move(responder)});
  }

  PageSource pages_;
  IpcHandler ipc_;
  SoupServer* server_ = nullptr;
  std::uint16_t port_ = 0;
  EventStreams events_;
};

}  // namespace

Result<std::unique_ptr<PageServer>> PageServer::start(std::uint16_t port, PageSource pages, IpcHandler ipc) {
  auto server = std::make_unique<SoupPageServer>(std::move(pages), std::move(ipc));
  if (Status listening = server->listen(port); !listening.ok()) return std::move(listening).take_error();
  return std::unique_ptr<PageServer>(std::move(server));
}

void run_until_interrupted() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace lorvane::platform
