// The environment a relaunched program is started with.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane::platform {
namespace {

// Checks that environment_without drops one variable from a null-terminated environment and keeps
// the others in order. Entries are turned into strings so that they compare by content, and the
// closing null becomes "<end>", so a lost terminator fails as well.
std::vector<std::string> texts(const std::vector<char*>& entries) {
  std::vector<std::string> out;
  for (char* entry : entries) out.push_back(entry == nullptr ? "<end>" : entry);
  return out;
}

TEST(EnvironmentWithout, LeavesOutExactlyTheNamedVariable) {
  std::string a = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--disable-gpu";
  // One name is longer and one shorter than the name removed, so matching by prefix would fail.
  std::string b = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS_EXTRA=1";
  std::string c = "HOME=/root";
  std::string d = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENT=short";
  char* environment[] = {a.data(), b.data(), c.data(), d.data(), nullptr};
  EXPECT_EQ(texts(environment_without(environment, "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")),
            (std::vector<std::string>{b, c, d, "<end>"}));
  EXPECT_EQ(texts(environment_without(environment, "")), (std::vector<std::string>{a, b, c, d, "<end>"}));
}

}  // namespace
}  // namespace lorvane::platform
