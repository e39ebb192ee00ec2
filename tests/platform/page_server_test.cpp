// lorvane-headless serve's server: page files, command calls, the event stream, and refused callers.
#include "platform/soup/page_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/soup/main_context.h"
#include "platform/support/http_client.h"

namespace lorvane::platform {
namespace {

using testing::http_get;
using testing::HttpAnswer;

class PageServerTest : public ::testing::Test {
 protected:
  PageServerTest() {
    loop_.run_and_wait([this] {
      PageSource pages = [](std::string_view path) -> std::optional<PageFile> {
        if (path == "index.html") return PageFile{"text/html; charset=utf-8", "<!doctype html>"};
        return std::nullopt;
      };
      IpcHandler ipc = [](IpcCall call) {
        // Answered from another thread, as the dispatcher does.
        std::thread([call = std::move(call)] {
          if (call.name == "echo") return call.responder->answer(IpcAnswer::json(call.body));
          if (call.name == "packet") return call.responder->answer(IpcAnswer::bytes(std::string("\0\1", 2)));
          call.responder->answer(IpcAnswer::not_found(call.name));
        }).detach();
      };
      Result<std::unique_ptr<PageServer>> started = PageServer::start(0, std::move(pages), std::move(ipc));
      if (started.ok()) server_ = std::move(started).value();
    });
  }
  ~PageServerTest() override {
    loop_.run_and_wait([this] { server_.reset(); });
  }

  HttpAnswer post(std::string_view target, std::string_view body, std::string_view extra = {}) {
    std::string headers = "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n" + std::string(extra);
    testing::HttpConnection connection(server_->port());
    connection.send("POST " + std::string(target) + " HTTP/1.1\r\nHost: " + host() +
                    "\r\nConnection: close\r\n" + headers + "\r\n" + std::string(body));
    HttpAnswer answer = connection.read_head();
    connection.read_body(answer);
    return answer;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  LoopThread loop_;
  std::unique_ptr<PageServer> server_;
};

TEST_F(PageServerTest, ServesThePageAndAnswersCommands) {
  ASSERT_TRUE(server_);
  HttpAnswer page = http_get(server_->port(), "/", host());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<!doctype html>");
  EXPECT_EQ(http_get(server_->port(), "/missing.js", host()).status, 404);

  HttpAnswer echoed = post("/ipc/echo", "{\"a\":[1,2]}");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.headers["content-type"], "application/json");
  EXPECT_EQ(echoed.body, "{\"a\":[1,2]}");

  HttpAnswer packet = post("/ipc/packet", "{}");
  EXPECT_EQ(packet.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(packet.body, std::string("\0\1", 2));

  HttpAnswer unknown = post("/ipc/get_Items%20", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Command get_Items  not found");

  // A request to the shell is a command call like any other: handed on with its name decoded.
  HttpAnswer shell = post("/ipc/plugin%3Ashell%7Cinfo", "{}");
  EXPECT_EQ(shell.status, 404);
  EXPECT_EQ(shell.body, "Command plugin:shell|info not found");
  EXPECT_EQ(http_get(server_->port(), "/ipc/echo", host()).status, 405);
}

TEST_F(PageServerTest, RefusesOtherSitesAndForeignHostNames) {
  ASSERT_TRUE(server_);
  EXPECT_EQ(post("/ipc/echo", "{}", "Origin: http://evil.example\r\n").status, 403);
  EXPECT_EQ(post("/ipc/echo", "{}", "Origin: http://" + host() + "\r\n").status, 200);
  EXPECT_EQ(http_get(server_->port(), "/", "rebound.example:" + std::to_string(server_->port())).status, 403);
}

TEST_F(PageServerTest, EventsArriveOnTheStreamInOrder) {
  ASSERT_TRUE(server_);
  testing::HttpConnection stream(server_->port());
  stream.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  HttpAnswer head = stream.read_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/event-stream");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_->events().emit("scan-progress", "{\"current\":1}");
  server_->events().emit("scan-first-chunk", "\"/media/a\"");
  // The stream never ends; stop reading once both events are in.
  std::string text;
  for (int i = 0; i < 50 && text.find("scan-first-chunk") == std::string::npos; ++i) {
    text += stream.read_available();
  }
  // Each event is a chunk of its own; the raw text holds the chunk sizes between them.
  const std::size_t first = text.find("event: scan-progress\ndata: {\"current\":1}\n\n");
  const std::size_t second = text.find("event: scan-first-chunk\ndata: \"/media/a\"\n\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace lorvane::platform
