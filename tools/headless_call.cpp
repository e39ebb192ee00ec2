// `lorvane-headless call`: one command through the real dispatcher against a data folder.
// Its own usage and argument errors go to stderr, for whoever typed the command, not to the error log.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/program.h"
#include "commands/call.h"
#include "common/json.h"
#include "headless.h"

namespace lorvane::headless {
namespace {

int call_usage() {
  std::fputs("usage: lorvane-headless call NAME 'JSON' [--data DIR] [--wait SECONDS]\n", stderr);
  return 2;
}

// The commands that fail without the folder watcher, which the page's boot starts and `call` starts for
// them alone: starting it walks every stored folder.
bool needs_watcher(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "scan_folder",           "rescan_all_folders",    "quick_rescan",        "register_watched_folder",
      "scan_temp_folder",      "cancel_temp_scan",      "unwatch_temp_folder", "promote_temp_folder",
      "remove_watched_folder", "cleanup_missing_items",
  };
  for (std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

// Waits until the worker has done what the command handed it (scans queue analysis, analysis commands
// queue items), telling the error output once a second how long it has waited. False at the deadline.
bool wait_for_background(app::Program& program, std::chrono::seconds deadline) {
  const auto start = std::chrono::steady_clock::now();
  auto next_note = start + std::chrono::seconds(1);
  while (!program.background_idle()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= deadline) return false;
    if (now >= next_note) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      std::fprintf(stderr, "lorvane-headless: background work still running after %lld s\n",
                   static_cast<long long>(waited));
      next_note += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void write_all(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Events raised while the command runs go to the error output, one JSON line each, so the answer on the
// standard output stays exactly the command's.
class StderrEventSink final : public platform::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload_json) override {
    std::string line;
    json::Writer writer(line);
    writer.begin_object();
    writer.member("event", name);
    writer.key("payload");
    // The payload is JSON already and is passed on as it came.
    if (payload_json.empty()) {
      writer.null();
    } else {
      writer.raw(payload_json);
    }
    writer.end_object();
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    write_all(stderr, line);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int run_call(int argc, char** argv) {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  std::optional<std::filesystem::path> data_dir;
  // Long enough for a large library's analysis; 0 ends at the answer, leaving the background work undone.
  long long wait_seconds = 3600;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data") {
      if (i + 1 >= argc) return call_usage();
      data_dir = argv[++i];
    } else if (arg == "--wait") {
      if (i + 1 >= argc) return call_usage();
      char* end = nullptr;
      wait_seconds = std::strtoll(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || wait_seconds < 0) return call_usage();
    } else if (!name) {
      name = arg;
    } else if (!arguments) {
      arguments = arg;
    } else {
      return call_usage();
    }
  }
  if (!name || !arguments) return call_usage();

  Result<json::Value> parsed = json::parse(*arguments);
  if (!parsed) {
    std::fprintf(stderr, "the arguments are not JSON: %s\n", parsed.error().c_str());
    return 2;
  }

  // The program outlives this function on purpose: work a command left running after its answer may still
  // use it until the process ends with _Exit.
  app::ProgramOptions options;
  options.data_dir = data_dir;
  app::Program& program = app::Program::start(std::move(options));
  program.start_background();
  program.attach_events(new StderrEventSink);
  if (needs_watcher(*name)) program.start_watcher();
  const commands::Dispatcher& dispatcher = program.dispatcher();
  std::promise<commands::Reply> answered;
  std::future<commands::Reply> answer = answered.get_future();
  commands::Call call{
      *name, std::move(parsed).value(),
      commands::Resolver([&answered](commands::Reply reply) { answered.set_value(std::move(reply)); })};
  dispatcher.dispatch(std::move(call));

  commands::Reply reply = answer.get();
  int status = 1;
  switch (reply.kind()) {
    case commands::Reply::Kind::kJson:
      write_all(stdout, reply.body() + "\n");
      status = 0;
      break;
    case commands::Reply::Kind::kBytes:
      write_all(stdout, reply.body());
      status = 0;
      break;
    case commands::Reply::Kind::kError:
    case commands::Reply::Kind::kNotFound:
      write_all(stderr, reply.body() + "\n");
      break;
  }
  if (wait_seconds > 0 && !wait_for_background(program, std::chrono::seconds(wait_seconds))) {
    std::fprintf(stderr, "lorvane-headless: the background work did not end within %lld s\n", wait_seconds);
    status = 1;
  }
  // As closing the window does: the watcher's threads end, the worker is told to stop, the catalog is
  // checkpointed.
  program.stop();
  return status;
}

}  // namespace lorvane::headless
