// The 80 command names and the shell requests with their argument keys, and the name lookup by length.
#include "commands/command_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/failure_log.h"

namespace lorvane::commands {
namespace {

// Holds the compile-time tables of names, argument keys and threads, and finds an entry by its
// name. Commands and shell requests share one run of indices, used alike by spec_at, the length
// index and the table's entries. While compiling, the names are checked and their indices grouped
// by length; at run time index_of searches just the group of the asked length. Both set_body and
// find go through it, and find reports a name only once its body is installed.
constexpr RunsOn kRuntime = RunsOn::kRuntime;
constexpr RunsOn kMain = RunsOn::kMainThread;

// The row order fixes each command's index, 0 to 79. Keys left out of a row stay empty.
// CommandArgs::lookup asserts that a pulled key is listed in its row, so a new argument has to be
// added here as well as in the body.
constexpr std::array<CommandSpec, kCommandCount> kSpecs{{
    // Logs and settings
    {"clear_error_log", {}, kRuntime},
    {"get_error_log_content", {}, kRuntime},
    {"write_error_log", {"logEntry"}, kRuntime},
    {"get_perf_log_content", {}, kRuntime},
    {"write_perf_log", {"logEntry"}, kRuntime},
    {"save_app_settings", {"settings"}, kRuntime},
    {"get_app_settings", {}, kRuntime},
    // Window
    {"relaunch_app", {}, kMain},
    {"set_window_theme", {"theme"}, kMain},
    // Catalog
    {"check_db_migration", {}, kRuntime},
    {"run_db_migration", {}, kRuntime},
    {"clear_database", {}, kRuntime},
    // Metadata
    {"get_viewer_metadata", {"requests"}, kRuntime},
    {"get_item_metadata", {"id", "path"}, kRuntime},
    // Background analysis
    {"get_metadata_scan_status", {}, kRuntime},
    {"resume_pending_analysis", {}, kRuntime},
    {"get_folder_analysis_status", {}, kRuntime},
    {"toggle_metadata_scan_pause", {}, kRuntime},
    {"fetch_items_metadata", {"requests"}, kRuntime},
    {"set_metadata_scan_sort", {"sortBy"}, kRuntime},
    {"prioritize_metadata_items", {"ids", "force"}, kRuntime},
    {"force_reparse_all_metadata", {}, kRuntime},
    {"rescan_unparsed_metadata", {}, kRuntime},
    // Folders
    {"start_background_workers", {}, kRuntime},
    {"cleanup_missing_items", {}, kRuntime},
    {"quick_rescan", {"deferAnalysis"}, kRuntime},
    {"rescan_all_folders", {}, kRuntime},
    {"get_watched_folders", {}, kRuntime},
    {"remove_watched_folder", {"folderPath", "removeItems"}, kRuntime},
    {"register_watched_folder", {"folderPath"}, kRuntime},
    {"scan_folder", {"folderPath"}, kRuntime},
    {"cancel_temp_scan", {"folderPath"}, kRuntime},
    {"unwatch_temp_folder", {"folderPath"}, kRuntime},
    {"promote_temp_folder", {"folderPath", "generation"}, kRuntime},
    {"scan_temp_folder", {"folderPath"}, kRuntime},
    {"get_subfolders", {"parentFolder"}, kRuntime},
    // Gallery and item actions
    {"open_item_with_default_app", {"id"}, kRuntime},
    {"show_item_in_explorer", {"id"}, kRuntime},
    {"read_item_text", {"id"}, kRuntime},
    {"batch_delete_items_to_trash", {"ids"}, kRuntime},
    {"delete_item_to_trash", {"id"}, kRuntime},
    {"get_item_path", {"id"}, kRuntime},
    {"start_item_drag", {"ids"}, kRuntime},
    {"get_extension_counts", {"folderPath"}, kRuntime},
    {"copy_file_to_clipboard", {"path"}, kRuntime},
    {"open_file_with_default_app", {"path"}, kRuntime},
    {"show_in_explorer", {"path"}, kRuntime},
    {"read_text_content", {"path", "archivePath", "archiveEntry"}, kRuntime},
    {"batch_delete_to_trash", {"ids", "paths"}, kRuntime},
    {"delete_to_trash", {"path"}, kRuntime},
    {"toggle_favorite", {"id", "isFavorite"}, kRuntime},
    {"get_items_by_ids", {"ids"}, kRuntime},
    {"get_timeline_samples", {"filter"}, kRuntime},
    {"get_catalog_window", {"filter", "targetRatio", "anchorId", "extraItems", "refresh"}, kRuntime},
    {"get_grid_binary", {"filter"}, kRuntime},
    {"get_grid_metrics", {"filter"}, kRuntime},
    {"get_items", {"filter"}, kRuntime},
    {"copy_item_to_clipboard", {"id"}, kRuntime},
    // Archives and reading history
    {"open_archive_by_id", {"archiveId"}, kRuntime},
    {"close_archive_by_id", {"archiveId"}, kRuntime},
    {"get_archive_preview_by_id", {"archiveId"}, kRuntime},
    {"get_archive_metadata_by_id", {"archiveId", "entryName"}, kRuntime},
    {"read_archive_text_by_id", {"archiveId", "entryName"}, kRuntime},
    {"extract_archive_entry_by_id", {"archiveId", "entryName", "targetFolder"}, kRuntime},
    {"extract_archive_entries_by_id", {"archiveId", "entryNames", "targetFolder"}, kRuntime},
    {"extract_archive_file_by_id", {"archiveId", "entryName", "destinationFilePath"}, kRuntime},
    {"clear_archive_thumbnail_cache", {}, kRuntime},
    {"open_archive_session", {"archivePath"}, kRuntime},
    {"close_archive_session", {"archivePath"}, kRuntime},
    {"get_archive_item_metadata", {"archivePath", "entryName"}, kRuntime},
    {"extract_archive_entry_to_file", {"archivePath", "entryName", "destinationFilePath"}, kRuntime},
    {"extract_archive_entry_to_folder", {"archivePath", "entryName", "targetFolder"}, kRuntime},
    {"extract_archive_entries_to_folder", {"archivePath", "entryNames", "targetFolder"}, kRuntime},
    {"get_reading_history", {"archivePath"}, kRuntime},
    {"get_all_reading_history", {}, kRuntime},
    {"save_reading_history", {"history"}, kRuntime},
    {"save_archive_view_state",
     {"archivePath", "lastSubfolder", "sortBy", "filterExtensions", "maxDimension"},
     kRuntime},
    {"save_comic_page_offsets", {"historyKey", "spreadOffset"}, kRuntime},
    {"delete_reading_history", {"archivePath"}, kRuntime},
    {"clear_all_reading_history", {}, kRuntime},
}};

// The shell requests. Those on the window run where the window lives; the dialogs run on the command
// runtime and the desktop services show them on the main thread.
constexpr std::array<CommandSpec, kShellRequestCount> kShellSpecs{{
    {"plugin:window|minimize", {}, kMain},
    {"plugin:window|maximize", {}, kMain},
    {"plugin:window|unmaximize", {}, kMain},
    {"plugin:window|toggle_maximize", {}, kMain},
    {"plugin:window|close", {}, kMain},
    {"plugin:window|start_dragging", {}, kMain},
    {"plugin:window|is_maximized", {}, kMain},
    {"plugin:window|is_fullscreen", {}, kMain},
    {"plugin:window|set_fullscreen", {"value"}, kMain},
    {"plugin:window|outer_position", {}, kMain},
    {"plugin:window|inner_size", {}, kMain},
    {"plugin:window|set_position", {"x", "y"}, kMain},
    {"plugin:window|set_size", {"width", "height"}, kMain},
    {"plugin:dialog|open",
     {"directory", "multiple", "title", "defaultPath", "removeStrayNewFolder"},
     kRuntime},
    {"plugin:dialog|save", {"title", "defaultPath"}, kRuntime},
    {"plugin:path|download_dir", {}, kRuntime},
    {"plugin:shell|info", {}, kRuntime},
}};

// The argument keys that name files or folders on disk, whichever command takes them.
constexpr std::array<std::string_view, 8> kPathKeys{
    "folderPath",   "parentFolder",        "path",       "paths", "archivePath",
    "targetFolder", "destinationFilePath", "defaultPath"};

// 80 + 17 = 97. As the first index past the end it also serves as index_of's answer for an unknown
// name.
constexpr std::size_t kEntryCount = kCommandCount + kShellRequestCount;

// Entry i: the commands first, then the shell requests.
constexpr const CommandSpec& spec_at(std::size_t i) {
  // Index 79 is the last command, 80 the first shell request, plugin:window|minimize.
  return i < kCommandCount ? kSpecs[i] : kShellSpecs[i - kCommandCount];
}

// The lengths of the shortest name, get_items, and of the longest,
// extract_archive_entries_to_folder. A new name outside this range fails the static_assert below
// until the limits are changed.
constexpr std::size_t kMinNameLength = 9;
constexpr std::size_t kMaxNameLength = 33;

// Entry indices grouped by name length: the names of length n are order[start[n]] .. order[start[n + 1] - 1].
struct LengthIndex {
  // A byte holds an entry index (up to 96) and a start position (up to 97). With more than 255
  // entries the casts in make_length_index would wrap.
  std::array<std::uint8_t, kEntryCount> order{};
  // Lengths 0 to 33 and one slot more, so that start[n + 1] exists for the longest names too:
  // start[34] is 97, the end of the last group.
  std::array<std::uint8_t, kMaxNameLength + 2> start{};
};

// A counting sort by name length, run while compiling. Names of equal length keep their table
// order.
constexpr LengthIndex make_length_index() {
  LengthIndex index;
  std::array<std::size_t, kMaxNameLength + 2> counts{};
  // Counting a name one slot above its length makes the running sum leave in counts[n] the number
  // of names shorter than n, which is where group n begins. One name has 9 characters, none has 10
  // and one has 11, so start[9] is 0, start[10] and start[11] are 1, and start[12] is 2.
  for (std::size_t i = 0; i < kEntryCount; ++i) ++counts[spec_at(i).name.size() + 1];
  for (std::size_t n = 1; n < counts.size(); ++n) counts[n] += counts[n - 1];
  for (std::size_t n = 0; n < counts.size(); ++n) index.start[n] = static_cast<std::uint8_t>(counts[n]);
  std::array<std::size_t, kMaxNameLength + 2> next = counts;
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    // Here next[n] is the free position in group n and moves on with each name placed. For length
    // 12 it begins at 2: relaunch_app (entry 7) goes to order[2], then quick_rescan (entry 25) to
    // order[3].
    index.order[next[spec_at(i).name.size()]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

// Digits and capitals fail; where the underscores stand is not checked. Empty text fails, so
// neither part of a shell request can be blank.
constexpr bool is_snake_case(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// A command is snake_case; a shell request is "plugin:GROUP|NAME" with both parts snake_case.
constexpr bool is_well_formed(std::size_t i) {
  std::string_view name = spec_at(i).name;
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return false;
  if (i < kCommandCount) return is_snake_case(name);
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return false;
  std::string_view rest = name.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  // For plugin:window|minimize the rest is window|minimize and the bar is at 6. A second bar would
  // fall into the part after the first and fail there.
  return bar != std::string_view::npos && is_snake_case(rest.substr(0, bar)) &&
         is_snake_case(rest.substr(bar + 1));
}

constexpr bool names_are_well_formed() {
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    if (!is_well_formed(i)) return false;
    // Compares with each earlier entry, across both tables, so that a name leads to one index.
    for (std::size_t j = 0; j < i; ++j) {
      if (spec_at(j).name == spec_at(i).name) return false;
    }
  }
  return true;
}

static_assert(names_are_well_formed(),
              "names are unique, 9 to 33 characters, commands snake_case and shell requests "
              "plugin:group|snake_case");

// Stands after the assertion because make_length_index relies on the length limit: a name of more
// than 33 characters would be counted past the end of its array.
constexpr LengthIndex kLengthIndex = make_length_index();

}  // namespace

// The empty key is refused first, since it would match an unused slot.
bool CommandSpec::declares(std::string_view key) const {
  return !key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Matches the exact spelling, case included. A path argument under a new key must be added to
// kPathKeys, or refuse_paths_with_nul passes over it.
bool is_path_key(std::string_view key) {
  return std::find(kPathKeys.begin(), kPathKeys.end(), key) != kPathKeys.end();
}

CommandTable::CommandTable() {
  // The spec pointers lead to constants that last as long as the program.
  for (std::size_t i = 0; i < kEntryCount; ++i) entries_[i] = Entry{&spec_at(i), nullptr};
}

const std::array<CommandSpec, kCommandCount>& CommandTable::specs() {
  return kSpecs;
}

const std::array<CommandSpec, kShellRequestCount>& CommandTable::shell_request_specs() {
  return kShellSpecs;
}

std::size_t CommandTable::index_of(std::string_view name) {
  std::size_t length = name.size();
  // Has to come before start is read, as a longer name would index past its end.
  if (length < kMinNameLength || length > kMaxNameLength) return kEntryCount;
  // An empty group, such as length 10, has equal bounds, so the loop does not run.
  for (std::size_t k = kLengthIndex.start[length]; k < kLengthIndex.start[length + 1]; ++k) {
    std::size_t i = kLengthIndex.order[k];
    // Both names have this length, so equal bytes are a full match and no terminator is needed.
    if (std::memcmp(spec_at(i).name.data(), name.data(), length) == 0) return i;
  }
  return kEntryCount;
}

void CommandTable::set_body(std::string_view name, CommandBody body) {
  std::size_t i = index_of(name);
  if (i == kEntryCount) {
    report_failure("commands", "no command named " + std::string(name) + " to install");
    std::abort();
  }
  // A second install under the same name replaces the first.
  entries_[i].body = body;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  std::size_t i = index_of(name);
  if (i == kEntryCount || entries_[i].body == nullptr) return nullptr;
  // Points into this table. The dispatcher's queued tasks keep the pointer, so the table must stay
  // at its address while calls are in flight.
  return &entries_[i];
}

}  // namespace lorvane::commands
