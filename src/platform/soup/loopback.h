// A libsoup server on 127.0.0.1 that takes its own connections: the checks every request passes as soon
// as its headers are in, and the bounds on connections of ServerOptions.
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "common/result.h"
#include "platform/soup/server_options.h"

namespace lorvane::platform {

// What a server built on LoopbackServer does with its requests; main loop only.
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

 private:
  static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer self);
  static void on_got_headers(SoupServerMessage* message, gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  static void on_socket_gone(gpointer self, GObject* socket);

  void check_headers(SoupServerMessage* message);
  void accept_waiting();
  void adopt(GSocket* socket);
  void watch_listener();
  void unwatch_listener();
  void report(std::string_view line);

  ServerOptions options_;
  LoopbackRequests& requests_;
  SoupServer* server_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* watch_ = nullptr;
  guint retry_ = 0;
  std::uint16_t port_ = 0;
  // Accepted sockets still open; each leaves the set when its last holder lets go of it.
  std::unordered_set<GSocket*> open_;
  bool accept_failing_ = false;
};

// Answers at once and closes the connection, whatever of the request is still to come, so that no byte
// of a refused body is read. Main loop only, from the headers on.
void refuse_before_body(SoupServerMessage* message, int status, std::string_view text);

// Keeps the body for the handler when it is at most `limit` bytes; a longer one is refused with 413 as
// soon as its length says so, or, sent in chunks, as soon as its bytes pass the limit.
void keep_request_body(SoupServerMessage* message, std::uint64_t limit);

// Lets the body be read past without keeping any of it.
void discard_request_body(SoupServerMessage* message);

// Ends the connection now, leaving the answer unfinished.
void close_connection(SoupServerMessage* message);

}  // namespace lorvane::platform
