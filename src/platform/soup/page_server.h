// The page over HTTP on 127.0.0.1 for a real browser: page files, commands at POST /ipc/NAME and
// events as server-sent events at GET /events.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "platform/soup/server_options.h"
#include "platform/web_host.h"

namespace lorvane::platform {

class PageServer {
 public:
  virtual ~PageServer() = default;

  // The port it listens on (the one chosen when 0 was asked for).
  virtual std::uint16_t port() const = 0;
  // Events to every open event stream; safe from any thread.
  virtual EventSink& events() = 0;

  // Listens on 127.0.0.1:`port` (0: any free port). Requests are served on the thread that runs the
  // main loop; `ipc` receives every command call, the page's requests to the shell among them. `options`
  // bound what one client can make the server hold.
  static Result<std::unique_ptr<PageServer>> start(std::uint16_t port, PageSource pages, IpcHandler ipc,
                                                   ServerOptions options = {});
};

// Runs the main loop on this thread until SIGINT or SIGTERM.
void run_until_interrupted();

}  // namespace lorvane::platform
