// The loopback asset server: token and Host checks, answers from any thread, bodies cut at their length,
// streamed only as fast as the client takes them, answers that cannot be completed, connections kept for
// further requests, and clients that hold connections without finishing a request. No test runs the
// default main context: the server runs a loop of its own.
#include "platform/soup/asset_server.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/asset_responses.h"
#include "platform/support/http_client.h"
#include "platform/support/server_options.h"
#include "support/eventually.h"
#include "support/thread_states.h"

namespace lorvane::platform {
namespace {

using testing::http_get;
using testing::HttpAnswer;

char pattern_byte(std::uint64_t at) {
  return static_cast<char>('a' + at % 26);
}

// `size` bytes of a known pattern from `offset` on, counting the reads made of it; fails once
// `fail_at` bytes were given when set.
class PatternBody final : public BodyStream {
 public:
  PatternBody(std::uint64_t offset, std::uint64_t size, std::atomic<int>* reads,
              std::optional<std::uint64_t> fail_at = std::nullopt)
      : at_(offset), end_(offset + size), reads_(reads), fail_at_(fail_at), start_(offset) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    if (reads_ != nullptr) ++*reads_;
    if (fail_at_ && at_ - start_ >= *fail_at_) return make_error("disk gone");
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end_ - at_));
    for (std::size_t i = 0; i < count; ++i) buffer[i] = pattern_byte(at_ + i);
    at_ += count;
    return count;
  }

 private:
  std::uint64_t at_;
  std::uint64_t end_;
  std::atomic<int>* reads_;
  std::optional<std::uint64_t> fail_at_;
  std::uint64_t start_;
};

// A body that counts the bodies alive, so that a test sees when the server lets go of them.
class CountedBody final : public BodyStream {
 public:
  CountedBody(std::unique_ptr<BodyStream> body, std::atomic<int>& alive)
      : body_(std::move(body)), alive_(alive) {
    ++alive_;
  }
  ~CountedBody() override { --alive_; }
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    return body_->read(buffer, capacity);
  }

 private:
  std::unique_ptr<BodyStream> body_;
  std::atomic<int>& alive_;
};

// Whether every thread of this process whose name begins with one of `prefixes` is asleep.
bool threads_asleep(std::initializer_list<std::string_view> prefixes) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::optional<test::ThreadState> seen = test::thread_state(std::stoi(task.path().filename()));
    if (!seen) continue;
    for (std::string_view prefix : prefixes) {
      if (std::string_view(seen->name).substr(0, prefix.size()) == prefix && seen->state != 'S') return false;
    }
  }
  return true;
}

std::string expected_pattern(std::uint64_t offset, std::uint64_t size) {
  std::string out;
  for (std::uint64_t i = 0; i < size; ++i) out += pattern_byte(offset + i);
  return out;
}

class AssetServerTest : public ::testing::Test {
 protected:
  AssetServerTest() { start({}); }
  // First, while the members the handler uses are still there.
  ~AssetServerTest() override { server_.reset(); }

  // (Re)starts the server with these bounds.
  void start(ServerOptions options) {
    server_.reset();
    auto handler = [this](AssetRequest request, std::shared_ptr<AssetResponder> responder) {
      answer(std::move(request), std::move(responder));
    };
    Result<std::unique_ptr<AssetServer>> started =
        AssetServer::start({{"lor-asset", handler}}, std::move(options));
    if (started.ok()) server_ = std::move(started).value();
  }

  template <typename Change>
  void start_with(Change change) {
    start(testing::options_with(change));
  }

