// lorvane-headless serve's server: page files, command calls, the event stream, and refused callers.
#include "platform/soup/page_server.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/main_context.h"
#include "platform/support/http_client.h"
#include "platform/support/server_options.h"
#include "support/eventually.h"

namespace lorvane::platform {
namespace {

using testing::http_get;
using testing::HttpAnswer;

// Holds every descriptor the process may still open, under a lowered limit, until destroyed.
class DescriptorsSpent {
 public:
  DescriptorsSpent() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    rlimit lowered = before_;
    lowered.rlim_cur = std::min<rlim_t>(before_.rlim_cur, static_cast<rlim_t>(highest) + 32);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (int fd; lowered_ && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spent_.push_back(fd);
    exhausted_ = lowered_ && errno == EMFILE;
  }
  ~DescriptorsSpent() {
    for (int fd : spent_) ::close(fd);
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorsSpent(const DescriptorsSpent&) = delete;
  DescriptorsSpent& operator=(const DescriptorsSpent&) = delete;

  bool ok() const { return exhausted_; }

 private:
  rlimit before_{};
  bool lowered_ = false;
  bool exhausted_ = false;
  std::vector<int> spent_;
};

class PageServerTest : public ::testing::Test {
 protected:
  PageServerTest() { start({}); }
  ~PageServerTest() override {
    loop_.run_and_wait([this] { server_.reset(); });
  }

  // (Re)starts the server with these bounds.
  void start(ServerOptions options) {
    loop_.run_and_wait([this, &options] {
      server_.reset();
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
      Result<std::unique_ptr<PageServer>> started =
          PageServer::start(0, std::move(pages), std::move(ipc), std::move(options));
      if (started.ok()) server_ = std::move(started).value();
    });
  }

  template <typename Change>
  void start_with(Change change) {
    start(testing::options_with(change));
  }

  // Lets the main loop take up whatever is waiting for it: two turns, since work found in one turn may
  // be dispatched after the probe of that turn.
  void settle() {
    for (int i = 0; i < 2; ++i) loop_.run_and_wait([] {});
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

TEST_F(PageServerTest, RefusesAtTheHeadersBeforeAnyBodyIsSent) {
  start_with([](ServerOptions& options) { options.max_command_body = 1024; });
  ASSERT_TRUE(server_);
  const std::string own = "http://" + host();
  struct Case {
    const char* what;
    std::string target;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"another site's page", "/ipc/echo", "Host: " + host() + "\r\nOrigin: http://evil.example\r\n", 403},
      {"a name bound to 127.0.0.1", "/ipc/echo",
       "Host: rebound.example:" + std::to_string(server_->port()) + "\r\n", 403},
      // The own value last, where a check that reads one of the two would look.
      {"Host twice", "/ipc/echo", "Host: evil.example\r\nHost: " + host() + "\r\n", 400},
      {"Origin twice", "/ipc/echo",
       "Host: " + host() + "\r\nOrigin: http://evil.example\r\nOrigin: " + own + "\r\n", 400},
      {"a body over the limit", "/ipc/echo", "Host: " + host() + "\r\nOrigin: " + own + "\r\n", 413},
      // libsoup itself refuses an https address on a plain connection.
      {"an https address", "https://" + host() + "/ipc/echo", "Host: " + host() + "\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 256 MiB announced and none of it sent: an answer now shows it was refused unread.
    testing::HttpConnection connection(server_->port());
    connection.send("POST " + c.target + " HTTP/1.1\r\n" + c.headers + "Content-Length: 268435456\r\n\r\n");
    HttpAnswer answer = connection.read_head();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers["connection"], "close");
    EXPECT_TRUE(connection.wait_for_close());
  }
}

TEST_F(PageServerTest, KeepsCommandBodiesUpToTheLimitWhateverTheirFraming) {
  start_with([](ServerOptions& options) { options.max_command_body = 1024; });
  ASSERT_TRUE(server_);
  const std::string at_limit(1024, 'x');
  HttpAnswer whole = post("/ipc/echo", at_limit);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, at_limit);

