// A libsoup server on 127.0.0.1 that takes its own connections and keeps them for further requests: the
// checks every request passes as soon as its headers are in, and the bounds on connections of
// ServerOptions.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "platform/soup/server_options.h"

namespace lorvane::platform {

// What a server built on LoopbackServer does with its requests; on the server's context only.
class LoopbackRequests {
 public:
  virtual ~LoopbackRequests() = default;
  // The headers are in and passed the checks every server makes; nothing of the body is read yet.
  // Refuses here with refuse_before_body, or says what becomes of the body: keep_request_body or
  // discard_request_body (a body is kept by default, so every server says).
  virtual void headers_arrived(SoupServerMessage* message, std::string_view path) = 0;
  // The whole request is in.
  virtual void request_arrived(SoupServerMessage* message, std::string_view path) = 0;
};

// Lives on the thread-default context of the thread that makes it, and is touched only there.
class LoopbackServer {
 public:
  LoopbackServer(const char* server_header, ServerOptions options, LoopbackRequests& requests);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port) over IPv4 only.
  Status listen(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  const ServerOptions& options() const { return options_; }
  // The context the server runs on; answers made on other threads are handed back to it.
  GMainContext* context() const { return context_; }
  // Queues `work` on the server's context from any thread.
  void invoke(std::function<void()> work) const;
  // The accepted socket a request came on; nullptr when unknown.
  GSocket* socket_of(SoupServerMessage* message) const;

 private:
  using Clock = std::chrono::steady_clock;
  // One accepted connection, from the server's side.
  struct Connection {
    // Waiting for a request's line and headers (the first, or the next on a kept connection).
    bool awaiting_head = true;
    // Unset only while the connection is parked with nothing of its next request read.
    std::optional<Clock::time_point> head_began;
    Clock::time_point waiting_since;
    // The client's port on 127.0.0.1, which names the connection.
    std::uint16_t port = 0;
    // Shut down by the server; it leaves once libsoup lets go of it.
    bool closing = false;
    // Between an answer and the next request the server holds the connection itself rather than libsoup,
    // whose wait costs the loop several wake-ups per request: the stream to hand over (made by
    // kept_connection_new), and the watch that hands it over once there is something to read.
    GIOStream* parked = nullptr;
    GSource* parked_watch = nullptr;
  };

  static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer self);
  static void on_got_headers(SoupServerMessage* message, gpointer self);
  static void on_wrote_body(SoupServerMessage* message, gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self);
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  static void on_socket_gone(gpointer self, GObject* socket);
  static gboolean on_sweep(gpointer self);
  static gboolean on_parked_ready(GObject* input, gpointer self);

  void check_headers(SoupServerMessage* message);
  void kept_for_next(SoupServerMessage* message);
  void hand_over(GSocket* socket, GIOStream* stream);
  void park(Connection& connection, GIOStream* kept);
  void unpark(GSocket* socket, Connection& connection);
  void accept_waiting();
  bool close_longest_idle();
  void sweep();
  void shut(GSocket* socket, Connection& connection);
  void adopt(GSocket* socket);
  void watch_listener();
  void unwatch_listener();
  void report(std::string_view line);

  ServerOptions options_;
  LoopbackRequests& requests_;
  GMainContext* context_;
  SoupServer* server_ = nullptr;
  GSocket* listener_ = nullptr;
  // Every accepted connection's own end: 127.0.0.1 and the listening port.
  GSocketAddress* local_address_ = nullptr;
  GSource* watch_ = nullptr;
  GSource* retry_ = nullptr;
  // Looks at the heads awaited while any connection is open.
  GSource* sweep_ = nullptr;
  std::uint16_t port_ = 0;
  // Accepted sockets still open; each leaves when its last holder lets go of it.
  std::unordered_map<GSocket*, Connection> open_;
  std::unordered_map<std::uint16_t, GSocket*> by_port_;
  bool accept_failing_ = false;
};

// Answers at once and closes the connection, whatever of the request is still to come, so that no byte
// of a refused body is read. On the server's context only, from the headers on.
void refuse_before_body(SoupServerMessage* message, int status, std::string_view text);

// Keeps the body for the handler when it is at most `limit` bytes; a longer one is refused with 413 as
// soon as its length says so, or, sent in chunks, as soon as its bytes pass the limit.
void keep_request_body(SoupServerMessage* message, std::uint64_t limit);

// Lets the body be read past without keeping any of it.
void discard_request_body(SoupServerMessage* message);

// Ends the connection now, leaving the answer unfinished.
void close_connection(SoupServerMessage* message);

// Whether an answer of this status ends with its head: a 204 or a 304 carries no body, and so neither a
// Content-Length nor a Transfer-Encoding (RFC 9110 sections 8.6, 15.3.5 and 15.4.5).
bool ends_at_head(int status);

}  // namespace lorvane::platform
