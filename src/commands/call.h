// One command call as a transport hands it to the dispatcher.
#pragma once

#include <string>
#include <variant>

#include "commands/reply.h"
#include "common/json.h"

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