  auto chunked = [this](std::size_t piece) {
    testing::HttpConnection connection(server_->port());
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", piece);
    const std::string chunk = std::string(hex) + "\r\n" + std::string(piece, 'y') + "\r\n";
    connection.send("POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    chunk + chunk + "0\r\n\r\n");
    HttpAnswer answer = connection.read_head();
    connection.read_body(answer);
    return answer;
  };
  HttpAnswer under = chunked(500);
  EXPECT_EQ(under.status, 200);
  EXPECT_EQ(under.body, std::string(1000, 'y'));
  EXPECT_EQ(chunked(600).status, 413);
}

TEST_F(PageServerTest, DropsAnEventReaderThatStopsReadingPastTheBacklog) {
  constexpr std::size_t kBacklog = 64 * 1024;
  start_with([](ServerOptions& options) { options.max_event_backlog = kBacklog; });
  ASSERT_TRUE(server_);
  auto open_stream = [this](testing::HttpConnection& stream) {
    stream.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_EQ(stream.read_head().status, 200);
    std::string text;
    for (int i = 0; i < 50 && text.find(": connected") == std::string::npos; ++i)
      text += stream.read_available();
  };

  {
    // One event larger than the backlog still reaches a reader that took everything before it.
    testing::HttpConnection reader(server_->port());
    open_stream(reader);
    const std::string big(3 * kBacklog, 'b');
    server_->events().emit("big", "\"" + big + "\"");
    std::string text;
    for (int i = 0; i < 200 && text.find(big + "\"\n\n") == std::string::npos; ++i) {
      text += reader.read_available();
    }
    EXPECT_NE(text.find("event: big\ndata: \"" + big), std::string::npos);
  }

  // A reader that takes nothing more: far more than its buffers and the backlog are sent to it.
  testing::HttpConnection stalled(server_->port(), 16 * 1024);
  open_stream(stalled);
  const std::string payload = "\"" + std::string(kBacklog, 'p') + "\"";
  for (int i = 0; i < 512; ++i) server_->events().emit("flood", payload);
  settle();
  EXPECT_TRUE(stalled.wait_for_close());
}

// The listener itself: idle connections, the cap on connections, and a process out of descriptors.
TEST_F(PageServerTest, ClosesAConnectionThatSendsNothing) {
  start_with([](ServerOptions& options) { options.idle_timeout_seconds = 1; });
  ASSERT_TRUE(server_);
  testing::HttpConnection idle(server_->port());
  EXPECT_TRUE(idle.wait_for_close());
  // The same once a request was answered and the connection kept for the next.
  testing::HttpConnection kept(server_->port());
  kept.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  HttpAnswer page = kept.read_head();
  kept.read_body(page);
  EXPECT_EQ(page.body, "<!doctype html>");
  EXPECT_TRUE(kept.wait_for_close());
  EXPECT_EQ(http_get(server_->port(), "/", host()).status, 200);
}

// A stream's client never writes: the idle timeout must not end a stream the server keeps pinging.
TEST_F(PageServerTest, AQuietEventStreamOutlivesTheIdleTimeout) {
  start_with([](ServerOptions& options) { options.idle_timeout_seconds = 1; });
  ASSERT_TRUE(server_);
  testing::HttpConnection stream(server_->port());
  stream.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_EQ(stream.read_head().status, 200);
  // The pings come at least twice per idle timeout: five of them span more than two timeouts.
  std::string text;
  std::size_t pings = 0;
  for (std::string more; pings < 5 && !(more = stream.read_available()).empty();) {
    text += more;
    pings = 0;
    for (std::size_t at = text.find(": ping"); at != std::string::npos; at = text.find(": ping", at + 1))
      ++pings;
  }
  EXPECT_EQ(pings, 5u) << text;
  server_->events().emit("after", "1");
  for (std::string more;
       text.find("event: after") == std::string::npos && !(more = stream.read_available()).empty();)
    text += more;
  EXPECT_NE(text.find("event: after\ndata: 1\n\n"), std::string::npos) << text;
}

TEST_F(PageServerTest, ConnectionsPastTheCapWaitUntilOneCloses) {
  start_with([](ServerOptions& options) { options.max_connections = 2; });
  ASSERT_TRUE(server_);
  auto first = std::make_unique<testing::HttpConnection>(server_->port());
  testing::HttpConnection second(server_->port());
  testing::HttpConnection third(server_->port());
  third.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  settle();
  EXPECT_FALSE(third.answered_yet());
  first.reset();
  HttpAnswer answer = third.read_head();
  third.read_body(answer);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<!doctype html>");
}

TEST_F(PageServerTest, ACommandIsAnsweredWhileTrickledHeadsTakeEveryPlace) {
  start_with([](ServerOptions& options) {
    options.head_deadline_seconds = 1;
    options.max_connections = 4;
  });
  ASSERT_TRUE(server_);
  // A byte every 200 ms on each: the idle timeout, which every byte restarts, never ends one.
  testing::Trickle trickle(server_->port(), 6, 200);
  HttpAnswer echoed = post("/ipc/echo", "{}");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "{}");
}

TEST_F(PageServerTest, AnEventStreamWhoseClientLeftGivesUpItsPlaceAtOnce) {
  constexpr int kPlaces = 3;
  start_with([](ServerOptions& options) { options.max_connections = kPlaces; });
  ASSERT_TRUE(server_);
  // Every place taken by a stream, and every stream's client gone, several times over: each next stream
  // and, at the end, a command get a place long before the streams' next ping would show the clients gone.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<testing::HttpConnection>> streams;
    for (int i = 0; i < kPlaces; ++i) {
      streams.push_back(std::make_unique<testing::HttpConnection>(server_->port()));
      streams.back()->send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
      ASSERT_EQ(streams.back()->read_head().status, 200);
    }
  }
  HttpAnswer echoed = post("/ipc/echo", "{\"after\":\"streams\"}");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "{\"after\":\"streams\"}");
}

TEST_F(PageServerTest, StreamsPastTheirOwnLimitAreRefusedWhileCommandsAndTheFirstStreamGoOn) {
  ASSERT_TRUE(server_);
  const ServerOptions defaults;
  ASSERT_LT(defaults.max_event_streams, defaults.max_connections);
  // As many streams asked for as the server has places, each kept open by its client.
  std::vector<std::unique_ptr<testing::HttpConnection>> streams;
  std::vector<int> statuses;
  for (std::size_t i = 0; i < defaults.max_connections; ++i) {
    streams.push_back(std::make_unique<testing::HttpConnection>(server_->port()));
    streams.back()->send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    HttpAnswer head = streams.back()->read_head();
    if (head.status != 200) {
      streams.back()->read_body(head);
      EXPECT_EQ(head.body, "too many event streams");
      EXPECT_TRUE(streams.back()->wait_for_close());
    }
    statuses.push_back(head.status);
  }
  std::vector<int> expected(defaults.max_connections, 503);
  std::fill_n(expected.begin(), defaults.max_event_streams, 200);
  EXPECT_EQ(statuses, expected);

  HttpAnswer echoed = post("/ipc/echo", "{\"beside\":\"streams\"}");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "{\"beside\":\"streams\"}");

