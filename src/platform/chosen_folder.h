// Folders a folder chooser made by itself. GTK's chooser completes the common prefix of the names in the
// folder it shows, and Return on that completion creates a folder of that name, even where creating
// folders is turned off; the user meant to pick an existing folder and gets a new, empty one.
#pragma once

#include <cstdint>
#include <string>

namespace lorvane::platform {

// Nanoseconds since 1970 on the clock the kernel stamps new files with (its coarse real-time clock), so
// that a folder made after this reading is never stamped before it.
std::int64_t file_clock_now_ns();

struct ChosenFolder {
  bool is_directory = false;
  bool is_empty = false;
  // Its birth time where the file system keeps one, else its last status change (never earlier).
  std::int64_t created_ns = 0;
};

// The folder appeared after the chooser opened at `opened_ns` and holds nothing: the chooser made it.
bool is_stray_new_folder(const ChosenFolder& folder, std::int64_t opened_ns);

// Removes `path` when it is a stray new folder since `opened_ns`; true when it did. Only an empty folder
// is ever removed (rmdir), so something written into it meanwhile keeps it.
bool remove_stray_new_folder(const std::string& path, std::int64_t opened_ns);

}  // namespace lorvane::platform
