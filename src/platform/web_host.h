// The page as the back end sees it, whatever carries it: command calls with one answer each, and events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::platform {

// "Command {name} not found": the answer to a name that is no command (or none this program has), whichever
// side gives it.
inline std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

// The one answer to a command call: JSON text, raw bytes, or the plain error text the page rejects with.
struct IpcAnswer {
  enum class Kind { kJson, kBytes, kError, kNotFound };
  Kind kind = Kind::kJson;
  std::string body;

  static IpcAnswer json(std::string text) { return {Kind::kJson, std::move(text)}; }
  static IpcAnswer bytes(std::string data) { return {Kind::kBytes, std::move(data)}; }
  static IpcAnswer error(std::string text) { return {Kind::kError, std::move(text)}; }
  // No command of that name: "Command {name} not found".
  static IpcAnswer not_found(std::string_view name) {
    return {Kind::kNotFound, command_not_found_text(name)};
  }
};

// Finishes one call. May be called from any thread; the transport moves the answer where it must go.
// Only the first answer counts; a responder dropped unanswered answers with an error itself.
class IpcResponder {
 public:
  virtual ~IpcResponder() = default;
  virtual void answer(IpcAnswer answer) = 0;
};

// One command call from the page: the command's name as sent and the request body (a JSON text).
struct IpcCall {
  std::string name;
  std::string body;
  std::shared_ptr<IpcResponder> responder;
};

// Receives every command call the transport itself does not answer. Runs on the transport's thread
// (the main thread for the window) and must not block there.
using IpcHandler = std::function<void(IpcCall call)>;

// Delivers named events with JSON payloads to the page. Safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

// One file of the embedded page, found by its path below the page root ("index.html", "assets/x.js").
struct PageFile {
  std::string content_type;
  std::string bytes;
};

// Looks up a page file; empty when there is none of that name.
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;

}  // namespace lorvane::platform
