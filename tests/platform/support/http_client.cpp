// A small HTTP/1.1 client over a plain socket for tests of the loopback servers.
#include "platform/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace lorvane::testing {
namespace {

// Each connection keeps the bytes it has received but not yet handed out in one buffer: fill()
// appends to it from the socket, and the reading methods cut from its front, so answers that
// arrive together can still be read in turn. read_head() has to run before read_body(), which uses
// the status and headers to decide where the body ends. Header names are stored in lower case so
// that those lookups match any spelling. A failed connect drops the descriptor, after which reads
// and sends return at once. The free functions and Trickle are built on these steps.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

HttpConnection::HttpConnection(std::uint16_t port, int receive_buffer, bool connect_now) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // The receive buffer is set before connecting because TCP settles its window scaling during the
  // handshake.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // With this timeout a silent server makes recv fail, so fill() returns false and the read loops
  // end instead of hanging the test.
  timeval timeout{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect_now) connect();
}

bool HttpConnection::connect() {
  if (fd_ < 0 || joined_) return joined_;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  joined_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!joined_) {
    ::close(fd_);
    // A negative descriptor is what the other methods test for, and it keeps the destructor from
    // closing the same number twice.
    fd_ = -1;
  }
  return joined_;
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::send(std::string_view text) {
  while (fd_ >= 0 && !text.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process. One call may take only part of the text, hence the loop.
    ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Does one recv and appends what it got. Only an orderly end sets closed_; a timeout or an error
// also returns false but leaves the flag as it was, which is how wait_for_close() tells the two
// apart.
bool HttpConnection::fill() {
  if (fd_ < 0) return false;
  char chunk[16384];
  ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got == 0) closed_ = true;
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

HttpAnswer HttpConnection::read_head() {
  HttpAnswer answer;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // Giving up here returns status 0 and leaves the partial head in the buffer.
    if (!fill()) return answer;
  }
  std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code starts at offset 9, and 12 characters are the least that hold
  // all three digits.
  if (status_line.size() >= 12) answer.status = std::atoi(status_line.c_str() + 9);
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t next = head.find("\r\n", at);
    std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      // A header that comes twice keeps its last value, and one with nothing but spaces after the
      // colon is stored as empty.
      answer.headers[lowered(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
    }
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return answer;
}

void HttpConnection::read_body(HttpAnswer& answer, bool head_request) {
  if (head_request || answer.status == 204 || answer.status == 304) {
    answer.complete = true;
    return;
  }
  auto length = answer.headers.find("content-length");
  if (length != answer.headers.end()) {
    const std::size_t wanted = std::strtoull(length->second.c_str(), nullptr, 10);
    while (buffer_.size() < wanted && fill()) {
    }
    // When the server stops early, the body holds what did arrive and complete stays false. Bytes
    // beyond the wanted length stay buffered for the next read_head().
    answer.complete = buffer_.size() >= wanted;
    answer.body = buffer_.substr(0, std::min(wanted, buffer_.size()));
    buffer_.erase(0, answer.body.size());
    return;
  }
  auto encoding = answer.headers.find("transfer-encoding");
  if (encoding != answer.headers.end() && lowered(encoding->second) == "chunked") {
    while (true) {
      std::size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill()) return;
      }
      const std::size_t size = std::strtoull(buffer_.c_str(), nullptr, 16);
      // Waits for the size line, the data and the line break after it. For "5\r\nhello\r\n"
      // line_end is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed.
      while (buffer_.size() < line_end + 2 + size + 2) {
        if (!fill()) return;
      }
      answer.body.append(buffer_, line_end + 2, size);
      buffer_.erase(0, line_end + 2 + size + 2);
      if (size == 0) {
        answer.complete = true;
        return;
      }
    }
  }
  // With neither a length nor chunks the body runs until reading ends, and complete stays false
  // because nothing proves that it is whole.
  while (fill()) {
  }
  answer.body = std::move(buffer_);
  buffer_.clear();
}

std::string HttpConnection::read_available() {
  if (buffer_.empty()) fill();
  return std::exchange(buffer_, std::string());
}

