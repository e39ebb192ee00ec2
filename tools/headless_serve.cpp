// `lorvane-headless serve`: the page, its commands and its events over HTTP on 127.0.0.1 for a browser.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"
#include "headless.h"
#include "platform/soup/page_server.h"
#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/data_dir.h"
#include "shell/dispatcher.h"
#include "shell/startup.h"

#ifdef LORVANE_HAS_PAGE
#include "platform/embedded_page.h"
#endif

namespace lorvane::headless {
namespace {

int serve_usage() {
  std::fputs("usage: lorvane-headless serve [--data DIR] [--port N]\n", stderr);
  return 2;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int run_serve(int argc, char** argv) {
  std::optional<std::filesystem::path> data_dir;
  std::uint16_t port = 0;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      std::optional<std::uint16_t> parsed = parse_port(argv[++i]);
      if (!parsed) return serve_usage();
      port = *parsed;
    } else {
      return serve_usage();
    }
  }

  (void)run_id();
  // Lives as long as the process; the server's calls may still be in flight when it ends.
  auto* state = new shell::AppState();
  if (data_dir) {
    shell::ensure_data_dir(*data_dir);
    state->data_dir = *data_dir;
  } else {
    state->data_dir = shell::resolve_data_dir();
  }
  auto* table = new shell::CommandTable(shell::build_command_table());
  auto* dispatcher = new shell::Dispatcher(*table, *state);

  platform::PageSource pages;
#ifdef LORVANE_HAS_PAGE
  pages = [](std::string_view path) { return platform::find_page_file(path); };
#endif
  Result<std::unique_ptr<platform::PageServer>> server = platform::PageServer::start(
      port, std::move(pages),
      [dispatcher](platform::IpcCall call) { shell::dispatch_page_call(*dispatcher, std::move(call), nullptr); });
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  // The first line tells a test harness where to connect.
  std::printf("serving http://127.0.0.1:%u/ with data in %s\n", static_cast<unsigned>((*server)->port()),
              state->data_dir.c_str());
  std::fflush(stdout);
  platform::run_until_interrupted();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace lorvane::headless
