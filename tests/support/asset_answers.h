// Reading asset-scheme answers in tests: the whole body, pulled as a server would, and one header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/asset_http.h"

namespace lorvane::test {

// Every byte the body gives, read `piece` bytes at a time (small pieces show a body read in several
// reads); "" without a body.
std::string body_of(platform::AssetResponse& response, std::size_t piece = 64 * 1024);

// The first header of that name, compared without regard to case; "<none>" when there is none.
std::string header_of(const platform::AssetResponse& response, std::string_view name);

}  // namespace lorvane::test