bool HttpConnection::answered_yet() {
  if (!buffer_.empty() || closed_) return true;
  char byte;
  // MSG_PEEK leaves the byte for the real read and MSG_DONTWAIT keeps the question from blocking.
  // A result of 0, the end of the stream, counts as an answer too.
  return fd_ >= 0 && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

bool HttpConnection::send_now(std::string_view text) {
  if (fd_ < 0 || closed_) return false;
  char byte;
  if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) closed_ = true;
  if (closed_) return false;
  ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // EAGAIN means only that the send buffer is full, so the connection still counts as open.
  if (sent < 0 && errno != EAGAIN) closed_ = true;
  return !closed_;
}

std::vector<HttpAnswer> HttpConnection::send_ahead(std::string_view requests, std::size_t count) {
  // The thread reads the caller's text through a view, which stays valid because the join below
  // comes before the return.
  std::thread sender([this, requests] { send(requests); });
  std::vector<HttpAnswer> answers;
  answers.reserve(count);
  bool whole = true;
  while (whole && answers.size() < count) {
    HttpAnswer answer = read_head();
    read_body(answer);
    // The first incomplete answer is still added and ends the loop, so the result can be shorter
    // than count, with the broken answer last.
    whole = answer.complete;
    answers.push_back(std::move(answer));
  }
  // A server that stopped answering may have stopped reading too: the sender is let go.
  if (!whole) ::shutdown(fd_, SHUT_RDWR);
  sender.join();
  return answers;
}

int send_ahead_and_leave(std::uint16_t port, std::string_view request, int rounds, int ahead) {
  std::string requests;
  for (int i = 0; i < ahead; ++i) requests += request;
  int whole = 0;
  for (int round = 0; round < rounds; ++round) {
    HttpConnection connection(port);
    connection.send(requests);
    // Half is rounded down: with 5 requests ahead, 2 answers are read. The connection is closed at
    // the end of each round, when it goes out of scope.
    for (int i = 0; i < ahead / 2; ++i) {
      HttpAnswer answer = connection.read_head();
      connection.read_body(answer);
      if (!answer.complete) break;
      ++whole;
    }
  }
  return whole;
}

Trickle::Trickle(std::uint16_t port, int count, int interval_ms) {
  for (int i = 0; i < count; ++i) connections_.push_back(std::make_unique<HttpConnection>(port));
  // Started only after the list of connections is full, since the thread walks that list without a
  // lock.
  thread_ = std::thread([this, interval_ms] {
    const std::string head = "GET /never-ending HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
    std::vector<bool> open(connections_.size(), true);
    for (std::size_t at = 0; !stop_; ++at) {
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (!open[i]) continue;
        // Past the request line, the same header value byte on and on.
        const char byte = at < head.size() ? head[at] : 'x';
        if (!connections_[i]->send_now(std::string_view(&byte, 1))) {
          open[i] = false;
          ++closed_;
        }
      }
      // Sleeps in steps of 10 ms so that the destructor does not have to wait out a long interval.
      for (int waited = 0; waited < interval_ms && !stop_; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
}

Trickle::~Trickle() {
  stop_ = true;
  // The join has to finish before the members go away, because the thread uses the connections and
  // both atomics.
  thread_.join();
}

void HttpConnection::reset() {
  if (fd_ < 0) return;
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

bool HttpConnection::wait_for_close() {
  while (fill()) buffer_.clear();
  return closed_;
}

HttpAnswer http_get(std::uint16_t port, std::string_view target, std::string_view host,
                    std::string_view extra_headers, std::string_view method) {
  HttpConnection connection(port);
  std::string request(method);
  request += " ";
  request += target;
  request += " HTTP/1.1\r\nHost: ";
  request += host;
  // Asking the server to close lets read_body() finish even when the answer has neither a length
  // nor chunks.
  request += "\r\nConnection: close\r\n";
  // Each extra header line must bring its own line break, since the one added next ends the head.
  request += extra_headers;
  request += "\r\n";
  connection.send(request);
  HttpAnswer answer = connection.read_head();
  connection.read_body(answer, method == "HEAD");
  return answer;
}

}  // namespace lorvane::testing
