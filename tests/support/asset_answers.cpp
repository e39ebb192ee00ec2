// Reading asset-scheme answers in tests.
#include "support/asset_answers.h"

namespace lorvane::test {

// Pulls a response body into one string and looks up single headers. Reading uses up the body, and
// a failed read ends it like a normal end, returning the bytes gathered so far.
std::string body_of(platform::AssetResponse& response, std::size_t piece) {
  std::string out;
  if (!response.body) return out;
  std::string buffer(piece, '\0');
  for (;;) {
    Result<std::size_t> read = response.body->read(buffer.data(), buffer.size());
    if (!read.ok() || *read == 0) break;
    out.append(buffer.data(), *read);
  }
  return out;
}

std::string header_of(const platform::AssetResponse& response, std::string_view name) {
  platform::AssetRequest probe;
  // Borrows the request's own header lookup by copying the headers into an empty request.
  probe.headers = response.headers;
  return std::string(probe.header(name).value_or("<none>"));
}

}  // namespace lorvane::test
