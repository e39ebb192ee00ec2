// Synchronous command calls for tests.
#include "support/call_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace lorvane::test {

commands::Reply call_with_args(const commands::Dispatcher& dispatcher, std::string name,
                               commands::CallArgs args, std::chrono::seconds patience) {
  auto answered = std::make_shared<std::promise<commands::Reply>>();
  std::future<commands::Reply> answer = answered->get_future();
  commands::Call call{std::move(name), std::move(args), commands::Resolver([answered](commands::Reply reply) {
                        answered->set_value(std::move(reply));
                      })};
  dispatcher.dispatch(std::move(call));
  if (answer.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "the call was not answered";
    return commands::Reply::error("<no answer>");
  }
  return answer.get();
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