  void answer(AssetRequest request, std::shared_ptr<AssetResponder> responder) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = request;
      handler_thread_ = std::this_thread::get_id();
    }
    std::string kind = request.query_value("case").value_or("");
    if (kind == "range") {
      // Answered from a thread of the handler's own, as the media handlers do.
      std::thread([responder] {
        AssetResponse response;
        response.status = 206;
        response.headers = {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 100-109/1000000"}};
        response.content_length = 10;
        response.body = std::make_unique<PatternBody>(100, 999'900, nullptr);  // more than the range
        responder->respond(std::move(response));
      }).detach();
    } else if (kind == "stream") {
      AssetResponse response;
      response.headers = {{"Content-Type", "application/octet-stream"}};
      response.body = std::make_unique<PatternBody>(0, kStreamSize, &reads_);
      responder->respond(std::move(response));
    } else if (kind == "broken") {
      AssetResponse response;
      response.content_length = 1 << 20;
      response.body = std::make_unique<PatternBody>(0, 1 << 20, nullptr, 300 * 1024);
      responder->respond(std::move(response));
    } else if (kind == "text") {
      responder->respond(text_error_response(200, "hello"));
    } else if (kind == "options") {
      responder->respond(options_response());
    } else if (kind == "counted") {
      AssetResponse response;
      response.content_length = 10;
      response.body =
          std::make_unique<CountedBody>(std::make_unique<PatternBody>(0, 10, nullptr), bodies_alive_);
      responder->respond(std::move(response));
    }
    // Any other case drops its responder unanswered.
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string asset_path(std::string_view query) const {
    std::string base = server_->base_url();
    return base.substr(base.find('/', 7)) + "lor-asset/?" + std::string(query);
  }

  // A GET of `query` on an open connection, which stays open after it.
  HttpAnswer get_on(testing::HttpConnection& connection, std::string_view query,
                    std::string_view method = "GET") {
    connection.send(std::string(method) + " " + asset_path(query) + " HTTP/1.1\r\nHost: " + host() +
                    "\r\n\r\n");
    HttpAnswer answer = connection.read_head();
    connection.read_body(answer, method == "HEAD");
    return answer;
  }

  static constexpr std::uint64_t kStreamSize = 64u << 20;

  std::unique_ptr<AssetServer> server_;
  std::mutex mutex_;
  AssetRequest last_;
  std::thread::id handler_thread_;
  std::atomic<int> reads_{0};
  std::atomic<int> bodies_alive_{0};
};

TEST_F(AssetServerTest, HandsTheRequestOverAndCutsTheBodyAtItsLength) {
  ASSERT_TRUE(server_);
  EXPECT_TRUE(server_->base_url().starts_with("http://127.0.0.1:" + std::to_string(server_->port()) + "/"));
  HttpAnswer answer =
      http_get(server_->port(), asset_path("id=ab%20c+d&case=range"), host(), "Range: bytes=100-109\r\n");
  EXPECT_EQ(answer.status, 206);
  EXPECT_TRUE(answer.complete);
  EXPECT_EQ(answer.body, expected_pattern(100, 10));
  EXPECT_EQ(answer.headers["content-length"], "10");
  EXPECT_EQ(answer.headers["content-type"], "video/mp4");
  EXPECT_EQ(answer.headers["content-range"], "bytes 100-109/1000000");
  EXPECT_EQ(answer.headers["access-control-allow-origin"], "*");

  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(last_.scheme, "lor-asset");
  EXPECT_EQ(last_.path, "/");
  EXPECT_EQ(last_.method, "GET");
  EXPECT_EQ(last_.query_value("id"), "ab c d");
  EXPECT_EQ(last_.header("range"), "bytes=100-109");
  EXPECT_FALSE(last_.query_value("missing").has_value());
}

TEST_F(AssetServerTest, RefusesForeignHostsWrongTokensAndUnknownSchemes) {
  ASSERT_TRUE(server_);
  EXPECT_EQ(http_get(server_->port(), asset_path("case=text"), "evil.example").status, 403);
  std::string wrong_token = "/0123456789abcdef0123456789abcdef/lor-asset/?case=text";
  EXPECT_EQ(http_get(server_->port(), wrong_token, host()).status, 404);
  std::string path = asset_path("case=text");
  std::string other_scheme = path.substr(0, path.find("lor-asset")) + "archive-asset/?case=text";
  EXPECT_EQ(http_get(server_->port(), other_scheme, host()).status, 404);
  EXPECT_EQ(http_get(server_->port(), path, host()).body, "hello");
  // Every method reaches the handler, which decides.
  EXPECT_EQ(http_get(server_->port(), path, host(), {}, "POST").body, "hello");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(last_.method, "POST");
  }
}

