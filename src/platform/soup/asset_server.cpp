// The asset schemes over HTTP on 127.0.0.1 with libsoup 3, bodies streamed with back-pressure.
#include "platform/soup/asset_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "common/pools.h"
#include "platform/asset_responses.h"
#include "platform/linux/main_context.h"
#include "platform/page_routes.h"
#include "platform/soup/held_message.h"
#include "platform/soup/loopback.h"

namespace lorvane::platform {
namespace {

// A body goes out in pieces, read only a few pieces ahead of what the client has taken: enough that the
// socket never waits for a read, and a client that reads slowly holds the server to those few.
constexpr std::size_t kPieceSize = 512 * 1024;
constexpr int kPiecesAhead = 3;

ThreadPool& body_readers() {
  static ThreadPool& pool = make_process_pool({"asset-body", 0, 4, std::chrono::milliseconds(10'000)});
  return pool;
}

// One piece of a body, read on whichever thread asks.
struct Piece {
  std::shared_ptr<GBytes> bytes;
  bool failed = false;
};

Piece read_piece(BodyStream& body, std::optional<std::uint64_t> remaining) {
  const std::size_t wanted =
      remaining ? static_cast<std::size_t>(std::min<std::uint64_t>(*remaining, kPieceSize)) : kPieceSize;
  // Read straight into the memory libsoup sends from, without clearing it first.
  auto* data = static_cast<char*>(g_malloc(wanted));
  Result<std::size_t> read = body.read(data, wanted);
  const bool failed = !read.ok();
  const std::size_t got = failed ? 0 : std::min(*read, wanted);
  return {std::shared_ptr<GBytes>(g_bytes_new_take(data, got), g_bytes_unref), failed};
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  AssetRequest probe;
  probe.headers = headers;
  return probe.header(name).has_value();
}

// Sends one answer: status and headers, then the body pulled piece by piece. On the server's context
// only, except for the reads, which run on the body readers and hand each piece back to it.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<HeldMessage> held, ContextRef context, AssetResponse response, bool head_only)
      : held_(std::move(held)),
        context_(std::move(context)),
        body_(std::move(response.body)),
        remaining_(response.content_length),
        head_only_(head_only) {
    status_ = response.status;
    headers_ = std::move(response.headers);
  }

  ~Transfer() {
    if (wrote_handler_ != 0) g_signal_handler_disconnect(held_->get(), wrote_handler_);
    if (finished_handler_ != 0) g_signal_handler_disconnect(held_->get(), finished_handler_);
  }

  // `first` is the body's first piece when it was read already.
  void begin(std::optional<Piece> first) {
    if (held_->finished()) return;
    SoupServerMessage* message = held_->get();
    soup_server_message_set_status(message, static_cast<guint>(status_), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const HttpHeader& header : headers_) {
      soup_message_headers_replace(headers, header.name.c_str(), header.value.c_str());
    }
    // The page's own origin is opaque; what it may read of the answers is what it asked for.
    if (!has_header(headers_, "Access-Control-Allow-Origin")) {
      soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
    }
    // Neither a length nor chunks after a 204: a client told of either waits for a body that never comes.
    const bool no_body = ends_at_head(status_);
    if (!no_body && remaining_) {
      soup_message_headers_set_content_length(headers, static_cast<goffset>(*remaining_));
    } else if (!no_body) {
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    }
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    soup_message_body_set_accumulate(body, FALSE);
    // A body read whole with its first piece was let go of already.
    if (no_body || head_only_ || (!body_ && !first) || (remaining_ && *remaining_ == 0)) {
      finish_body();
      return;
    }
    // Between pieces nothing else holds the transfer; it lets go of itself once the message is finished.
    keep_alive_ = shared_from_this();
    wrote_handler_ = g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), this);
    finished_handler_ = g_signal_connect(message, "finished", G_CALLBACK(on_finished), this);
    if (!first) return read_next();
    reading_ = true;
    take_piece(first->bytes.get(), first->failed);
  }

 private:
  static void on_wrote_chunk(SoupServerMessage*, gpointer self) {
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->unwritten_ > 0) --transfer->unwritten_;
    if (transfer->cut_short_) {
      if (transfer->unwritten_ == 0) transfer->drop_connection();
      return;
    }
    if (!transfer->done_) transfer->read_next();
  }

