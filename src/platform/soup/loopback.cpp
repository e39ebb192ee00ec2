// A libsoup server on 127.0.0.1 that takes its own connections.
//
// libsoup's own listener gives up for good on the first failed accept() ("too many open files" among
// them): its watch on the socket returns FALSE and is never attached again, leaving a server that lives
// but cannot be reached. So the server accepts here and hands each connection to libsoup. Keeping a
// connection for a next request is done here too: libsoup keeps one only on a server with a listener of
// its own, and then neither notices its client leaving nor times it out while it waits. So each answered
// connection that may stay is taken back from libsoup and handed to it again as if new, where the
// socket's timeout and the client's end are seen (libsoup's own keeping sees neither while it waits).
// The server waits for the next request on the socket itself and hands the connection over once it comes
// (or at once, from the loop, when it came with the last): libsoup's own wait for a request costs the loop
// about seven wake-ups of itself when the request arrives, a request read at once none.
//
// libsoup's only clock on a connection is the socket's timeout, which every byte restarts; a client that
// sends its headers a byte at a time would hold its connection for ever. So the server also watches the
// heads it waits for: one that has begun and is not in within the head deadline ends its connection.
#include "platform/soup/loopback.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/failure_log.h"
#include "platform/linux/main_context.h"
#include "platform/page_routes.h"
#include "platform/soup/kept_connection.h"

namespace lorvane::platform {
namespace {

// Connections beyond the cap wait here, in the kernel, until one closes.
constexpr int kListenBacklog = 128;
// After a failed accept() the waiting connection is still queued: the socket stays readable, and
// watching it would spin. The listener is looked at again after this pause, or when a connection closes.
constexpr guint kAcceptRetryMilliseconds = 100;

// How often the heads awaited are looked at: the head deadline is kept to within this.
constexpr guint kSweepMilliseconds = 200;

// Host or Origin more than once: a check would read one and the handler another.
bool repeats_authority_header(SoupMessageHeaders* headers) {
  int hosts = 0;
  int origins = 0;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (g_ascii_strcasecmp(name, "Host") == 0) ++hosts;
    if (g_ascii_strcasecmp(name, "Origin") == 0) ++origins;
  }
  return hosts > 1 || origins > 1;
}

// What HTTP says of a connection once this answer is out.
bool may_keep(SoupServerMessage* message) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  // An answer without a length or chunks ends with the connection, unless it ends with its head.
  if (soup_message_headers_get_encoding(response) == SOUP_ENCODING_EOF &&
      !ends_at_head(static_cast<int>(soup_server_message_get_status(message)))) {
    return false;
  }
  if (soup_message_headers_header_contains(response, "Connection", "close")) return false;
  if (soup_message_headers_header_contains(request, "Connection", "close")) return false;
  return soup_server_message_get_http_version(message) == SOUP_HTTP_1_1 ||
         soup_message_headers_header_contains(request, "Connection", "keep-alive");
}

// The stream a stolen connection was made over: the kept connection the server handed to libsoup.
// Returns a new reference, or nullptr.
GIOStream* kept_under(GIOStream* stolen) {
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(stolen), "base-iostream");
  if (property == nullptr || (property->flags & G_PARAM_READABLE) == 0 ||
      !g_type_is_a(property->value_type, G_TYPE_IO_STREAM)) {
    return nullptr;
  }
  GIOStream* base = nullptr;
  g_object_get(stolen, "base-iostream", &base, nullptr);
  if (base != nullptr && as_kept_connection(base) == nullptr) g_clear_object(&base);
  return base;
}

std::string_view path_of(SoupServerMessage* message) {
  const char* path = g_uri_get_path(soup_server_message_get_uri(message));
  return path != nullptr && *path != '\0' ? std::string_view(path) : std::string_view("/");
}

struct BodyBudget {
  std::uint64_t limit;
  std::uint64_t seen = 0;
};

void on_counted_chunk(SoupServerMessage* message, GBytes* chunk, gpointer data) {
  auto* budget = static_cast<BodyBudget*>(data);
  budget->seen += g_bytes_get_size(chunk);
  if (budget->seen > budget->limit) refuse_before_body(message, 413, "request body too large");
}

}  // namespace

LoopbackServer::LoopbackServer(const char* server_header, ServerOptions options, LoopbackRequests& requests)
    : options_(std::move(options)), requests_(requests), context_(g_main_context_ref_thread_default()) {
  server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", server_header, nullptr));
  // libsoup connects its own header handler before it announces the request, so ours runs after it.
  g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), this);
  soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
}

