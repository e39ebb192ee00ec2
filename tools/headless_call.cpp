// `lorvane-headless call`: one command through the real dispatcher against a data folder.
// Its own usage and argument errors go to stderr, for whoever typed the command, not to the error log.
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/program.h"
#include "commands/call.h"
#include "common/json.h"
#include "headless.h"

namespace lorvane::headless {
namespace {

int call_usage() {
  std::fputs("usage: lorvane-headless call NAME 'JSON' [--data DIR]\n", stderr);
  return 2;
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
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data") {
      if (i + 1 >= argc) return call_usage();
      data_dir = argv[++i];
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
  const commands::Dispatcher& dispatcher = program.dispatcher();
  std::promise<commands::Reply> answered;
  std::future<commands::Reply> answer = answered.get_future();
  commands::Call call{
      *name, std::move(parsed).value(),
      commands::Resolver([&answered](commands::Reply reply) { answered.set_value(std::move(reply)); })};
  dispatcher.dispatch(std::move(call));

  commands::Reply reply = answer.get();
  switch (reply.kind()) {
    case commands::Reply::Kind::kJson:
      write_all(stdout, reply.body() + "\n");
      return 0;
    case commands::Reply::Kind::kBytes:
      write_all(stdout, reply.body());
      return 0;
    case commands::Reply::Kind::kError:
    case commands::Reply::Kind::kNotFound:
      write_all(stderr, reply.body() + "\n");
      return 1;
  }
  return 1;
}

}  // namespace lorvane::headless
