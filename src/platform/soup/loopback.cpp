// Binding a libsoup server to 127.0.0.1 and learning the port it got.
#include "platform/soup/loopback.h"

#include <string>

namespace lorvane::platform {

Result<std::uint16_t> listen_on_loopback(SoupServer* server, std::uint16_t port) {
  GError* error = nullptr;
  if (!soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                       (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return make_error(std::move(text));
  }
  std::uint16_t bound = port;
  GSList* uris = soup_server_get_uris(server);
  if (uris != nullptr) bound = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return bound;
}

}  // namespace lorvane::platform
