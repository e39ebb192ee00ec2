// Routing and HTTP forms of requests to the page's origin, shared by the window's scheme and `serve`.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/web_host.h"

namespace lorvane::platform {

enum class RouteKind { kPageFile, kIpc, kEvents, kMethodNotAllowed, kNotFound };

// Where one request goes. `target` is the page file's path below the page root, or the command name
// after percent-decoding (the page sends it through encodeURIComponent).
struct Route {
  RouteKind kind = RouteKind::kNotFound;
  std::string target;
};

// `path` is the URI path without query ("/", "/index.html", "/ipc/get_app_settings"). `/events` is a
// route only where the transport carries events over HTTP.
Route route_request(std::string_view method, std::string_view path, bool with_event_stream);

// A complete HTTP answer: status, Content-Type and body.
struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
};

// 200 with JSON or octet-stream for a result; 400 for an error and 404 for an unknown command, with the
// plain error text as a UTF-8 body.
HttpReply reply_for_answer(IpcAnswer answer);

// A plain-text answer with its own status (404 for an unknown command or file, 405, 403).
HttpReply plain_reply(int status, std::string text);

// A command call's responder over an HTTP-shaped transport: only the first answer counts, and one dropped
// without an answer replies 500, so the page never waits for ever. Transports deliver the reply.
class OnceHttpResponder : public IpcResponder {
 public:
  void answer(IpcAnswer answer) final {
    if (answered_.exchange(true)) return;
    deliver(reply_for_answer(std::move(answer)));
  }

 protected:
  // Called first by each transport's destructor, while its members still live.
  void answer_if_dropped() {
    if (!answered_.exchange(true)) deliver(plain_reply(500, "the command ended without an answer"));
  }
  // Runs at most once, on whichever thread answered or dropped the responder.
  virtual void deliver(HttpReply reply) = 0;

 private:
  std::atomic<bool> answered_{false};
};

// One server-sent event: "event: NAME", the payload as data lines, then a blank line.
std::string format_sse_event(std::string_view name, std::string_view payload_json);

// The page built into the program (nothing when the program carries none).
PageSource embedded_page_source();

// Decodes %XX escapes; empty when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);

// Whether a Host header names this loopback server ("127.0.0.1:PORT" or "localhost:PORT"); anything
// else is refused so that a foreign name resolved to 127.0.0.1 cannot reach the commands.
bool is_loopback_host(std::string_view host, std::uint16_t port);

// Whether a request's Origin, when it has one, is this server's own; a page of another site posting to
// the commands carries its own origin and is refused.
bool is_own_origin(std::optional<std::string_view> origin, std::uint16_t port);

}  // namespace lorvane::platform
