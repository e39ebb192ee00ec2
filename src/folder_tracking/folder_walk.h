// The walk every folder scan shares and the catalog record of a walked file.
//
// The walk: recursive, unsorted, links below the walked folder neither followed nor catalogued, directories
// with a skipped name pruned (the walked folder's own name too), only regular files with an accepted
// extension. Folders and media files whose names are not usable (is_usable_name) are passed over and told.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/app_handle.h"
#include "records/media_item.h"
#include "shell/unreadable_log.h"

namespace lorvane::folder_tracking {

// One walked file that is catalogued.
struct ScanEntry {
  std::string path;              // the walked folder, "/", the relative path
  std::uint64_t file_size = 0;   // never 0
  std::int64_t created_at = 0;   // whole Unix seconds; now when the system reports a time before 1970
  std::int64_t modified_at = 0;  // whole Unix seconds; created_at when the system reports one before 1970
};

// What the walk met of one file with an accepted extension: its entry, or none when its status could
// not be read. An empty file has an entry of size 0.
using WalkedFile = std::function<void(std::string path, std::optional<ScanEntry> entry)>;

// Opens a folder for listing (opendir); none or nullptr with errno set when it cannot be. Replaceable, so
// that a folder that cannot be read can be had where permission bits do not stop reads.
using DirectoryOpener = std::function<DIR*(const std::string& path)>;

// What the walk met and could not take: a folder it cannot list, and an entry with an accepted extension
// that is no regular file (a FIFO, a device, a link that leads nowhere or in a loop) or whose status cannot
// be read (it vanished meanwhile); with the system's text for why. Links to files are no failure: links
// are never catalogued.
using UnreadableEntry = std::function<void(const std::string& path, const std::string& reason)>;

struct WalkHooks {
  DirectoryOpener open;        // opendir when none
  UnreadableEntry unreadable;  // nobody told when none
  // A folder (of no skipped name) or a regular media file whose name is not usable, with
  // shell::kUnusableNameReason: neither walked into nor handed on. Nobody told when none.
  UnreadableEntry unusable;
};

// Walks the folder, handing each file with an accepted extension to `on_file`. Answers false when some
// entry could not be read (a folder that cannot be listed, the walked folder itself included); the rest is
// walked all the same.
bool walk_media_files(const std::string& folder, const WalkedFile& on_file, const WalkHooks& hooks = {});

using shell::error_log_sink;
using shell::UnreadableLog;

// The entry of one file as it is now (links followed); none when its status cannot be read. Size 0 for an
// empty file.
std::optional<ScanEntry> scan_entry_of(const std::string& path);

// The catalogued entries of the walk in walk order (empty and unreadable files left out).
std::vector<ScanEntry> collect_scan_entries(const std::string& folder, const WalkHooks& hooks = {});

// The catalog record of an entry; none for a file of no media type, of size 0, without a name or folder, or
// whose path is not usable (first_unusable_part).
std::optional<MediaItem> build_scan_record(const ScanEntry& entry);

// build(i) for every i in [begin, end), on every processor; the records it yields in the order of i.
std::vector<MediaItem> build_records_in_order(
    std::size_t begin, std::size_t end, const std::function<std::optional<MediaItem>(std::size_t)>& build);

// build_scan_record of entries [begin, end) in their order, on every processor.
std::vector<MediaItem> build_scan_records(const std::vector<ScanEntry>& entries, std::size_t begin,
                                          std::size_t end);

// The path, links followed, is a directory that can be opened for listing.
bool is_listable_directory(const std::string& path);

// The path, links followed, is a directory.
bool is_existing_directory(const std::string& path);

// Reading the path's status (links followed) fails because it is not there. Any other failure (access
// denied, a link loop) does not count: an item whose file cannot be looked at is kept.
bool reported_not_found(const std::string& path);

}  // namespace lorvane::folder_tracking
