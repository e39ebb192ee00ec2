// The file-system watcher: folders watched on request, each change delivered as one `WatchEvent` to the sink
// the watcher was created with.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::platform {

// ---- What changed
// ----------------------------------------------------------------------------------------------

enum class WatchKindName : std::uint8_t { kAny, kAccess, kCreate, kModify, kRemove, kOther };
enum class AccessKind : std::uint8_t { kAny, kRead, kOpen, kClose, kOther };
// What was created or removed.
enum class EntryKind : std::uint8_t { kAny, kFile, kFolder, kOther };
enum class ModifyKind : std::uint8_t { kAny, kData, kMetadata, kName, kOther };
enum class DataChange : std::uint8_t { kAny, kSize, kContent, kOther };
enum class MetadataChange : std::uint8_t {
  kAny,
  kAccessTime,
  kWriteTime,
  kPermissions,
  kOwnership,
  kExtended,
  kOther
};
// Which side of a rename an event names.
enum class RenameMode : std::uint8_t { kAny, kTo, kFrom, kBoth, kOther };

// A kind with its sub-kind. Only the fields of `name`'s branch mean anything; the others stay `kAny`, so
// two kinds built by the factories compare equal exactly when they say the same.
struct WatchKind {
  WatchKindName name = WatchKindName::kAny;
  AccessKind access = AccessKind::kAny;            // Access
  EntryKind entry = EntryKind::kAny;               // Create, Remove
  ModifyKind modification = ModifyKind::kAny;      // Modify
  DataChange data = DataChange::kAny;              // Modify(Data)
  MetadataChange metadata = MetadataChange::kAny;  // Modify(Metadata)
  RenameMode rename = RenameMode::kAny;            // Modify(Name)

  static constexpr WatchKind any() { return {}; }
  static constexpr WatchKind other() { return {.name = WatchKindName::kOther}; }
  static constexpr WatchKind access_of(AccessKind kind) {
    return {.name = WatchKindName::kAccess, .access = kind};
  }
  static constexpr WatchKind create(EntryKind kind = EntryKind::kAny) {
    return {.name = WatchKindName::kCreate, .entry = kind};
  }
  static constexpr WatchKind remove(EntryKind kind = EntryKind::kAny) {
    return {.name = WatchKindName::kRemove, .entry = kind};
  }
  static constexpr WatchKind modify(ModifyKind kind = ModifyKind::kAny) {
    return {.name = WatchKindName::kModify, .modification = kind};
  }
  static constexpr WatchKind modify_data(DataChange change) {
    return {.name = WatchKindName::kModify, .modification = ModifyKind::kData, .data = change};
  }
  static constexpr WatchKind modify_metadata(MetadataChange change) {
    return {.name = WatchKindName::kModify, .modification = ModifyKind::kMetadata, .metadata = change};
  }
  static constexpr WatchKind renamed(RenameMode mode) {
    return {.name = WatchKindName::kModify, .modification = ModifyKind::kName, .rename = mode};
  }

  bool operator==(const WatchKind&) const = default;
};

// The text form: the kind's name with its sub-kind in parentheses, nested the same way ("Create(Any)",
// "Modify(Name(From))", "Modify(Data(Size))"); `Any` and `Other` stand alone.
inline std::string kind_text(const WatchKind& kind) {
  static constexpr std::array<std::string_view, 5> kAccess = {"Any", "Read", "Open", "Close", "Other"};
  static constexpr std::array<std::string_view, 4> kEntry = {"Any", "File", "Folder", "Other"};
  static constexpr std::array<std::string_view, 4> kData = {"Any", "Size", "Content", "Other"};
  static constexpr std::array<std::string_view, 7> kMetadata = {
      "Any", "AccessTime", "WriteTime", "Permissions", "Ownership", "Extended", "Other"};
  static constexpr std::array<std::string_view, 5> kRename = {"Any", "To", "From", "Both", "Other"};
  auto wrap = [](std::string_view outer, std::string_view inner) {
    return std::string(outer) + "(" + std::string(inner) + ")";
  };
  switch (kind.name) {
    case WatchKindName::kAny:
      return "Any";
    case WatchKindName::kOther:
      return "Other";
    case WatchKindName::kAccess:
      return wrap("Access", kAccess[static_cast<std::size_t>(kind.access)]);
    case WatchKindName::kCreate:
      return wrap("Create", kEntry[static_cast<std::size_t>(kind.entry)]);
    case WatchKindName::kRemove:
      return wrap("Remove", kEntry[static_cast<std::size_t>(kind.entry)]);
    case WatchKindName::kModify:
      break;
  }
  switch (kind.modification) {
    case ModifyKind::kData:
      return wrap("Modify", wrap("Data", kData[static_cast<std::size_t>(kind.data)]));
    case ModifyKind::kMetadata:
      return wrap("Modify", wrap("Metadata", kMetadata[static_cast<std::size_t>(kind.metadata)]));
    case ModifyKind::kName:
      return wrap("Modify", wrap("Name", kRename[static_cast<std::size_t>(kind.rename)]));
    case ModifyKind::kOther:
      return wrap("Modify", "Other");
    case ModifyKind::kAny:
      break;
  }
  return wrap("Modify", "Any");
}

