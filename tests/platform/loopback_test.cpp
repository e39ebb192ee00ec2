// The loopback server under the page and asset servers, driven by a handler of the test's own.
#include "platform/soup/loopback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/linux/main_context.h"
#include "platform/support/http_client.h"

namespace lorvane::platform {
namespace {

// How many streams a connection's bytes pass through on the server's side: libsoup's wrappers down to
// the socket's own stream.
int stream_layers(GIOStream* stream) {
  int layers = 1;
  g_object_ref(stream);
  while (g_object_class_find_property(G_OBJECT_GET_CLASS(stream), "base-iostream") != nullptr) {
    GIOStream* base = nullptr;
    g_object_get(stream, "base-iostream", &base, nullptr);
    g_object_unref(stream);
    if (base == nullptr) return layers;
    stream = base;
    ++layers;
  }
  g_object_unref(stream);
  return layers;
}

// "/" answers "ok"; "/layers" answers with the layers under its connection, taking the connection to do so.
class LayerRequests final : public LoopbackRequests {
 public:
  void headers_arrived(SoupServerMessage* message, std::string_view) override {
    discard_request_body(message);
  }

  void request_arrived(SoupServerMessage* message, std::string_view path) override {
    if (path != "/layers") {
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
      return;
    }
    GIOStream* stream = soup_server_message_steal_connection(message);
    const std::string body = std::to_string(stream_layers(stream));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), answer.data(), answer.size(), nullptr,
                              nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.run_and_wait([this] {
      server_ = std::make_unique<LoopbackServer>("test", ServerOptions{}, requests_);
      ASSERT_TRUE(server_->listen(0).ok());
    });
  }
  void TearDown() override {
    loop_.run_and_wait([this] { server_.reset(); });
  }

  std::string get(testing::HttpConnection& connection, const std::string& path) {
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                    "\r\n\r\n");
    testing::HttpAnswer answer = connection.read_head();
    connection.read_body(answer);
    EXPECT_TRUE(answer.complete);
    return answer.body;
  }

  LayerRequests requests_;
  LoopThread loop_{LoopThread::Context::kOwn, "loopback-test"};
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(LoopbackServerTest,
       AKeptConnectionReachesTheSocketThroughAsFewStreamsAtItsFortiethRequestAsAtItsFirst) {
  testing::HttpConnection fresh(server_->port());
  const std::string first = get(fresh, "/layers");
  ASSERT_FALSE(first.empty());

  testing::HttpConnection kept(server_->port());
  for (int i = 0; i < 40; ++i) ASSERT_EQ(get(kept, "/"), "ok");
  // A next request already waiting when an answer goes out leaves that hand-over one wrapper deeper,
  // since the wrapper may hold it; the first quiet hand-over takes them all off again. An answer on
  // another connection shows the server is past the last hand-over, made before anything more was sent;
  // a busy machine may still leave the one wrapper the server could not tell from a waiting request.
  testing::HttpConnection other(server_->port());
  ASSERT_EQ(get(other, "/"), "ok");
  const std::string last = get(kept, "/layers");
  ASSERT_FALSE(last.empty());
  EXPECT_LE(std::stoi(last), std::stoi(first) + 1) << "layers at the first request: " << first;
}

}  // namespace
}  // namespace lorvane::platform
