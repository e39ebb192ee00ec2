// Synchronous command calls for tests.
#include "shell/support/call_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace lorvane::testing {

// Turns a dispatched call into a blocking one: the resolver fulfils a promise, and the caller
// waits on its future for up to 10 seconds. The JSON variant parses its text first and then comes
// through here with no window.
shell::Reply call_with_args(const shell::Dispatcher& dispatcher, std::string name, shell::CallArgs args,
                            void* window) {
  // Shared with the resolver, so an answer that comes after the timeout still finds a live
  // promise. The resolver must answer once; a second set_value would throw.
  auto answered = std::make_shared<std::promise<shell::Reply>>();
  std::future<shell::Reply> answer = answered->get_future();
  shell::Call call{std::move(name), std::move(args), window, shell::Resolver([answered](shell::Reply reply) {
                     answered->set_value(std::move(reply));
                   })};
  dispatcher.dispatch(std::move(call));
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call was not answered";
    return shell::Reply::error("<no answer>");
  }
  return answer.get();
}

shell::Reply call_command(const shell::Dispatcher& dispatcher, std::string name, std::string_view json_args) {
  Result<json::Value> args = json::parse(json_args);
  if (!args) {
    // Marks the test as failed but lets it go on with an error reply.
    ADD_FAILURE() << "test arguments are not JSON: " << args.error();
    return shell::Reply::error("<bad test arguments>");
  }
  return call_with_args(dispatcher, std::move(name), std::move(args).value());
}

}  // namespace lorvane::testing
