// Routing and HTTP forms of requests to the page's origin.
#include "platform/page_routes.h"

#include <utility>

#include "common/text.h"
#include "platform/embedded_page.h"

namespace lorvane::platform {
namespace {

// Decides where a request goes from its method and path, and shapes answers and events into their
// HTTP form. Command paths are tried first, then the event stream where the transport has one, and
// what remains is taken as a page file. The Host and Origin checks are separate functions that
// share one loopback comparison; routing does not call them.
constexpr std::string_view kIpcPrefix = "/ipc/";

// "NAME:PORT" where NAME is one of the loopback names, compared without regard to case.
bool names_loopback(std::string_view authority, std::uint16_t port) {
  const std::string port_text = ":" + std::to_string(port);
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    // The length is compared first, so both cuts below stay in range and nothing may follow the
    // port. For port 8080, "LOCALHOST:8080" matches with 9 + 5 characters, while a bare
    // "localhost" does not.
    if (authority.size() == name.size() + port_text.size() &&
        text::ascii_equal_ignoring_case(authority.substr(0, name.size()), name) &&
        authority.substr(name.size()) == port_text) {
      return true;
    }
  }
  return false;
}

}  // namespace

Route route_request(std::string_view method, std::string_view path, bool with_event_stream) {
  if (path.starts_with(kIpcPrefix)) {
    std::string_view raw_name = path.substr(kIpcPrefix.size());
    // Slashes are looked for before decoding, so "/ipc/a/b" is not found while "/ipc/a%2Fb" names
    // the command "a/b".
    if (raw_name.empty() || raw_name.find('/') != std::string_view::npos) return {};
    std::optional<std::string> name = percent_decode(raw_name);
    if (!name || name->empty()) return {};
    // Checked after the name, so a malformed command path is not found whatever its method.
    if (method != "POST") return {RouteKind::kMethodNotAllowed, {}};
    return {RouteKind::kIpc, std::move(*name)};
  }
  // Without an event stream, "/events" falls through and is treated as a page file named "events".
  if (with_event_stream && path == "/events") {
    if (method != "GET") return {RouteKind::kMethodNotAllowed, {}};
    return {RouteKind::kEvents, {}};
  }
  if (path.empty() || path.front() != '/') return {};
  std::string_view file = path.substr(1);
  if (file.empty()) file = "index.html";
  if (method != "GET" && method != "HEAD") return {RouteKind::kMethodNotAllowed, {}};
  return {RouteKind::kPageFile, std::string(file)};
}

HttpReply reply_for_answer(IpcAnswer answer) {
  switch (answer.kind) {
    case IpcAnswer::Kind::kJson:
      return {200, "application/json", std::move(answer.body)};
    case IpcAnswer::Kind::kBytes:
      return {200, "application/octet-stream", std::move(answer.body)};
    case IpcAnswer::Kind::kNotFound:
      return plain_reply(404, std::move(answer.body));
    case IpcAnswer::Kind::kError:
      break;
  }
  return plain_reply(400, std::move(answer.body));
}

HttpReply plain_reply(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

std::string format_sse_event(std::string_view name, std::string_view payload_json) {
  std::string out;
  // The 16 covers the fixed text around a one-line payload: 7 for "event: ", 6 for "data: " and 3
  // line feeds. More lines just let the string grow.
  out.reserve(name.size() + payload_json.size() + 16);
  out += "event: ";
  out += name;
  out += '\n';
  // A line break inside the payload would end the data field; each line becomes its own data line,
  // which EventSource joins back with line feeds.
  std::size_t start = 0;
  while (true) {
    std::size_t end = payload_json.find_first_of("\r\n", start);
    out += "data: ";
    out += payload_json.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
    // CR LF counts as one break: "a\r\nb" gives the lines "a" and "b", without an empty one
    // between them. An empty payload still gets one empty data line.
    if (payload_json[end] == '\r' && start < payload_json.size() && payload_json[start] == '\n') ++start;
  }
  out += '\n';
  return out;
}

PageSource embedded_page_source() {
  return [](std::string_view path) -> std::optional<PageFile> {
    std::optional<EmbeddedPageFile> file = find_page_file(path);
    if (!file) return std::nullopt;
    return PageFile{std::string(file->content_type), std::string(file->bytes)};
  };
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Both digits must exist: "%4" fails here, while "%41" has its last digit at i + 2 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Values above 127 are appended as raw bytes, so a
    // multi-byte UTF-8 character is rebuilt one escape at a time.
    char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    // Steps over the two digits, and the loop steps over the percent sign. Decoded output is not
    // scanned again, so "%2541" becomes "%41".
    i += 2;
  }
  return out;
}

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  return names_loopback(host, port);
}

bool is_own_origin(std::optional<std::string_view> origin, std::uint16_t port) {
  if (!origin) return true;
  constexpr std::string_view kScheme = "http://";
  if (!origin->starts_with(kScheme)) return false;
  // What follows the scheme must be exactly name and port, so "null", an https origin or a
  // trailing slash is refused.
  return names_loopback(origin->substr(kScheme.size()), port);
}

}  // namespace lorvane::platform
