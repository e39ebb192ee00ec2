// The process itself on Linux: environment, relaunch through /proc/self/exe, ending with _exit.
#include "platform/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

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

Status spawn_self() {
  // The link itself is executed, so a program replaced on disk since it started still relaunches; the
  // shown name is the file it points at.
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string shown = error ? std::string("lorvane") : target.string();
  char* argv[] = {shown.data(), nullptr};
  pid_t child = 0;
  int result = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
  if (result != 0) return make_error(std::string("cannot start the program again: ") + std::strerror(result));
  return {};
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void fatal_exit(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  end_process(101);
}

}  // namespace lorvane::platform
