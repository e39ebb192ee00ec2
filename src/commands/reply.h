// The answer of one command call, and the resolver through which a call is answered exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"

namespace lorvane::commands {

class CommandContext;

// JSON text, raw bytes with their content type, or an error text; "not found" is an error of its own kind so
// that transports can answer it with their own status without comparing texts.
class Reply {
 public:
  enum class Kind : std::uint8_t { kJson, kBytes, kError, kNotFound };

  static Reply json(std::string text) { return Reply(Kind::kJson, std::move(text), {}); }
  static Reply null() { return json("null"); }
  // The value written as compact JSON.
  static Reply value(const lorvane::json::Value& value) { return json(lorvane::json::write(value)); }
  static Reply bytes(std::string data, std::string content_type = "application/octet-stream") {
    return Reply(Kind::kBytes, std::move(data), std::move(content_type));
  }
  static Reply error(std::string text) { return Reply(Kind::kError, std::move(text), {}); }
  // "Command {name} not found": no command of that name, or none built into this program.
  static Reply not_found(std::string_view name);
  // Null for success, else the error text: the answer of a command without a value.
  static Reply from(Status status) {
    return status.ok() ? null() : error(std::move(status).take_error().message);
  }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::kError || kind_ == Kind::kNotFound; }
  // The JSON text, the bytes or the error text.
  const std::string& body() const& { return body_; }
  std::string&& body() && { return std::move(body_); }
  const std::string& content_type() const { return content_type_; }

  // The body handed its call on (CommandContext::run_blocking) and answers later; nothing to deliver now.
  bool handed_on() const { return handed_on_; }

 private:
  friend class CommandContext;
  Reply(Kind kind, std::string body, std::string content_type)
      : kind_(kind), body_(std::move(body)), content_type_(std::move(content_type)) {}

  static Reply handed_on_marker() {
    Reply reply(Kind::kJson, {}, {});
    reply.handed_on_ = true;
    return reply;
  }

  Kind kind_;
  bool handed_on_ = false;
  std::string body_;
  std::string content_type_;
};

// Answers a call through the transport that brought it. Only the first answer is delivered; movable, not
// copyable, so one call has one resolver. The callback may run on any thread.
class Resolver {
 public:
  using Callback = std::function<void(Reply)>;

  Resolver() = default;
  explicit Resolver(Callback callback) : callback_(std::move(callback)) {}
  Resolver(Resolver&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept {
    callback_ = std::exchange(other.callback_, nullptr);
    return *this;
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  void resolve(Reply reply) {
    Callback callback = std::exchange(callback_, nullptr);
    if (callback) callback(std::move(reply));
  }

  bool pending() const { return static_cast<bool>(callback_); }

 private:
  Callback callback_;
};

}  // namespace lorvane::commands
