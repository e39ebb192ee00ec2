// The process itself on Linux: environment, relaunch through /proc/self/exe, ending with _exit.
#include "platform/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/pools.h"

// AddressSanitizer builds look for leaks when the process exits, which _exit skips.
#if defined(__SANITIZE_ADDRESS__)
#define LORVANE_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LORVANE_LEAK_CHECK_AT_END 1
#endif
#endif
#ifdef LORVANE_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace lorvane::platform {

Status set_environment(std::string_view name, std::string_view value) {
  std::string key(name);
  std::string text(value);
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) {
    return make_error("cannot set " + key + ": " + std::strerror(errno));
  }
  return {};
}

void unset_environment(std::string_view name) {
  ::unsetenv(std::string(name).c_str());
}

Status spawn_self(std::string_view leave_out) {
  // The link itself is executed, so a program replaced on disk since it started still relaunches; the
  // shown name is the file it points at.
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string shown = error ? std::string("lorvane") : target.string();
  char* argv[] = {shown.data(), nullptr};
  // The child's environment is built apart: changing this process's own while its threads run is unsafe.
  std::vector<char*> environment = environment_without(environ, leave_out);
  pid_t child = 0;
  int result = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environment.data());
  if (result != 0) return make_error(std::string("cannot start the program again: ") + std::strerror(result));
  return {};
}

std::vector<char*> environment_without(char** environment, std::string_view name) {
  std::vector<char*> kept;
  for (char** entry = environment; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!name.empty() && text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
      continue;
    kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

void end_process(int code) {
  // What the pools' workers are doing ends first, briefly: a busy one is left to the _exit below.
  shutdown_process_pools(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef LORVANE_LEAK_CHECK_AT_END
  // The check the sanitizer would have run at exit (when its options ask for it): what the threads still
  // running hold is reachable from their stacks, so only memory nothing points to any more is reported,
  // and a leak ends the process with the sanitizer's exit code instead of `code`.
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

void fatal_exit(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // No leak check: a start-up that gives up leaves what it had built behind, and its exit code is the
  // answer that counts.
  ::_exit(101);
}

}  // namespace lorvane::platform
