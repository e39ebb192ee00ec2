// The page over HTTP on 127.0.0.1 with libsoup 3: page files, commands, the event stream.
#include "platform/soup/page_server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/main_context.h"
#include "platform/page_routes.h"
#include "platform/soup/held_message.h"
#include "platform/soup/loopback.h"

namespace lorvane::platform {
namespace {

// A comment line this often keeps an idle stream's connection alive in everything between the two ends;
// a server that closes idle connections sooner pings at least twice within its timeout.
constexpr unsigned kKeepAliveSeconds = 15;

guint keep_alive_seconds(unsigned idle_timeout_seconds) {
  return std::clamp(idle_timeout_seconds / 2, 1u, kKeepAliveSeconds);
}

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

// Answers one command call over HTTP, on the server's context whatever thread answers.
class HttpResponder final : public OnceHttpResponder {
 public:
  HttpResponder(SoupServerMessage* message, ContextRef context)
      : held_(std::make_shared<HeldMessage>(message)), context_(std::move(context)) {}
  ~HttpResponder() override { answer_if_dropped(); }

 private:
  // The message goes with the answer: the responder itself may be dropped on any thread, and the held
  // message must be let go of on the server's context.
  void deliver(HttpReply reply) override {
    GMainContext* context = context_.get();
    invoke_on(context, [held = std::move(held_), context = std::move(context_), reply = std::move(reply)] {
      if (held->finished()) return;
      set_reply(held->get(), reply, false);
      soup_server_message_unpause(held->get());
    });
  }

  std::shared_ptr<HeldMessage> held_;
  ContextRef context_;
};

// Open event streams, written on the server's context (the one of the thread that makes them). A
// stream whose client stops reading is dropped once its unwritten events pass the backlog limit,
// instead of holding every later event for it; one whose client has gone is dropped at once. Streams
// have a count of their own: the listener's cap is shared with commands, and a stream is never idle
// enough for the listener to close it to make room.
class EventStreams final : public EventSink {
 public:
  explicit EventStreams(const ServerOptions& options)
      : max_streams_(options.max_event_streams),
        max_backlog_(options.max_event_backlog),
        keep_alive_seconds_(keep_alive_seconds(options.idle_timeout_seconds)),
        context_(g_main_context_ref_thread_default()) {}
  ~EventStreams() override {
    streams_.clear();
    if (keep_alive_ != nullptr) {
      g_source_destroy(keep_alive_);
      g_source_unref(keep_alive_);
    }
    g_main_context_unref(context_);
  }

  void emit(std::string_view name, std::string_view payload_json) override {
    invoke_on(context_, [this, text = format_sse_event(name, payload_json)] { broadcast(text); });
  }

  // On the server's context only; `socket` is the connection's, watched for the client's leaving.
  void open(SoupServerMessage* message, GSocket* socket) {
    // The newest is refused rather than the oldest dropped: the oldest is normally the page's own.
    if (streams_.size() >= max_streams_) return refuse_before_body(message, 503, "too many event streams");
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    soup_message_body_set_accumulate(body, FALSE);
    auto stream = std::make_unique<Stream>(this, message, socket);
    write(*stream, ": connected\n\n");
    streams_.push_back(std::move(stream));
    if (keep_alive_ == nullptr) {
      keep_alive_ = g_timeout_source_new_seconds(keep_alive_seconds_);
      g_source_set_callback(
          keep_alive_,
          [](gpointer self) -> gboolean {
            static_cast<EventStreams*>(self)->broadcast(": ping\n\n");
            return G_SOURCE_CONTINUE;
          },
          this, nullptr);
      g_source_attach(keep_alive_, context_);
    }
  }