LoopbackServer::~LoopbackServer() {
  unwatch_listener();
  for (GSource** source : {&retry_, &sweep_}) {
    if (*source == nullptr) continue;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }
  std::vector<GIOStream*> parked;
  for (auto& [socket, connection] : open_) {
    g_object_weak_unref(G_OBJECT(socket), on_socket_gone, this);
    if (connection.parked_watch != nullptr) {
      g_source_destroy(connection.parked_watch);
      g_source_unref(connection.parked_watch);
      parked.push_back(connection.parked);
    }
  }
  open_.clear();
  for (GIOStream* stream : parked) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  by_port_.clear();
  soup_server_disconnect(server_);
  g_object_unref(server_);
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
  g_clear_object(&local_address_);
  g_main_context_unref(context_);
}

void LoopbackServer::invoke(std::function<void()> work) const {
  invoke_on(context_, std::move(work));
}

Status LoopbackServer::listen(std::uint16_t port) {
  GError* error = nullptr;
  listener_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (listener_ != nullptr) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_socket_set_blocking(listener_, FALSE);
    g_socket_set_listen_backlog(listener_, kListenBacklog);
    if (g_socket_bind(listener_, address, TRUE, &error) && g_socket_listen(listener_, &error)) {
      local_address_ = g_socket_get_local_address(listener_, &error);
      if (local_address_ != nullptr)
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local_address_));
    }
    g_object_unref(address);
    g_object_unref(loopback);
  }
  if (error != nullptr) {
    std::string text = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error->message;
    g_error_free(error);
    g_clear_object(&listener_);
    return make_error(std::move(text));
  }
  watch_listener();
  return {};
}

void LoopbackServer::on_request_started(SoupServer*, SoupServerMessage* message, gpointer self) {
  g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), self);
  // The answer is out: the connection is taken back before libsoup would end it.
  g_signal_connect(message, "wrote-body", G_CALLBACK(on_wrote_body), self);
}

void LoopbackServer::on_got_headers(SoupServerMessage* message, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  if (GSocket* socket = server->socket_of(message)) server->open_[socket].awaiting_head = false;
  server->check_headers(message);
}