  static void on_finished(SoupServerMessage*, gpointer self) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->done_ = true;
    std::shared_ptr<Transfer> last = std::move(transfer->keep_alive_);
  }

  void read_next() {
    if (reading_ || done_ || cut_short_ || unwritten_ >= kPiecesAhead) return;
    reading_ = true;
    body_readers().post(Task([self = shared_from_this(), remaining = remaining_]() mutable {
      Piece piece = read_piece(*self->body_, remaining);
      GMainContext* context = self->context_.get();
      invoke_on(context, [self = std::move(self), piece = std::move(piece)] {
        self->take_piece(piece.bytes.get(), piece.failed);
      });
    }));
  }

  void take_piece(GBytes* piece, bool failed) {
    reading_ = false;
    if (held_->finished() || done_) return;
    const std::size_t size = g_bytes_get_size(piece);
    if (failed || size == 0) {
      // A body that ends short of its declared length cannot be finished honestly: the connection goes,
      // once the pieces read before are out.
      if (!remaining_ || *remaining_ == 0) return finish_body();
      cut_short_ = true;
      if (unwritten_ == 0) drop_connection();
      return;
    }
    SoupServerMessage* message = held_->get();
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), piece);
    ++unwritten_;
    if (remaining_) {
      *remaining_ -= size;
      if (*remaining_ == 0) return finish_body();
    }
    soup_server_message_unpause(message);
    read_next();
  }

  void finish_body() {
    done_ = true;
    SoupServerMessage* message = held_->get();
    soup_message_body_complete(soup_server_message_get_response_body(message));
    soup_server_message_unpause(message);
  }

  void drop_connection() {
    done_ = true;
    std::shared_ptr<Transfer> last = std::move(keep_alive_);
    close_connection(held_->get());
  }

  std::shared_ptr<HeldMessage> held_;
  ContextRef context_;
  std::unique_ptr<BodyStream> body_;
  std::optional<std::uint64_t> remaining_;
  bool head_only_;
  int status_ = 200;
  std::vector<HttpHeader> headers_;
  std::shared_ptr<Transfer> keep_alive_;
  gulong wrote_handler_ = 0;
  gulong finished_handler_ = 0;
  bool reading_ = false;
  bool done_ = false;
  // Pieces handed to libsoup that it has not written yet.
  int unwritten_ = 0;
  // The body failed or ended before its length: the connection ends after the unwritten pieces.
  bool cut_short_ = false;
};

class SoupAssetResponder final : public AssetResponder {
 public:
  SoupAssetResponder(std::shared_ptr<HeldMessage> held, ContextRef context, bool head_only)
      : held_(std::move(held)), context_(std::move(context)), head_only_(head_only) {}

  ~SoupAssetResponder() override {
    if (!answered_.exchange(true)) deliver(text_error_response(500, "the request ended without an answer"));
  }

  void respond(AssetResponse response) override {
    if (answered_.exchange(true)) return;
    deliver(std::move(response));
  }

 private:
  void deliver(AssetResponse response) {
    // The body's first piece is read here, on the handler's thread: most answers are one piece, and
    // then the server's loop only writes it.
    std::optional<Piece> first;
    if (!head_only_ && response.body && response.content_length.value_or(1) > 0) {
      first = read_piece(*response.body, response.content_length);
      // Read whole: the body (a file, often) is let go of here rather than on the server's loop.
      if (!first->failed && g_bytes_get_size(first->bytes.get()) == response.content_length) {
        response.body.reset();
      }
    }
    // The response travels as a shared pointer: std::function needs a copyable callable. The message goes
    // with it, so the last hold on it ends on the server's loop, not on the thread dropping the responder.
    auto shared = std::make_shared<AssetResponse>(std::move(response));
    GMainContext* context = context_.get();
    invoke_on(context, [held = std::move(held_), context = std::move(context_), shared,
                        first = std::move(first), head_only = head_only_] {
      auto transfer = std::make_shared<Transfer>(held, context, std::move(*shared), head_only);
      transfer->begin(first);
    });
  }

  std::shared_ptr<HeldMessage> held_;
  ContextRef context_;
  bool head_only_;
  std::atomic<bool> answered_{false};
};

void answer_now(SoupServerMessage* message, int status, const char* text) {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                   strlen(text));
}