 private:
  struct Stream {
    Stream(EventStreams* owner, SoupServerMessage* message, GSocket* socket) : owner(owner), held(message) {
      wrote_handler = g_signal_connect(message, "wrote-body-data", G_CALLBACK(on_wrote), this);
      finished_handler = g_signal_connect(message, "finished", G_CALLBACK(on_finished), this);
      // libsoup reads nothing more while it writes the stream, so it would see a client that left only
      // at the next write; the stream watches for that itself. Over the bare descriptor, not a socket
      // source: that one ends its wait at the socket's idle timeout and marks the socket as timed out,
      // which fails the next ping and cut every quiet stream a minute after it opened. The timeout
      // still bounds libsoup's own waits on a client that stops reading.
      if (socket != nullptr) {
        watch = g_unix_fd_source_new(g_socket_get_fd(socket),
                                     static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(watch, G_SOURCE_FUNC(on_readable), this, nullptr);
        g_source_attach(watch, owner->context_);
      }
    }
    ~Stream() {
      if (watch != nullptr) {
        g_source_destroy(watch);
        g_source_unref(watch);
      }
      g_signal_handler_disconnect(held.get(), wrote_handler);
      g_signal_handler_disconnect(held.get(), finished_handler);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    static void on_wrote(SoupServerMessage*, guint size, gpointer self) {
      auto* stream = static_cast<Stream*>(self);
      stream->pending -= std::min<std::size_t>(size, stream->pending);
    }
    static void on_finished(SoupServerMessage*, gpointer self) {
      auto* stream = static_cast<Stream*>(self);
      stream->owner->forget(stream);
    }
    // The client has nothing to send on an event stream: bytes are read past, the end or an error ends
    // the stream and frees its connection.
    static gboolean on_readable(gint fd, GIOCondition, gpointer self) {
      char scratch[512];
      const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) return G_SOURCE_CONTINUE;
      auto* stream = static_cast<Stream*>(self);
      stream->owner->drop(stream);

      return G_SOURCE_REMOVE;
    }

    EventStreams* owner;
    HeldMessage held;
    GSource* watch = nullptr;
    // Appended to the body and not yet written to the socket.
    std::size_t pending = 0;
    gulong wrote_handler = 0;
    gulong finished_handler = 0;
  };

  // False when the stream is past its backlog. One event of any size passes a reader that has taken
  // everything before it.
  bool write(Stream& stream, const std::string& text) {
    if (stream.pending > 0 && stream.pending + text.size() > max_backlog_) return false;
    soup_message_body_append(soup_server_message_get_response_body(stream.held.get()), SOUP_MEMORY_COPY,
                             text.data(), text.size());
    stream.pending += text.size();
    soup_server_message_unpause(stream.held.get());
    return true;
  }

  void broadcast(const std::string& text) {
    std::erase_if(streams_, [this, &text](const std::unique_ptr<Stream>& stream) {
      if (write(*stream, text)) return false;
      close_connection(stream->held.get());
      return true;
    });
  }

  void forget(Stream* stream) {
    std::erase_if(streams_, [stream](const std::unique_ptr<Stream>& open) { return open.get() == stream; });
  }

  void drop(Stream* stream) {
    close_connection(stream->held.get());
    forget(stream);
  }

  std::size_t max_streams_;
  std::size_t max_backlog_;
  guint keep_alive_seconds_;
  GMainContext* context_;
  std::vector<std::unique_ptr<Stream>> streams_;
  GSource* keep_alive_ = nullptr;
};

class SoupPageServer final : public PageServer, private LoopbackRequests {
 public:
  SoupPageServer(PageSource pages, IpcHandler ipc, ServerOptions options)
      : pages_(std::move(pages)),
        ipc_(std::move(ipc)),
        events_(options),
        server_("lorvane-headless", std::move(options), *this) {}

  Status listen(std::uint16_t port) { return server_.listen(port); }

  std::uint16_t port() const override { return server_.port(); }
  EventSink& events() override { return events_; }

 private:
  void headers_arrived(SoupServerMessage* message, std::string_view path) override {
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
    if (!is_own_origin(origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt, port())) {
      return refuse_before_body(message, 403, "forbidden");
    }
    // Only a command reads its body.
    if (route_request(soup_server_message_get_method(message), path, true).kind == RouteKind::kIpc) {
      return keep_request_body(message, server_.options().max_command_body);
    }
    discard_request_body(message);
  }

  void request_arrived(SoupServerMessage* message, std::string_view path) override {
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
        return events_.open(message, server_.socket_of(message));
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

    auto responder = std::make_shared<HttpResponder>(message, hold_context(server_.context()));
    if (!ipc_) return responder->answer(IpcAnswer::not_found(name));
    ipc_(IpcCall{name, std::move(text), std::move(responder)});
  }

  PageSource pages_;
  IpcHandler ipc_;
  EventStreams events_;
  // Last, so that it goes first: no request reaches the members above once they are gone.
  LoopbackServer server_;
};

}  // namespace

Result<std::unique_ptr<PageServer>> PageServer::start(std::uint16_t port, PageSource pages, IpcHandler ipc,
                                                      ServerOptions options) {
  auto server = std::make_unique<SoupPageServer>(std::move(pages), std::move(ipc), std::move(options));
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
