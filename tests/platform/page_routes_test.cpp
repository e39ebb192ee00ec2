// Routing of requests to the page's origin and the HTTP forms of command answers and events.
#include "platform/page_routes.h"

#include <gtest/gtest.h>

namespace lorvane::platform {
namespace {

// Checks the text side of serving a page, with no server started. A method and path become a
// route, a command's answer becomes a status, type and body, an event becomes its wire text, and
// Host and Origin values are accepted or refused for a port. The tests share no state: they pass
// literals and compare what comes back.
struct RouteCase {
  std::string_view method;
  std::string_view path;
  // With true, GET /events is the event stream; with false, the same request falls through to a
  // page file named events.
  bool events;
  RouteKind kind;
  // For kIpc the percent-decoded command name, for kPageFile the path without its leading slash
  // ("/" gives index.html), otherwise empty.
  std::string_view target;
};

TEST(PageRoutes, RoutesCommandsEventsAndPageFiles) {
  const RouteCase cases[] = {
      {"POST", "/ipc/get_app_settings", true, RouteKind::kIpc, "get_app_settings"},
      {"POST", "/ipc/plugin%3Awindow%7Cminimize", false, RouteKind::kIpc, "plugin:window|minimize"},
      {"POST", "/ipc/get_items%20", true, RouteKind::kIpc, "get_items "},  // answered not-found as sent
      {"GET", "/ipc/get_app_settings", true, RouteKind::kMethodNotAllowed, ""},
      {"OPTIONS", "/ipc/get_app_settings", false, RouteKind::kMethodNotAllowed, ""},
      {"POST", "/ipc/", true, RouteKind::kNotFound, ""},
      {"POST", "/ipc/a/b", true, RouteKind::kNotFound, ""},
      {"POST", "/ipc/bad%2", true, RouteKind::kNotFound, ""},
      {"POST", "/ipc/nul%00", true, RouteKind::kNotFound, ""},
      {"GET", "/events", true, RouteKind::kEvents, ""},
      {"POST", "/events", true, RouteKind::kMethodNotAllowed, ""},
      {"GET", "/events", false, RouteKind::kPageFile, "events"},  // the window has no event stream
      {"GET", "/", true, RouteKind::kPageFile, "index.html"},
      {"HEAD", "/index.html", true, RouteKind::kPageFile, "index.html"},
      {"GET", "/assets/index-abc.js", false, RouteKind::kPageFile, "assets/index-abc.js"},
      {"DELETE", "/index.html", true, RouteKind::kMethodNotAllowed, ""},
      {"GET", "", true, RouteKind::kNotFound, ""},
  };
  for (const RouteCase& c : cases) {
    // Names the row in a failure, since all rows share the same two checks.
    SCOPED_TRACE(testing::Message() << c.method << " " << c.path);
    Route route = route_request(c.method, c.path, c.events);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.target, c.target);
  }
}

TEST(PageRoutes, AnswersBecomeStatusTypeAndBody) {
  HttpReply json = reply_for_answer(IpcAnswer::json("{\"a\":1}"));
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(json.body, "{\"a\":1}");

  // The explicit length is needed: the literal starts with a NUL, so without it the string would
  // be empty.
  std::string packet("\x00\x01\xff", 3);
  HttpReply bytes = reply_for_answer(IpcAnswer::bytes(packet));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, packet);

  HttpReply error = reply_for_answer(IpcAnswer::error("フォルダ削除処理中です。完了後に再試行してください"));
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(error.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(error.body, "フォルダ削除処理中です。完了後に再試行してください");

  // The name's trailing space is kept, which is why the expected body has two spaces before "not
  // found".
  HttpReply unknown = reply_for_answer(IpcAnswer::not_found("get_Items "));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Command get_Items  not found");
}

TEST(PageRoutes, EventsAreFramedSoNoPayloadCanEndThemEarly) {
  EXPECT_EQ(format_sse_event("scan-progress", "{\"current\":1}"),
            "event: scan-progress\ndata: {\"current\":1}\n\n");
  // Pretty-printed or hostile payloads stay inside their event.
  EXPECT_EQ(format_sse_event("x", "[\n1\r\n\r\nevent: y\r2]"),
            "event: x\ndata: [\ndata: 1\ndata: \ndata: event: y\ndata: 2]\n\n");
}

TEST(PageRoutes, OnlyLoopbackHostsAndOwnOriginsAreServed) {
  EXPECT_TRUE(is_loopback_host("127.0.0.1:8123", 8123));
  EXPECT_TRUE(is_loopback_host("localhost:8123", 8123));
  // Host names compare without regard to case.
  EXPECT_TRUE(is_loopback_host("LocalHost:8123", 8123));
  EXPECT_FALSE(is_loopback_host("127.0.0.1:8124", 8123));
  EXPECT_FALSE(is_loopback_host("127.0.0.1", 8123));
  EXPECT_FALSE(is_loopback_host("evil.example:8123", 8123));
  // The whole value must match; a check of the beginning alone would accept this one.
  EXPECT_FALSE(is_loopback_host("127.0.0.1:8123.evil.example", 8123));
  EXPECT_FALSE(is_loopback_host("", 8123));

  // A request without an Origin header passes, while the literal text "null" below is refused.
  EXPECT_TRUE(is_own_origin(std::nullopt, 8123));
  EXPECT_TRUE(is_own_origin("http://127.0.0.1:8123", 8123));
  EXPECT_TRUE(is_own_origin("http://localhost:8123", 8123));
  // The scheme counts too: host and port are right here.
  EXPECT_FALSE(is_own_origin("https://127.0.0.1:8123", 8123));
  EXPECT_FALSE(is_own_origin("http://evil.example", 8123));
  EXPECT_FALSE(is_own_origin("null", 8123));
}

}  // namespace
}  // namespace lorvane::platform
