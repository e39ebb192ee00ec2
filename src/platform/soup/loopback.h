// Binding a libsoup server to 127.0.0.1 and learning the port it got.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>

#include "common/result.h"

namespace lorvane::platform {

// Listens on 127.0.0.1:`port` (0: any free port) over IPv4 only; the port listened on, or the reason.
Result<std::uint16_t> listen_on_loopback(SoupServer* server, std::uint16_t port);

}  // namespace lorvane::platform