TEST_F(AssetServerTest, HeadAnswersTheLengthWithoutABody) {
  ASSERT_TRUE(server_);
  HttpAnswer answer = http_get(server_->port(), asset_path("case=range"), host(), {}, "HEAD");
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.headers["content-length"], "10");
  EXPECT_TRUE(answer.body.empty());
}

TEST_F(AssetServerTest, ReadsTheBodyOnlyAsFastAsTheClientTakesIt) {
  ASSERT_TRUE(server_);
  testing::HttpConnection slow(server_->port(), 64 * 1024);
  ASSERT_TRUE(slow.connected());
  slow.send("GET " + asset_path("case=stream") + " HTTP/1.1\r\nHost: " + host() +
            "\r\nConnection: close\r\n\r\n");
  HttpAnswer answer = slow.read_head();
  EXPECT_EQ(answer.status, 200);
  // The server has done what it will while the client takes nothing more once its loop and its body
  // readers all sleep, twice over; one that read without limit would still be reading.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int quiet = 0;
  while (quiet < 2 && std::chrono::steady_clock::now() < deadline) {
    quiet = reads_ > 0 && threads_asleep({"asset-server", "asset-body"}) ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(quiet, 2) << "the server never went quiet";
  // 64 MiB is 128 pieces; a reader that waits holds the server to the few it reads ahead and the ones that
  // fit in the socket's buffers.
  EXPECT_LT(reads_.load(), 16);
  slow.read_body(answer);
  EXPECT_TRUE(answer.complete);
  EXPECT_EQ(answer.body.size(), kStreamSize);
  EXPECT_EQ(answer.body.substr(kStreamSize - 26), expected_pattern(kStreamSize - 26, 26));
}

TEST_F(AssetServerTest, ABodyThatFailsEndsTheConnectionShortAndASilentHandlerGets500) {
  ASSERT_TRUE(server_);
  HttpAnswer broken = http_get(server_->port(), asset_path("case=broken"), host());
  EXPECT_EQ(broken.status, 200);
  EXPECT_FALSE(broken.complete);
  EXPECT_LT(broken.body.size(), 1u << 20);

  HttpAnswer silent = http_get(server_->port(), asset_path("case=none"), host());
  EXPECT_EQ(silent.status, 500);
  EXPECT_EQ(silent.body, "the request ended without an answer");
}

TEST_F(AssetServerTest, RefusesAForeignOrRepeatedHostBeforeAnyBodyIsSent) {
  ASSERT_TRUE(server_);
  const std::pair<std::string, int> cases[] = {
      {"Host: evil.example\r\n", 403},
      {"Host: evil.example\r\nHost: " + host() + "\r\n", 400},
  };
  for (const auto& [headers, status] : cases) {
    SCOPED_TRACE(headers);
    testing::HttpConnection connection(server_->port());
    connection.send("GET " + asset_path("case=text") + " HTTP/1.1\r\n" + headers +
                    "Content-Length: 268435456\r\n\r\n");
    EXPECT_EQ(connection.read_head().status, status);
    EXPECT_TRUE(connection.wait_for_close());
  }
}

TEST_F(AssetServerTest, ServesWhileTheThreadThatStartedItHoldsTheDefaultContextStill) {
  ASSERT_TRUE(server_);
  // As the window's thread does with its own loop, minus the loop: the default context is owned here and
  // never run.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  HttpAnswer answer = http_get(server_->port(), asset_path("case=range"), host(), "Range: bytes=100-109\r\n");
  g_main_context_release(nullptr);
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.body, expected_pattern(100, 10));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_NE(handler_thread_, std::this_thread::get_id());
}

