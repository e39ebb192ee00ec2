// Server bounds for tests: the defaults with one change.
#pragma once

#include "platform/soup/server_options.h"

namespace lorvane::testing {

template <typename Change>
platform::ServerOptions options_with(Change change) {
  platform::ServerOptions options;
  change(options);
  return options;
}

}  // namespace lorvane::testing
