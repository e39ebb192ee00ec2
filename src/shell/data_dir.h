// The data folder that holds every file Lorvane keeps, and the paths of the files inside it.
#pragma once

#include <filesystem>

namespace lorvane::shell {

// The data folder for an executable at `executable`: "data" beside it, or "data" three folders above its
// folder when that folder is named exactly "debug" or "release" and has three ancestors. Pure; touches
// nothing on disk. An empty path (executable unknown) gives the relative "data".
std::filesystem::path data_dir_for_executable(const std::filesystem::path& executable);

// The desktop program's data folder, by the rule above applied to the running executable, created with its
// missing parents when it does not exist (a failure to create is left to the file operations that follow).
std::filesystem::path resolve_data_dir();

// Creates `folder` with its missing parents when nothing exists at that path; failures are ignored. Something
// that exists there, even a plain file, is left alone.
void ensure_data_dir(const std::filesystem::path& folder);

// `settings.json` in the data folder; the folder is created when missing.
std::filesystem::path settings_path(const std::filesystem::path& data_dir);

}  // namespace lorvane::shell
