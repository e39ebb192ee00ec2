// The asset schemes over HTTP on 127.0.0.1: a random port, a per-run token in every path, a Host check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/asset_http.h"
#include "platform/soup/server_options.h"

namespace lorvane::platform {

class AssetServer : public AssetService {
 public:
  // "http://127.0.0.1:PORT/TOKEN/": the page loads "{base}lor-asset/?id=…" and "{base}archive-asset/?…".
  std::string base_url() const override = 0;
  virtual std::uint16_t port() const = 0;

  // Listens on a free port of 127.0.0.1, from any thread. Requests are taken on a thread of the server's
  // own, running a main context no other loop runs, and handed to the handler of their scheme; bodies
  // are read one piece at a time as the client takes them, the first on the thread that answers, the
  // others on the server's body readers. `options` bound what one client can make the server hold.
  static Result<std::unique_ptr<AssetServer>> start(
      std::vector<std::pair<std::string, AssetHandler>> handlers, ServerOptions options = {});
};

// AssetServer::start with the default options, as the assembly starts the asset schemes.
Result<std::unique_ptr<AssetService>> start_asset_service(
    std::vector<std::pair<std::string, AssetHandler>> handlers);
// The same with other options, for a program started with bounds of its own.
AssetServiceStarter asset_service_starter(ServerOptions options);

}  // namespace lorvane::platform
