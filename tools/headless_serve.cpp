// `lorvane-headless serve`: the page, its commands and its events over HTTP on 127.0.0.1 for a browser.
// Its own usage and argument errors go to stderr, for whoever typed the command, not to the error log.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/page_calls.h"
#include "app/program.h"
#include "headless.h"
#include "platform/page_routes.h"
#include "platform/process.h"
#include "platform/soup/asset_server.h"
#include "platform/soup/page_server.h"

namespace lorvane::headless {
namespace {

int serve_usage() {
  std::fputs(
      "usage: lorvane-headless serve [--data DIR] [--port N] [--idle-timeout SECONDS]\n"
      "                              [--asset-idle-timeout SECONDS]\n"
      "  --idle-timeout: how long the page's server keeps a connection on which nothing moves; an event\n"
      "    stream is pinged within it (a test makes it short to see a quiet stream kept open)\n"
      "  --asset-idle-timeout: the same for the asset server\n"
      "    (a test makes it short to see a paused player's connection dropped)\n"
      "  standard input: lines \"event NAME JSON\" are sent to the page as events\n",
      stderr);
  return 2;
}

std::optional<unsigned> parse_number(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Lines "event NAME JSON" on the standard input are sent to the page as that event, so a browser test
// can see an event travel without a back-end action that raises it. The JSON is passed on unchecked.
void relay_events_from_stdin(platform::EventSink& events) {
  std::thread([&events] {
    std::string line;
    while (std::getline(std::cin, line)) {
      constexpr std::string_view kPrefix = "event ";
      std::string_view rest(line);
      if (!rest.starts_with(kPrefix)) continue;
      rest.remove_prefix(kPrefix.size());
      std::size_t space = rest.find(' ');
      if (space == 0 || space == std::string_view::npos) continue;
      events.emit(rest.substr(0, space), rest.substr(space + 1));
    }
  }).detach();
}

}  // namespace

int run_serve(int argc, char** argv) {
  std::optional<std::filesystem::path> data_dir;
  std::uint16_t port = 0;
  platform::ServerOptions page_options;
  platform::ServerOptions asset_options;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      std::optional<unsigned> parsed = parse_number(argv[++i], 65535);
      if (!parsed) return serve_usage();
      port = static_cast<std::uint16_t>(*parsed);
    } else if ((arg == "--idle-timeout" || arg == "--asset-idle-timeout") && i + 1 < argc) {
      std::optional<unsigned> parsed = parse_number(argv[++i], 86400);
      if (!parsed || *parsed == 0) return serve_usage();
      (arg == "--idle-timeout" ? page_options : asset_options).idle_timeout_seconds = *parsed;
    } else {
      return serve_usage();
    }
  }

  // No desktop: the page over HTTP has no window, and the shell says so.
  app::ProgramOptions options;
  options.data_dir = data_dir;
  options.start_assets = platform::asset_service_starter(std::move(asset_options));
  app::Program& program = app::Program::start(std::move(options));
  program.start_background();
  const commands::Dispatcher& dispatcher = program.dispatcher();
  Result<std::unique_ptr<platform::PageServer>> server = platform::PageServer::start(
      port, platform::embedded_page_source(),
      [&dispatcher](platform::IpcCall call) { app::dispatch_page_call(dispatcher, std::move(call)); },
      std::move(page_options));
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  // Before the main loop runs, so before the server reads its first request.
  program.attach_events(&(*server)->events());
  relay_events_from_stdin((*server)->events());
  // The first line tells a test harness where to connect.
  std::printf("serving http://127.0.0.1:%u/ with data in %s\n", static_cast<unsigned>((*server)->port()),
              program.state().data_dir.c_str());
  std::printf("assets at %s\n", program.asset_base().c_str());
  std::fflush(stdout);
  platform::run_until_interrupted();
  // As the window's close does: the watcher's threads and the worker end, the catalog is checkpointed.
  program.stop();
  platform::end_process(0);
}

}  // namespace lorvane::headless