  server_->events().emit("scan-progress", "{\"current\":7}");
  std::string text;
  for (int i = 0; i < 50 && text.find("{\"current\":7}") == std::string::npos; ++i) {
    text += streams.front()->read_available();
  }
  EXPECT_NE(text.find("event: scan-progress\ndata: {\"current\":7}\n\n"), std::string::npos) << text;
}

// As wrk drives it: requests sent ahead of their answers, and connections closed with requests in flight.
TEST_F(PageServerTest, LivesThroughClientsThatSendAheadAndLeaveWithRequestsInFlight) {
  ASSERT_TRUE(server_);
  const std::string page = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string missing = "GET /missing.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  constexpr int kAhead = 5000;
  std::string requests;
  for (int i = 0; i < kAhead; ++i) requests += i % 2 == 0 ? page : missing;
  testing::HttpConnection connection(server_->port());
  const std::vector<HttpAnswer> answers = connection.send_ahead(requests, kAhead);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kAhead));
  for (int i = 0; i < kAhead; ++i) ASSERT_EQ(answers[i].status, i % 2 == 0 ? 200 : 404) << "answer " << i;
  EXPECT_EQ(answers.front().body, "<!doctype html>");

  constexpr int kRounds = 2000;
  constexpr int kEach = 8;
  EXPECT_EQ(testing::send_ahead_and_leave(server_->port(), page, kRounds, kEach), kRounds * kEach / 2);
  EXPECT_EQ(http_get(server_->port(), "/", host()).body, "<!doctype html>");
}

TEST_F(PageServerTest, AcceptsAgainOnceDescriptorsAreFreeAndSaysSoOnce) {
  std::mutex mutex;
  std::vector<std::string> lines;
  ServerOptions options;
  options.log = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  };
  start(std::move(options));
  ASSERT_TRUE(server_);
  auto logged = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  };

  // Use up every descriptor the process may have; the client's socket is made before, and connecting
  // needs none of its own.
  testing::HttpConnection waiting(server_->port(), 0, false);
  bool failure_seen = false;
  {
    DescriptorsSpent spent;
    ASSERT_TRUE(spent.ok());
    ASSERT_TRUE(waiting.connect());
    waiting.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    failure_seen = test::eventually([&] { return logged() > 0; });
    // Several more failed attempts while the descriptors stay spent.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  EXPECT_TRUE(failure_seen);

  HttpAnswer answer = waiting.read_head();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(http_get(server_->port(), "/", host()).status, 200);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Too many open files"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace lorvane::platform
