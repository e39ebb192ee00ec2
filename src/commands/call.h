// One command call as a transport hands it to the dispatcher.
#pragma once

#include <string>
#include <variant>

#include "common/json.h"
#include "commands/reply.h"

namespace lorvane::commands {

// A byte payload in place of the JSON arguments; no command reads one.
struct RawPayload {
  std::string bytes;
};

// The arguments: one JSON object (camelCase keys), or raw bytes.
using CallArgs = std::variant<json::Value, RawPayload>;

struct Call {
  std::string name;
  CallArgs args;
  Resolver resolver;
};

}  // namespace lorvane::commands
