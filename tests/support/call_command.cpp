// Synchronous command calls for tests.
#include "support/call_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

namespace lorvane::test {
namespace {

// How long a call that outran its patience may still take before the process is ended instead.
constexpr std::chrono::minutes kRunningCallLimit{10};

}  // namespace

commands::Reply call_with_args(const commands::Dispatcher& dispatcher, std::string name,
                               commands::CallArgs args, std::chrono::seconds patience) {
  auto answered = std::make_shared<std::promise<commands::Reply>>();
  std::future<commands::Reply> answer = answered->get_future();
  commands::Call call{std::move(name), std::move(args), commands::Resolver([answered](commands::Reply reply) {
                        answered->set_value(std::move(reply));
                      })};
  const std::string called = call.name;
  dispatcher.dispatch(std::move(call));
  if (answer.wait_for(patience) == std::future_status::ready) return answer.get();
  ADD_FAILURE() << "the call " << called << " was not answered within " << patience.count() << " s";
  // The call still runs on the state and dispatcher the test holds: returning now would free them under
  // it. A call that never ends is the runner's time limit to report.
  if (answer.wait_for(kRunningCallLimit) == std::future_status::ready) return answer.get();
  std::fprintf(stderr, "the call %s is still running after %lld s; the test cannot return under it\n",
               called.c_str(), static_cast<long long>(kRunningCallLimit.count()));
  std::abort();
}

commands::Reply call_command(const commands::Dispatcher& dispatcher, std::string name,
                             std::string_view json_args, std::chrono::seconds patience) {
  Result<json::Value> args = json::parse(json_args);
  if (!args) {
    ADD_FAILURE() << "test arguments are not JSON: " << args.error();
    return commands::Reply::error("<bad test arguments>");
  }
  return call_with_args(dispatcher, std::move(name), std::move(args).value(), patience);
}

}  // namespace lorvane::test