GSocket* LoopbackServer::socket_of(SoupServerMessage* message) const {
  // libsoup knows no socket for a connection it was handed as a stream; the client's port on 127.0.0.1
  // names it as well.
  GSocketAddress* remote = soup_server_message_get_remote_address(message);
  if (remote == nullptr || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
  auto found = by_port_.find(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
  return found != by_port_.end() ? found->second : nullptr;
}

void LoopbackServer::on_wrote_body(SoupServerMessage* message, gpointer self) {
  static_cast<LoopbackServer*>(self)->kept_for_next(message);
}

void LoopbackServer::kept_for_next(SoupServerMessage* message) {
  if (!may_keep(message)) return;
  GSocket* socket = socket_of(message);
  if (socket == nullptr) return;
  GIOStream* stolen = soup_server_message_steal_connection(message);
  if (stolen == nullptr) return;
  if (GIOStream* kept = kept_under(stolen)) {
    take_back_read_ahead(kept, stolen);
    Connection& connection = open_[socket];
    connection.awaiting_head = true;
    connection.waiting_since = Clock::now();
    // Even with its next request in, the connection goes back to libsoup from the loop, never from inside
    // libsoup's writing of this answer: libsoup reads a request it has at once and may answer it at once,
    // so a client that keeps sending ahead would take the stack one hand-over deeper per request.
    park(connection, kept);
    g_object_unref(kept);
  } else {
    g_io_stream_close(stolen, nullptr, nullptr);
  }
  g_object_unref(stolen);
  // libsoup says nothing more of a message whose connection was taken, so it is said here: whatever
  // waits for the end of this exchange (an answer's body and its hold on the message) lets go now.
  static const guint finished = g_signal_lookup("finished", SOUP_TYPE_SERVER_MESSAGE);
  g_signal_emit(message, finished, 0);
  // A connection kept for its next request is one that clients waiting for a place may have.
  if (open_.size() >= options_.max_connections && retry_ == nullptr) watch_listener();
}

void LoopbackServer::hand_over(GSocket* socket, GIOStream* stream) {
  // GSocket keeps the remote address it was once asked for; the local one it asks the kernel each time.
  // A client that reset its connection before it was accepted has none left to ask for, and libsoup,
  // given none, goes on with a connection it never made: such a client is closed here, as it would be at
  // libsoup's first read.
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  if (remote == nullptr || !soup_server_accept_iostream(server_, stream, local_address_, remote, nullptr)) {
    g_io_stream_close(stream, nullptr, nullptr);
  }
  g_clear_object(&remote);
}

void LoopbackServer::park(Connection& connection, GIOStream* kept) {
  // A head taken back has begun; with none, the first byte on the socket begins it.
  if (has_read_ahead(kept)) {
    connection.head_began = connection.waiting_since;
  } else {
    connection.head_began.reset();
  }
  connection.parked = G_IO_STREAM(g_object_ref(kept));
  // Over the socket's own source: it reports the client's end too, and its timeout, the socket's, is the
  // idle timeout libsoup would have seen.
  connection.parked_watch = kept_connection_readable_source(kept);
  g_source_set_callback(connection.parked_watch, G_SOURCE_FUNC(on_parked_ready), this, nullptr);
  g_source_attach(connection.parked_watch, context_);
}

gboolean LoopbackServer::on_parked_ready(GObject* input, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  GSocket* socket = socket_of_kept_input(input);
  if (auto found = server->open_.find(socket); found != server->open_.end()) {
    server->unpark(socket, found->second);
  }
  return G_SOURCE_REMOVE;
}

void LoopbackServer::unpark(GSocket* socket, Connection& connection) {
  GSource* watch = std::exchange(connection.parked_watch, nullptr);
  GIOStream* stream = std::exchange(connection.parked, nullptr);
  if (watch == nullptr) return;
  g_source_destroy(watch);
  g_source_unref(watch);
  // Bytes, the client's end or the idle timeout, which libsoup's first read reports as its own.
  if (!connection.head_began) connection.head_began = Clock::now();
  hand_over(socket, stream);
  g_object_unref(stream);
}

void LoopbackServer::check_headers(SoupServerMessage* message) {
  // libsoup answers some requests itself (a path that climbs with ".."); it would still read their body.
  if (guint status = soup_server_message_get_status(message); status != 0) {
    return refuse_before_body(message, static_cast<int>(status), soup_status_get_phrase(status));
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  if (repeats_authority_header(headers)) return refuse_before_body(message, 400, "duplicated Host or Origin");
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (host == nullptr || !is_loopback_host(host, port_)) return refuse_before_body(message, 403, "forbidden");
  requests_.headers_arrived(message, path_of(message));
}

void LoopbackServer::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                                gpointer self) {
  static_cast<LoopbackServer*>(self)->requests_.request_arrived(message, path != nullptr ? path : "");
}

gboolean LoopbackServer::on_incoming(GSocket*, GIOCondition, gpointer self) {
  static_cast<LoopbackServer*>(self)->accept_waiting();
  return G_SOURCE_CONTINUE;
}

void LoopbackServer::accept_waiting() {
  while (true) {
    if (open_.size() >= options_.max_connections) {
      // When someone waits, an idle connection makes room; else they wait until one closes or falls idle.
      if (g_socket_condition_check(listener_, G_IO_IN) != 0) close_longest_idle();
      unwatch_listener();
      return;
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(listener_, nullptr, &error);
    if (socket == nullptr) {
      const bool nothing_waiting = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      if (!nothing_waiting && !accept_failing_) {
        accept_failing_ = true;
        report("cannot accept connections on 127.0.0.1:" + std::to_string(port_) + ": " + error->message +
               "; trying again until it can");
      }
      g_error_free(error);
      if (nothing_waiting) return;
      unwatch_listener();
      if (retry_ == nullptr) {
        retry_ = g_timeout_source_new(kAcceptRetryMilliseconds);
        g_source_set_callback(
            retry_,
            [](gpointer data) -> gboolean {
              auto* server = static_cast<LoopbackServer*>(data);
              g_source_unref(std::exchange(server->retry_, nullptr));
              server->watch_listener();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(retry_, context_);
      }
      return;
    }
    accept_failing_ = false;
    adopt(socket);
  }
}

bool LoopbackServer::close_longest_idle() {
  GSocket* longest = nullptr;
  Connection* idle = nullptr;
  for (auto& [socket, connection] : open_) {
    // One already closing makes the room.
    if (connection.closing) return false;
    if (connection.parked == nullptr) continue;
    if (idle != nullptr && idle->waiting_since <= connection.waiting_since) continue;
    // Its next request has come and is about to be handed over.
    if (has_read_ahead(connection.parked) || g_socket_condition_check(socket, G_IO_IN) != 0) continue;
    longest = socket;
    idle = &connection;
  }
  if (idle == nullptr) return false;
  shut(longest, *idle);
  return true;
}

void LoopbackServer::shut(GSocket* socket, Connection& connection) {
  // libsoup's read ends, and with it the connection; the socket stays valid until libsoup lets go of it.
  connection.closing = true;
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

gboolean LoopbackServer::on_sweep(gpointer self) {
  static_cast<LoopbackServer*>(self)->sweep();
  return G_SOURCE_CONTINUE;
}

void LoopbackServer::sweep() {
  const Clock::time_point now = Clock::now();
  const auto deadline = std::chrono::seconds(options_.head_deadline_seconds);
  for (auto& [socket, connection] : open_) {
    // A parked connection with nothing of a head yet has none begun: its watch hands it over at the
    // first byte.
    if (!connection.awaiting_head || connection.closing || !connection.head_began) continue;
    if (now - *connection.head_began >= deadline) shut(socket, connection);
  }
}

void LoopbackServer::adopt(GSocket* socket) {
  Connection& record = open_[socket];
  record.waiting_since = Clock::now();
  // The first head is due within the deadline of the connection's opening: nothing else ends a client
  // that connects and stays silent, however many times over.
  record.head_began = record.waiting_since;
  g_object_weak_ref(G_OBJECT(socket), on_socket_gone, this);
  if (sweep_ == nullptr) {
    sweep_ = g_timeout_source_new(kSweepMilliseconds);
    g_source_set_callback(sweep_, on_sweep, this, nullptr);
    g_source_attach(sweep_, context_);
  }
  // libsoup leaves Nagle's delay on for streams it did not open itself.
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  // Every wait of libsoup's on the socket (for a request, for its body, for the client to take the answer)
  // ends with an error after this long; an answer waiting for its handler does not wait on the socket.
  g_socket_set_timeout(socket, options_.idle_timeout_seconds);
  if (GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr)) {
    if (G_IS_INET_SOCKET_ADDRESS(remote)) {
      record.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
      by_port_[record.port] = socket;
    }
    g_object_unref(remote);
  }
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  GIOStream* kept = kept_connection_new(connection);
  g_object_unref(connection);
  hand_over(socket, kept);
  g_object_unref(kept);
  g_object_unref(socket);
}

void LoopbackServer::on_socket_gone(gpointer self, GObject* socket) {
  auto* server = static_cast<LoopbackServer*>(self);
  auto gone = server->open_.find(reinterpret_cast<GSocket*>(socket));
  if (gone == server->open_.end()) return;
  if (auto named = server->by_port_.find(gone->second.port);
      named != server->by_port_.end() && named->second == gone->first) {
    server->by_port_.erase(named);
  }
  server->open_.erase(gone);
  if (server->open_.empty() && server->sweep_ != nullptr) {
    g_source_destroy(server->sweep_);
    g_source_unref(std::exchange(server->sweep_, nullptr));
  }
  if (server->retry_ == nullptr) server->watch_listener();
}

void LoopbackServer::watch_listener() {
  if (watch_ != nullptr || listener_ == nullptr) return;
  watch_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(watch_, G_SOURCE_FUNC(on_incoming), this, nullptr);
  g_source_attach(watch_, context_);
}

void LoopbackServer::unwatch_listener() {
  if (watch_ == nullptr) return;
  g_source_destroy(watch_);
  g_source_unref(watch_);
  watch_ = nullptr;
}

void LoopbackServer::report(std::string_view line) {
  if (options_.log) return options_.log(line);
  report_failure("page_server", line);
}

void refuse_before_body(SoupServerMessage* message, int status, std::string_view text) {
  std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(static_cast<guint>(status)) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  answer += text;
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (stream == nullptr) return;
  // Nothing was written on the connection yet, so these few bytes fit at once; should they not, the
  // client is left with the closed connection, which refuses as well.
  GOutputStream* output = g_io_stream_get_output_stream(stream);
  if (G_IS_POLLABLE_OUTPUT_STREAM(output)) {
    std::string_view rest = answer;
    while (!rest.empty()) {
      gssize wrote = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(output), rest.data(),
                                                                rest.size(), nullptr, nullptr);
      if (wrote <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

void keep_request_body(SoupServerMessage* message, std::uint64_t limit) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    if (static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > limit) {
      refuse_before_body(message, 413, "request body too large");
    }
    return;
  }
  g_signal_connect_data(
      message, "got-chunk", G_CALLBACK(on_counted_chunk), new BodyBudget{limit},
      [](gpointer data, GClosure*) { delete static_cast<BodyBudget*>(data); }, GConnectFlags{});
}

void discard_request_body(SoupServerMessage* message) {
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
}

void close_connection(SoupServerMessage* message) {
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (stream == nullptr) return;
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

bool ends_at_head(int status) {
  return status == 204 || status == 304;
}

}  // namespace lorvane::platform