TEST_F(AssetServerTest, KeepsTheConnectionForFurtherRequests) {
  ASSERT_TRUE(server_);
  testing::HttpConnection connection(server_->port());
  struct Case {
    const char* query;
    const char* method;
    int status;
    std::string body;
  };
  // Answers from the handler's thread and from another, with and without a body.
  const Case cases[] = {
      {"case=text", "GET", 200, "hello"},
      {"case=range", "GET", 206, expected_pattern(100, 10)},
      {"case=range", "HEAD", 206, ""},
      {"case=text", "POST", 200, "hello"},
      {"case=none", "GET", 500, "the request ended without an answer"},
      {"case=range", "GET", 206, expected_pattern(100, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.query);
    HttpAnswer answer = get_on(connection, c.query, c.method);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_NE(answer.headers["connection"], "close");
  }
}

// A 204 ends with its head: neither a length nor chunks are announced, nothing follows it, and the
// connection goes on to the next request.
TEST_F(AssetServerTest, TheAnswerToOptionsEndsWithItsHeadAndKeepsTheConnection) {
  ASSERT_TRUE(server_);
  testing::HttpConnection connection(server_->port());
  connection.send("OPTIONS " + asset_path("case=options") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  HttpAnswer options = connection.read_head();
  EXPECT_EQ(options.status, 204);
  EXPECT_FALSE(options.headers.contains("transfer-encoding"));
  EXPECT_FALSE(options.headers.contains("content-length"));
  EXPECT_EQ(options.headers["access-control-allow-methods"], "GET, HEAD, OPTIONS");
  EXPECT_NE(options.headers["connection"], "close");
  // The next bytes are the next answer's.
  HttpAnswer next = get_on(connection, "case=text");
  EXPECT_EQ(next.status, 200);
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(next.body, "hello");
}

TEST_F(AssetServerTest, AnAnswerLetsGoOfItsBodyOnceItIsOutWhetherTheConnectionStaysOrNot) {
  ASSERT_TRUE(server_);
  testing::HttpConnection kept(server_->port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get_on(kept, "case=counted").body, expected_pattern(0, 10));
  EXPECT_EQ(http_get(server_->port(), asset_path("case=counted"), host()).body, expected_pattern(0, 10));
  EXPECT_TRUE(test::eventually([&] { return bodies_alive_ == 0; }));
}

TEST_F(AssetServerTest, ARequestSentWithThePreviousOneIsAnsweredInTurn) {
  ASSERT_TRUE(server_);
  testing::HttpConnection connection(server_->port());
  const std::string request = "GET " + asset_path("case=text") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string range = "GET " + asset_path("case=range") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  connection.send(request + range + request);
  for (const std::string& body : {std::string("hello"), expected_pattern(100, 10), std::string("hello")}) {
    HttpAnswer answer = connection.read_head();
    connection.read_body(answer);
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, body);
  }
}

// As wrk drives it: requests sent ahead of their answers, and connections closed with requests in flight.
TEST_F(AssetServerTest, LivesThroughClientsThatSendAheadAndLeaveWithRequestsInFlight) {
  ASSERT_TRUE(server_);
  const std::string text = "GET " + asset_path("case=text") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string range = "GET " + asset_path("case=range") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  constexpr int kAhead = 1000;
  std::string requests;
  // Answered on the server's thread and from threads of their own.
  for (int i = 0; i < kAhead; ++i) requests += i % 4 == 3 ? range : text;
  testing::HttpConnection connection(server_->port());
  const std::vector<HttpAnswer> answers = connection.send_ahead(requests, kAhead);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kAhead));
  for (int i = 0; i < kAhead; ++i) {
    ASSERT_EQ(answers[i].body, i % 4 == 3 ? expected_pattern(100, 10) : "hello") << "answer " << i;
  }

  constexpr int kRounds = 500;
  constexpr int kEach = 8;
  EXPECT_EQ(testing::send_ahead_and_leave(server_->port(), text, kRounds, kEach), kRounds * kEach / 2);
  EXPECT_EQ(http_get(server_->port(), asset_path("case=text"), host()).body, "hello");
}

TEST_F(AssetServerTest, AKeptConnectionMayStayIdlePastTheHeadDeadline) {
  start_with([](ServerOptions& options) { options.head_deadline_seconds = 1; });
  ASSERT_TRUE(server_);
  testing::HttpConnection connection(server_->port());
  EXPECT_EQ(get_on(connection, "case=text").status, 200);
  // The deadline runs from a head's first byte: a connection waiting for its next request has none yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(get_on(connection, "case=text").body, "hello");
}

