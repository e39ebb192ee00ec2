// A small HTTP/1.1 client over a plain socket for tests of the loopback servers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lorvane::testing {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool complete = false;  // the body arrived whole by its length or its last chunk
};

// One connection; every read gives up after 10 seconds.
class HttpConnection {
 public:
  // `receive_buffer` limits the socket's receive buffer (0: the system's), so a slow reader is felt.
  // Without `connect_now` the socket is only made, and connect() joins it to the server later.
  explicit HttpConnection(std::uint16_t port, int receive_buffer = 0, bool connect_now = true);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0 && joined_; }
  bool connect();
  void send(std::string_view text);
  // Status line and headers.
  HttpAnswer read_head();
  // The body after read_head, by Content-Length, chunks, or until the server closes.
  void read_body(HttpAnswer& answer, bool head_request = false);
  // Whatever arrives next, raw (chunk framing included); empty after 10 seconds of silence or at the end.
  std::string read_available();
  // Whether anything (bytes or the end) has arrived that a read would return at once.
  bool answered_yet();
  // Reads on until the server closes the connection (true) or 10 seconds pass in silence (false).
  bool wait_for_close();
  // Ends the connection with a reset (SO_LINGER 0) rather than an orderly close: a connection still in
  // the server's listening queue is then accepted already gone, with no address of its client.
  void reset();
  // Sends what it can without waiting; false once the connection is known to be closed.
  bool send_now(std::string_view text);
  // Sends `requests` in one go, from a thread of its own so that the answers are taken meanwhile, and
  // reads `count` answers in turn.
  std::vector<HttpAnswer> send_ahead(std::string_view requests, std::size_t count);

 private:
  bool fill();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool joined_ = false;
  bool closed_ = false;
  std::string buffer_;
};

// `count` connections that send the head of a request one byte at a time, a byte every `interval_ms`
// on each, from a thread of their own until destroyed: each connection is never silent long, and never
// done with its head.
class Trickle {
 public:
  Trickle(std::uint16_t port, int count, int interval_ms);
  ~Trickle();
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;

  // Connections the server has closed so far (a send failed or the end was read).
  int closed() const { return closed_; }

 private:
  std::vector<std::unique_ptr<HttpConnection>> connections_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// What wrk does when it races the answers, `rounds` times over: a connection sends `ahead` copies of
// `request` at once, reads the answers to the first half and closes with the rest in flight. Returns
// the answers that came whole.
int send_ahead_and_leave(std::uint16_t port, std::string_view request, int rounds, int ahead);

// GET (or another method) of `target` with the given Host and extra header lines, answer read whole.
HttpAnswer http_get(std::uint16_t port, std::string_view target, std::string_view host,
                    std::string_view extra_headers = {}, std::string_view method = "GET");

}  // namespace lorvane::testing
