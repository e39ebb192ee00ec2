// `lorvane-headless call`: one command through the real dispatcher against a data folder.
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/database.h"
#include "common/json.h"
#include "common/time.h"
#include "headless.h"
#include "shell/app_state.h"
#include "shell/call.h"
#include "shell/command_table.h"
#include "shell/data_dir.h"
#include "shell/dispatcher.h"
#include "shell/settings_file.h"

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
    std::string line = "{\"event\":";
    json::append_string(line, name);
    line += ",\"payload\":";
    line += payload_json.empty() ? std::string_view("null") : payload_json;
    line += "}\n";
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

  // As at start-up: the run's id is fixed before anything can ask for it.
  (void)run_id();
  // The state, the event sink and the dispatcher outlive this function on purpose: work a command left
  // running after its answer may still use them until the process ends with _Exit.
  auto& state = *new shell::AppState;
  auto& events = *new StderrEventSink;
  state.events = &events;
  if (data_dir) {
    shell::ensure_data_dir(*data_dir);
    state.data_dir = *data_dir;
  } else {
    state.data_dir = shell::resolve_data_dir();
  }
  // Before the first save, so none of this run's temporary files can be taken for a leftover.
  (void)shell::remove_leftover_settings_temporaries(state.data_dir);
  state.db = catalog::init_database_or_exit(state.data_dir);

  const auto& table = *new shell::CommandTable(shell::build_command_table());
  const auto& dispatcher = *new shell::Dispatcher(table, state);
  std::promise<shell::Reply> answered;
  std::future<shell::Reply> answer = answered.get_future();
  shell::Call call{
      *name, std::move(parsed).value(), nullptr,
      shell::Resolver([&answered](shell::Reply reply) { answered.set_value(std::move(reply)); })};
  dispatcher.dispatch(std::move(call));

  shell::Reply reply = answer.get();
  switch (reply.kind()) {
    case shell::Reply::Kind::kJson:
      write_all(stdout, reply.body() + "\n");
      return 0;
    case shell::Reply::Kind::kBytes:
      write_all(stdout, reply.body());
      return 0;
    case shell::Reply::Kind::kError:
      write_all(stderr, reply.body() + "\n");
      return 1;
  }
  return 1;
}

}  // namespace lorvane::headless
