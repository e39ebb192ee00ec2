// The page's command calls handed to the dispatcher, and its replies turned into the transport's answers.
#include "app/page_calls.h"

#include <memory>
#include <string>
#include <utility>

#include "common/json.h"

namespace lorvane::app {
namespace {

// Carries a page call to the dispatcher and its reply back. dispatch_page_call turns the body into
// arguments and wraps the call's responder in a Resolver; when that is given a reply, to_answer
// picks the transport's answer by the reply's kind and moves the body across.
platform::IpcAnswer to_answer(commands::Reply reply) {
  switch (reply.kind()) {
    case commands::Reply::Kind::kJson:
      return platform::IpcAnswer::json(std::move(reply).body());
    case commands::Reply::Kind::kBytes:
      return platform::IpcAnswer::bytes(std::move(reply).body());
    case commands::Reply::Kind::kNotFound:
      return platform::IpcAnswer{platform::IpcAnswer::Kind::kNotFound, std::move(reply).body()};
    case commands::Reply::Kind::kError:
      break;
  }
  return platform::IpcAnswer::error(std::move(reply).body());
}

}  // namespace

void dispatch_page_call(const commands::Dispatcher& dispatcher, platform::IpcCall call) {
  // An empty body keeps this empty object; it is not parsed, so it cannot end up as a raw payload.
  commands::CallArgs args = json::Value(json::Object{});
  if (!call.body.empty()) {
    Result<json::Value> parsed = json::parse(call.body);
    if (parsed.ok()) {
      args = std::move(parsed).value();
    } else {
      args = commands::RawPayload{std::move(call.body)};
    }
  }
  // The callback shares ownership of the responder, so a reply can still be answered after this
  // function has returned.
  std::shared_ptr<platform::IpcResponder> responder = std::move(call.responder);
  commands::Resolver resolver(
      [responder](commands::Reply reply) { responder->answer(to_answer(std::move(reply))); });
  dispatcher.dispatch(commands::Call{std::move(call.name), std::move(args), std::move(resolver)});
}

}  // namespace lorvane::app