// The info of the watcher's one report of lost changes: kind Other, no path.
inline constexpr std::string_view kQueueOverflowInfo = "lorvane_queue_overflow";
// The info of the watcher's report that its reader stopped on an unexpected failure: kind Other, the
// failure's text as the one path. The reader starts again and then reports like after an overflow.
inline constexpr std::string_view kReaderFailureInfo = "lorvane_watcher_failure";
// The info of the Create(File) the program sends for each file it finds in a directory that appeared.
inline constexpr std::string_view kDirectoryDiscoveryInfo = "lorvane_directory_discovery";
// The info of the watcher's report that a watched folder's watch ended because the folder itself went
// (deleted, moved away, unmounted): kind Other, the folder's path as it was watched.
inline constexpr std::string_view kWatchEndedInfo = "lorvane_watch_ended";
// The info of the watcher's report that a folder whose watch ended is there again and watched, with all it
// holds, as before: kind Create(Any), the folder's path as it was watched.
inline constexpr std::string_view kWatchResumedInfo = "lorvane_watch_resumed";

// One change: its kind, the paths it concerns (one for every event of the system's watcher, none for the
// overflow report) and an optional attribute text (kQueueOverflowInfo from the watcher, otherwise set only
// by events made up by the program itself).
struct WatchEvent {
  WatchKind kind;
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> info;

  bool operator==(const WatchEvent&) const = default;
};

// ---- The watcher
// ----------------------------------------------------------------------------------------------

// Receives the watcher's events on the watcher's own thread, one call at a time, in the order the changes
// happened. The watcher's own failures (a folder that appeared and could not be watched) never reach it.
// It should hand the event on and return: while it runs, no further change is read.
using WatchSink = std::function<void(WatchEvent)>;

enum class RecursiveMode { kRecursive, kNonRecursive };

// The changes the watcher reports, paths relative to the watched folder:
// - an entry added: Create(Any); a folder that appears (made or moved in) is watched first and reported
//   once, for itself; what it already holds is not reported entry by entry;
// - an entry removed: Remove(Any);
// - a file written and closed, or its times or permissions changed: Modify(Any);
// - a rename inside the watched folders: Modify(Name(From)) with the old path, then Modify(Name(To)) with
//   the new one; moved out: Remove(Any); moved in: Create(Any);
// - changes missed because the system's queue overflowed: first Other with no path and the info
//   kQueueOverflowInfo, then, once every watched folder was walked again for directories that appeared
//   unseen, Modify(Any) for every watched folder by the path it was watched with;
// - the reader stopped by an unexpected failure: Other with the info kReaderFailureInfo and the failure's
//   text as its path; once the reader has started again, the same reports as for an overflow;
// - a watched folder that is itself deleted, moved or unmounted: Other with the info kWatchEndedInfo and the
//   folder's path, after the reports of what it held. A deleted or moved folder is then looked for at its
//   path: the nearest folder above it that exists is watched for entries appearing, and once the folder,
//   or a link to a folder, is there again it is watched as before and reported as Create(Any) with the
//   info kWatchResumedInfo (what it already holds is not reported entry by entry). An unmounted folder is not
//   looked for: the empty folder a mount leaves behind is not the one that was watched.
// Thread-safe; never destroyed from inside its sink.
class FsWatcher {
 public:
  virtual ~FsWatcher() = default;

  // Starts watching the folder `path` (and, recursively, every folder below it). Watching a folder that is
  // already watched the same way changes nothing; one whose watch ended and that is looked for is watched
  // anew. Fails when the folder cannot be watched; a failure leaves nothing of the attempt behind.
  virtual Status watch(const std::filesystem::path& path, RecursiveMode mode) = 0;

  // Stops the watch made for `path`, found by its folder key (trailing separators and ASCII letter case do
  // not matter), also while its folder is looked for. Folders that another watch covers are still reported.
  virtual Status unwatch(const std::filesystem::path& path) = 0;

  // Whether the watch made for `path` (found as unwatch finds it) stands now: false once it has ended, also
  // while its folder is looked for.
  virtual bool watching(const std::filesystem::path& path) = 0;

  // Ends the watch made for `path` (found as unwatch finds it) as if its folder had gone, and looks for its
  // folder again with the directory at its path now passed over: only another folder, or a link to
  // another, at its path is watched again (and reported with kWatchResumedInfo, as a folder that came back).
  // For a folder that must not be followed where it leads now. True when another folder was there already
  // and is watched: the caller decides about it anew; false when the folder is looked for. An error when it
  // can be looked for no more (no watch left to place): the watch made for it is gone then.
  virtual Result<bool> pass_over(const std::filesystem::path& path) = 0;
};

// The system's watcher (inotify on Linux), delivering to `sink`; an error when it cannot be started.
Result<std::unique_ptr<FsWatcher>> create_fs_watcher(WatchSink sink);

}  // namespace lorvane::platform
