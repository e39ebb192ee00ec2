// The data-folder rule and the creation of the folder on first use.
#include "shell/data_dir.h"

#include <optional>
#include <system_error>

namespace lorvane::shell {
namespace {

// The folder that contains `p`, or nothing at the root (std::filesystem gives the root back as its own
// parent, which would make every path look deep enough).
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
  if (!p.has_relative_path()) return std::nullopt;
  std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace

std::filesystem::path data_dir_for_executable(const std::filesystem::path& executable) {
  std::optional<std::filesystem::path> folder = parent_of(executable);
  if (!folder) return "data";
  std::filesystem::path name = folder->filename();
  if (name == "debug" || name == "release") {
    std::optional<std::filesystem::path> up = parent_of(*folder);
    if (up) up = parent_of(*up);
    if (up) up = parent_of(*up);
    if (up) return *up / "data";
  }
  return *folder / "data";
}

std::filesystem::path resolve_data_dir() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) executable.clear();
  std::filesystem::path folder = data_dir_for_executable(executable);
  ensure_data_dir(folder);
  return folder;
}

void ensure_data_dir(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
  if (std::filesystem::exists(status)) return;
  std::filesystem::create_directories(folder, error);
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  ensure_data_dir(data_dir);
  return data_dir / "settings.json";
}

}  // namespace lorvane::shell
