// The removals whose catalog clean-up has not ended, kept in a file beside the catalog, so that a run that
// ends before a clean-up does leaves the next start the word to finish it.
//
// Thread-safety: every operation may be called from any thread; the changes of one process are serialised.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::folder_tracking {

// The record's file in the data folder: a JSON array of the folders' paths, oldest first.
inline constexpr std::string_view kPendingCleanupsFile = "folder-cleanups.json";

// Adds the folder to the record; on disk (written whole and renamed over the old record) when it answers.
// Answers false when the folder was recorded already.
Result<bool> record_pending_cleanup(const std::filesystem::path& data_dir, std::string_view folder_path);

// Takes the folders out of the record in one write; folders not in it change nothing.
Status drop_pending_cleanups(const std::filesystem::path& data_dir, const std::vector<std::string>& folders);

// Takes out, in one write, every recorded folder that equals, lies inside or contains the folder (their
// path keys, as a removal's recorded clean-ups compare them); answers how many went.
Result<std::size_t> drop_overlapping_cleanups(const std::filesystem::path& data_dir,
                                              std::string_view folder_path);

// The recorded folders, oldest first; none when there is no record. Deletes the temporary files of writes
// that a run ended in the middle of.
//
// A damaged record (its bytes are no list of folders or more than a record holds; a folder, a link that
// leads round in a loop or a file of another kind stands under its name) is moved aside by
// shell::set_aside_damaged and reported once as a "folder_cleanup" failure, and every operation here goes
// on with an empty record. When the read itself fails (out of descriptors or memory, an I/O error, no
// permission), the record is left as it is and the operation fails, with "Cannot read PATH: WHY", as it
// does for a damaged record that cannot be moved; the next operation reads it again.
Result<std::vector<std::string>> load_pending_cleanups(const std::filesystem::path& data_dir);

}  // namespace lorvane::folder_tracking