TEST_F(AssetServerTest, APictureIsServedWhileTrickledHeadsTakeEveryPlace) {
  constexpr unsigned kDeadline = 1;
  start_with([](ServerOptions& options) { options.head_deadline_seconds = kDeadline; });
  ASSERT_TRUE(server_);
  // More connections than the 64 places, each sending a byte of its head every 200 ms: the idle timeout,
  // which every byte restarts, never ends one.
  testing::Trickle trickle(server_->port(), 70, 200);
  const auto began = std::chrono::steady_clock::now();
  HttpAnswer picture = http_get(server_->port(), asset_path("case=text"), host());
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, "hello");
  // It waited for the heads before it to pass their deadline, not for the trickles, which never end on
  // their own (the bound leaves a busy machine many times the deadline).
  EXPECT_LT(waited.count(), 30.0 * kDeadline);
  EXPECT_TRUE(test::eventually([&] { return trickle.closed() == 70; }));
}

TEST_F(AssetServerTest, AtTheCapTheConnectionIdleLongestMakesRoom) {
  start_with([](ServerOptions& options) { options.max_connections = 2; });
  ASSERT_TRUE(server_);
  testing::HttpConnection first(server_->port());
  testing::HttpConnection second(server_->port());
  EXPECT_EQ(get_on(first, "case=text").status, 200);
  EXPECT_EQ(get_on(second, "case=text").status, 200);
  // Both are kept for a next request; the newcomer takes the place of the one idle longer.
  HttpAnswer third = http_get(server_->port(), asset_path("case=text"), host());
  EXPECT_EQ(third.status, 200);
  EXPECT_TRUE(first.wait_for_close());
  EXPECT_EQ(get_on(second, "case=text").body, "hello");
}

TEST_F(AssetServerTest, AKeptConnectionWhoseClientLeftGivesUpItsPlaceAtOnce) {
  start_with([](ServerOptions& options) { options.max_connections = 2; });
  ASSERT_TRUE(server_);
  testing::HttpConnection older(server_->port());
  auto leaving = std::make_unique<testing::HttpConnection>(server_->port());
  EXPECT_EQ(get_on(older, "case=text").status, 200);
  EXPECT_EQ(get_on(*leaving, "case=text").status, 200);
  leaving.reset();
  // Once the server has seen the end (its loop sleeps again, twice over), the place is free: the newcomer
  // takes it and the connection idle longer stays. Unseen, the newcomer would take that one's place.
  int quiet = 0;
  EXPECT_TRUE(test::eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quiet = threads_asleep({"asset-server"}) ? quiet + 1 : 0;
    return quiet >= 2;
  }));
  EXPECT_EQ(http_get(server_->port(), asset_path("case=text"), host()).status, 200);
  EXPECT_EQ(get_on(older, "case=text").body, "hello");
}

TEST_F(AssetServerTest, StoppingClosesTheConnectionsKeptForANextRequest) {
  ASSERT_TRUE(server_);
  testing::HttpConnection kept(server_->port());
  EXPECT_EQ(get_on(kept, "case=text").status, 200);
  server_.reset();
  EXPECT_TRUE(kept.wait_for_close());
}

TEST(AssetPaths, TheTokenAndOneSchemeSegmentNameTheSchemeAndThePathBelowIt) {
  const std::string token = make_asset_token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, make_asset_token());
  struct Case {
    std::string path;
    std::optional<std::pair<std::string, std::string>> target;
  };
  const Case cases[] = {
      {"/" + token + "/lor-asset/", std::pair{"lor-asset", "/"}},
      {"/" + token + "/archive-asset/", std::pair{"archive-asset", "/"}},
      {"/" + token + "/lor-asset/item/a%2Fb", std::pair{"lor-asset", "/item/a%2Fb"}},
      {"/" + token + "/lor-asset//x", std::pair{"lor-asset", "//x"}},
      {"/" + token + "/lor-asset", std::nullopt},
      {"/" + token + "//", std::nullopt},
      {"/" + token.substr(1) + "0/lor-asset/", std::nullopt},
      {"/lor-asset/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<AssetTarget> target = asset_target_of(c.path, token);
    ASSERT_EQ(target.has_value(), c.target.has_value());
    if (target) {
      EXPECT_EQ(std::pair(target->scheme, target->path), *c.target);
    }
  }
  EXPECT_FALSE(asset_target_of("/x/lor-asset/", ""));
}

}  // namespace
}  // namespace lorvane::platform
