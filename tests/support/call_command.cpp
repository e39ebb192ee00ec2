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

// Makes a dispatched call blocking and deals with calls that are late. The resolver fulfils a
// promise whose future goes to await_answer, which reports a late call here, keeps waiting, and
// ends the process only when the longer limit has passed too.
void report_unanswered(std::string_view name, std::chrono::seconds patience) {
  ADD_FAILURE() << "the call " << name << " was not answered within " << patience.count() << " s";
}

void end_under_running_call(std::string_view name) {
  // The name is a view with no promised end mark, so its length is passed along with it.
  std::fprintf(stderr, "the call %.*s is still running after %lld minutes; the test cannot return under it\n",
               static_cast<int>(name.size()), name.data(), static_cast<long long>(kRunningCallLimit.count()));
  std::abort();
}

commands::Reply call_with_args(const commands::Dispatcher& dispatcher, std::string name,
                               commands::CallArgs args, std::chrono::seconds patience) {
  // This function keeps its own share of the promise while it waits, so a resolver dropped without
  // answering shows up as a timeout, not as a broken promise.
  auto answered = std::make_shared<std::promise<commands::Reply>>();
  std::future<commands::Reply> answer = answered->get_future();
  commands::Call call{std::move(name), std::move(args), commands::Resolver([answered](commands::Reply reply) {
                        answered->set_value(std::move(reply));
                      })};
  // Copied before the call is moved away, because the messages about a late call still need the
  // name.
  const std::string called = call.name;
  dispatcher.dispatch(std::move(call));
  return await_answer(answer, called, patience);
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