// The server itself, on the context of the thread that makes it.
class SoupAssetServer final : private LoopbackRequests {
 public:
  SoupAssetServer(std::vector<std::pair<std::string, AssetHandler>> handlers, std::string token,
                  ServerOptions options)
      : handlers_(std::move(handlers)),
        token_(std::move(token)),
        server_("lorvane", std::move(options), *this) {}

  Status listen() { return server_.listen(0); }
  std::uint16_t port() const { return server_.port(); }

 private:
  // No asset request needs a body.
  void headers_arrived(SoupServerMessage* message, std::string_view) override {
    discard_request_body(message);
  }

  void request_arrived(SoupServerMessage* message, std::string_view path) override {
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
    std::optional<AssetTarget> target = asset_target_of(path, token_);
    const AssetHandler* handler = nullptr;
    if (target) {
      for (const auto& [name, candidate] : handlers_) {
        if (name == target->scheme) handler = &candidate;
      }
    }
    // A wrong token and an unknown scheme look alike from outside.
    if (handler == nullptr) return answer_now(message, 404, "not found");

    // Every method reaches the scheme's handler, which answers OPTIONS and serves the others as GET; only
    // HEAD leaves the body out here.
    const std::string method = soup_server_message_get_method(message);
    AssetRequest request;
    request.scheme = std::move(target->scheme);
    request.method = method;
    request.path = std::move(target->path);
    const char* query = g_uri_get_query(soup_server_message_get_uri(message));
    if (query != nullptr) request.query = query;
    soup_message_headers_foreach(
        request_headers,
        [](const char* name, const char* value, gpointer headers) {
          static_cast<std::vector<HttpHeader>*>(headers)->push_back({name, value});
        },
        &request.headers);
    auto responder = std::make_shared<SoupAssetResponder>(std::make_shared<HeldMessage>(message),
                                                          hold_context(server_.context()), method == "HEAD");
    (*handler)(std::move(request), std::move(responder));
  }

  std::vector<std::pair<std::string, AssetHandler>> handlers_;
  std::string token_;
  // Last, so that it goes first: no request reaches the handlers once they are gone.
  LoopbackServer server_;
};

// The server on a thread and a context of its own, so that no other loop (the window's above all)
// carries any of its connections.
class ThreadedAssetServer final : public AssetServer {
 public:
  ThreadedAssetServer() : token_(make_asset_token()), thread_(LoopThread::Context::kOwn, "asset-server") {}
  ~ThreadedAssetServer() override {
    thread_.run_and_wait([this] { server_.reset(); });
  }

  Status start(std::vector<std::pair<std::string, AssetHandler>> handlers, ServerOptions options) {
    Status started;
    thread_.run_and_wait([&] {
      server_ = std::make_unique<SoupAssetServer>(std::move(handlers), token_, std::move(options));
      started = server_->listen();
      if (started.ok()) port_ = server_->port();
    });
    return started;
  }

  std::string base_url() const override {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + "/";
  }
  std::uint16_t port() const override { return port_; }

 private:
  std::string token_;
  std::uint16_t port_ = 0;
  LoopThread thread_;
  // Made, served and ended on the thread only.
  std::unique_ptr<SoupAssetServer> server_;
};

}  // namespace

Result<std::unique_ptr<AssetServer>> AssetServer::start(
    std::vector<std::pair<std::string, AssetHandler>> handlers, ServerOptions options) {
  auto server = std::make_unique<ThreadedAssetServer>();
  if (Status listening = server->start(std::move(handlers), std::move(options)); !listening.ok()) {
    return std::move(listening).take_error();
  }
  return std::unique_ptr<AssetServer>(std::move(server));
}

AssetServiceStarter asset_service_starter(ServerOptions options) {
  return [options = std::move(options)](std::vector<std::pair<std::string, AssetHandler>> handlers)
             -> Result<std::unique_ptr<AssetService>> {
    Result<std::unique_ptr<AssetServer>> server = AssetServer::start(std::move(handlers), options);
    if (!server.ok()) return std::move(server).take_error();
    return std::unique_ptr<AssetService>(std::move(server).value());
  };
}

Result<std::unique_ptr<AssetService>> start_asset_service(
    std::vector<std::pair<std::string, AssetHandler>> handlers) {
  return asset_service_starter({})(std::move(handlers));
}

}  // namespace lorvane::platform
