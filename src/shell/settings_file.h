// settings.json: reading and writing the file, the one process-wide settings lock, and the merge of a save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "common/sync.h"
#include "shell/settings.h"

namespace lorvane::shell {

// A real settings.json is a few KB; anything larger is refused like an unreadable file instead of being
// read into memory.
inline constexpr std::uintmax_t kSettingsFileMaxBytes = 1024 * 1024;

// The lock held across every read and every read-modify-write of settings.json. Callers that fail inside it
// poison it; from then on every settings operation answers kPoisonedLockMessage.
PoisonableMutex& settings_lock();

// The stored record: the defaults when the file or its folder does not exist, the system's error text
// when it cannot be read (also when it is no regular file or larger than kSettingsFileMaxBytes), the
// reader's message with its position when it is no valid record. Takes no lock.
Result<AppSettings> read_settings_file(const std::filesystem::path& path);

// Writes the record in the file form; creates no folder. Takes no lock.
Status write_settings_file(const std::filesystem::path& path, const AppSettings& settings);

// read_settings_file of the data folder's settings.json under the settings lock (the folder is created
// when missing).
Result<AppSettings> load_app_settings(const std::filesystem::path& data_dir);

// Start-up, before anything saves the settings: deletes the temporary files of saves that an earlier run
// left behind when it was killed between writing and renaming (under the settings lock, so none of this
// process's saves can be writing one). Answers how many it deleted.
std::size_t remove_leftover_settings_temporaries(const std::filesystem::path& data_dir);

// The record a save writes: `analysis_paused` always stored; theme, geometry, comic mode and GPU flag from
// `incoming` when set, else stored; every other key exactly as `incoming` has it.
AppSettings merge_settings(const AppSettings& stored, const AppSettings& incoming);

// Under the settings lock: reads the stored record (a file that cannot be read or parsed fails the save and
// is left untouched), merges `incoming` into it and writes the result.
Status merge_and_save_settings(const std::filesystem::path& path, const AppSettings& incoming);

}  // namespace lorvane::shell
