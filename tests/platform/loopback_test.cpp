// The loopback server under the page and asset servers, driven by a handler of the test's own.
#include "platform/soup/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/main_context.h"
#include "platform/support/http_client.h"
#include "platform/support/server_options.h"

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

// "/" answers "ok", "/n/K" answers "K"; "/layers" answers with the layers under its connection, taking the
// connection to do so. Answers come at once, or, with `later` set, from the loop after the request, as
// answers made on other threads do; every request notes how deep in the stack it arrived.
class LayerRequests final : public LoopbackRequests {
 public:
  void headers_arrived(SoupServerMessage* message, std::string_view) override {
    discard_request_body(message);
  }

  void request_arrived(SoupServerMessage* message, std::string_view path) override {
    const auto depth = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    deepest = std::min(deepest, depth);
    shallowest = std::max(shallowest, depth);
    if (path == "/layers") return answer_layers(message);
    std::string body = path.starts_with("/n/") ? std::string(path.substr(3)) : "ok";
    if (!later) return answer(message, body);
    soup_server_message_pause(message);
    auto* pending = new Pending{SOUP_SERVER_MESSAGE(g_object_ref(message)), std::move(body)};
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          answer(pending->message, pending->body);
          soup_server_message_unpause(pending->message);
          g_object_unref(pending->message);
          return G_SOURCE_REMOVE;
        },
        pending, nullptr);
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  }

  // On the server's context only.
  void forget_depths() {
    deepest = UINTPTR_MAX;
    shallowest = 0;
  }
  std::uintptr_t depth_spread() const { return shallowest - deepest; }

  std::atomic<bool> later{false};

 private:
  struct Pending {
    SoupServerMessage* message;
    std::string body;
  };

  static void answer(SoupServerMessage* message, const std::string& body) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  static void answer_layers(SoupServerMessage* message) {
    GIOStream* stream = soup_server_message_steal_connection(message);
    const std::string body = std::to_string(stream_layers(stream));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), answer.data(), answer.size(), nullptr,
                              nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }

  // The stack grows down: the deepest request arrived at the lowest address.
  std::uintptr_t deepest = UINTPTR_MAX;
  std::uintptr_t shallowest = 0;
};

// Counts GLib's and libsoup's CRITICAL and WARNING lines, from any thread, while it lives; they are
// printed as well.
class GlibComplaints {
 public:
  GlibComplaints() { previous_ = g_log_set_default_handler(on_message, this); }
  ~GlibComplaints() { g_log_set_default_handler(previous_, nullptr); }
  GlibComplaints(const GlibComplaints&) = delete;
  GlibComplaints& operator=(const GlibComplaints&) = delete;

  int count() const { return count_; }

 private:
  static void on_message(const gchar* domain, GLogLevelFlags level, const gchar* text, gpointer self) {
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
      ++static_cast<GlibComplaints*>(self)->count_;
    g_log_default_handler(domain, level, text, nullptr);
  }

  GLogFunc previous_ = nullptr;
  std::atomic<int> count_{0};
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ServerOptions options) {
    loop_.run_and_wait([this, &options] {
      server_.reset();
      server_ = std::make_unique<LoopbackServer>("test", std::move(options), requests_);
      ASSERT_TRUE(server_->listen(0).ok());
    });
  }
  void TearDown() override {
    loop_.run_and_wait([this] { server_.reset(); });
  }

  std::string request_for(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n";
  }

  std::string get(testing::HttpConnection& connection, const std::string& path) {
    connection.send(request_for(path));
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
  EXPECT_EQ(get(kept, "/layers"), first);
}

// wrk sends each next request as soon as an answer is in, often before the server is done with it; a
// long run sent ahead at once is that case every time.
TEST_F(LoopbackServerTest, ALongRunOfRequestsSentAheadIsAnsweredInTurnNoDeeperThanTheFirst) {
  testing::HttpConnection fresh(server_->port());
  const std::string first = get(fresh, "/layers");
  ASSERT_FALSE(first.empty());
  constexpr int kAhead = 2000;
  std::string requests;
  for (int i = 0; i < kAhead; ++i) requests += request_for("/n/" + std::to_string(i));
  requests += request_for("/layers");

  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered from the loop later" : "answered at once");
    requests_.later = later;
    loop_.run_and_wait([this] { requests_.forget_depths(); });
    testing::HttpConnection connection(server_->port());
    const std::vector<testing::HttpAnswer> answers = connection.send_ahead(requests, kAhead + 1);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kAhead + 1));
    for (int i = 0; i < kAhead; ++i) ASSERT_EQ(answers[i].body, std::to_string(i)) << "answer " << i;
    // Neither through more streams than the first request of a connection...
    EXPECT_EQ(answers.back().body, first);
    // ...nor deeper in the server's stack: a request handed over from inside the answer before it would
    // arrive some hundreds of bytes deeper each time.
    std::uintptr_t spread = 0;
    loop_.run_and_wait([this, &spread] { spread = requests_.depth_spread(); });
    EXPECT_LT(spread, 16u * 1024) << "bytes of stack between the shallowest and the deepest request";
  }
}

// A client that resets its connection while it waits in the listening queue is accepted with no address
// of its own (the kernel forgets it with the reset); libsoup takes no connection without one.
TEST_F(LoopbackServerTest, AClientResetBeforeItsAcceptIsClosedAndTheNextGetsItsPlace) {
  start(testing::options_with([](ServerOptions& options) { options.max_connections = 1; }));
  GlibComplaints complaints;
  // The one place held by a connection that is not idle (its next head has begun), so that nothing is
  // accepted, nor closed to make room, until it is done.
  testing::HttpConnection holder(server_->port());
  ASSERT_EQ(get(holder, "/"), "ok");
  const std::string last = "GET /n/held HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                           "\r\nConnection: close\r\n\r\n";
  holder.send(last.substr(0, 10));

  // Several, queued one behind the other behind the holder.
  for (int i = 0; i < 3; ++i) {
    testing::HttpConnection gone(server_->port());
    ASSERT_TRUE(gone.connected());
    gone.reset();
  }
  holder.send(last.substr(10));
  testing::HttpAnswer held = holder.read_head();
  holder.read_body(held);
  EXPECT_EQ(held.body, "held");

  testing::HttpConnection next(server_->port());
  EXPECT_EQ(get(next, "/n/next"), "next");
  EXPECT_EQ(complaints.count(), 0);
}

}  // namespace
}  // namespace lorvane::platform
