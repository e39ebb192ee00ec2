// The directory change job: the walk of an existing directory against the catalog's snapshot, and the
// removals of a vanished one.
#include "analysis/directory_change_job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/job_execution.h"
#include "analysis/recovery_messages.h"
#include "catalog/directory_files.h"
#include "common/files.h"
#include "common/path_keys.h"
#include "common/text.h"
#include "folders/file_stamp.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "platform/fs_watch.h"

namespace lorvane::analysis {
namespace {

using folders::FileStamp;

struct CatalogStamp {
  std::int64_t modified_at = 0;
  std::int64_t file_size = 0;
};

// Full path as the catalog stores it to its stamp; a later row of the same path wins.
using CatalogSnapshot = std::unordered_map<std::string, CatalogStamp>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

Error walk_error(const std::string& path, int error_number) {
  return make_error(path + ": " + files::os_error_text(error_number));
}

enum class EntryType { kDirectory, kLink, kFile, kOther, kUnreadable };

EntryType entry_type(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kLink;
    case DT_REG:
      return EntryType::kFile;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::kOther;
  }
  struct stat status {};
  if (fstatat(dir_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kUnreadable;
  if (S_ISDIR(status.st_mode)) return EntryType::kDirectory;
  if (S_ISLNK(status.st_mode)) return EntryType::kLink;
  if (S_ISREG(status.st_mode)) return EntryType::kFile;
  return EntryType::kOther;
}

bool known_to_catalog(const CatalogSnapshot& snapshot, const std::string& path,
                      const std::optional<FileStamp>& stamp) {
  if (!stamp) return false;
  auto found = snapshot.find(path);
  return found != snapshot.end() &&
         found->second.modified_at == folders::unix_seconds_of_ticks(stamp->modified_ticks) &&
         found->second.file_size == static_cast<std::int64_t>(stamp->size);
}

class DirectoryWalk {
 public:
  DirectoryWalk(DirectoryChanged& job, CatalogSnapshot snapshot, bool in_temporary)
      : job_(job), snapshot_(std::move(snapshot)), in_temporary_(in_temporary) {}

  // Walks the job's directory, itself first, in the order the file system lists each folder.
  Status run() {
    // A skipped name yields nothing, the walked directory's own included.
    if (skipped(file_name(job_.path))) return {};
    std::vector<std::string> pending{job_.path};
    while (!pending.empty()) {
      std::string directory = std::move(pending.back());
      pending.pop_back();
      Result<bool> walked = walk_one(directory, pending);
      if (!walked) return std::move(walked).take_error();
      if (!*walked) return {};
    }
    complete_ = true;
    return {};
  }

  // Every folder below was listed to its end: what the walk did not meet is not there any more.
  bool complete() const { return complete_; }
  bool met(const std::string& path) const { return met_keys_.contains(normalize_path_key(path)); }
  // The catalogued paths the walk did not meet.
  std::vector<std::string> unmet_catalogued() const {
    std::vector<std::string> paths;
    for (const auto& [path, stamp] : snapshot_) {
      if (!met(path)) paths.push_back(path);
    }
    return paths;
  }

 private:
  static bool skipped(std::string_view name) {
    return is_usable_name(name) && folders::is_skipped_dir_name(name);
  }

  // False when a folder stopped being watched, which ends the walk.
  bool still_watched(const std::string& path) {
    const folders::Membership now = folders::watched_membership(*job_.folder_sets, path);
    return now.in_persistent || now.in_temporary;
  }

  // Lists one folder, queueing its subfolders; false when the walk is to end without error.
  Result<bool> walk_one(const std::string& directory, std::vector<std::string>& pending) {
    DirPtr dir(opendir(directory.c_str()));
    if (!dir) return walk_error(directory, errno);
    const int dir_fd = dirfd(dir.get());
    std::string path;
    for (;;) {
      errno = 0;
      const dirent* found = readdir(dir.get());
      if (found == nullptr) {
        if (errno != 0) return walk_error(directory, errno);
        return true;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      const EntryType type = entry_type(dir_fd, *found);
      if (type == EntryType::kDirectory && folders::is_skipped_dir_name(name)) continue;
      path = join_path(directory, name);
      if (!still_watched(path)) return false;
      // An entry whose status cannot be read goes on as a file: the file change job drops or retries it.
      const bool media_file = (type == EntryType::kFile || type == EntryType::kUnreadable) &&
                              folders::has_accepted_extension(name);
      if (!is_usable_name(name)) {
        // Neither walked into nor compared: the event thread tells it, once for the watcher's run.
        if (type == EntryType::kDirectory || media_file) {
          if (Status sent = send_discovery(path); !sent) return std::move(sent).take_error();
        }
        continue;
      }
      if (type == EntryType::kDirectory) {
        pending.push_back(path);
        continue;
      }
      if (!media_file) continue;
      met_keys_.insert(normalize_path_key(path));
      if (Status reported = report_if_unknown(path); !reported) return std::move(reported).take_error();
    }
  }

  Status report_if_unknown(const std::string& path) {
    const std::optional<FileStamp> stamp = folders::read_file_stamp(path);
    if (in_temporary_ && folders::temp_folder_registry().temp_item_unchanged(path, stamp)) return {};
    if (known_to_catalog(snapshot_, path, stamp)) return {};
    return send_discovery(path);
  }

  Status send_discovery(const std::string& path) {
    platform::WatchEvent event{platform::WatchKind::create(platform::EntryKind::kFile),
                               {path},
                               std::string(platform::kDirectoryDiscoveryInfo)};
    if (!job_.event_sender.send(std::move(event))) return closed_channel_error();
    return {};
  }

  DirectoryChanged& job_;
  const CatalogSnapshot snapshot_;
  const bool in_temporary_;
  // By normalize_path_key, as a catalog row of a folder spelled in another letter case still names the file.
  std::unordered_set<std::string> met_keys_;
  bool complete_ = false;
};

// Removed messages for the candidates still watched whose file is gone; each candidate once.
Status report_gone(const DirectoryChanged& job, std::vector<std::string> candidates) {
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (std::string& candidate : candidates) {
    const folders::Membership now = folders::watched_membership(*job.folder_sets, candidate);
    if (!now.in_persistent && !now.in_temporary) continue;
    // A row of a folder whose name differs only in letter case may name a file that is still there.
    if (!folders::catalogued_file_gone(folders::path_kind(candidate))) continue;
    Status sent =
        send_to_recovery(job.recovery, folders::RemovedMessage{std::move(candidate), now.in_persistent});
    if (!sent) return sent;
  }
  return {};
}

// The catalogued and previewed paths below the job's directory.
Result<std::vector<std::string>> known_paths_below(const DirectoryChanged& job,
                                                   const folders::Membership& membership) {
  std::vector<std::string> candidates;
  if (membership.in_persistent) {
    Result<std::vector<std::string>> paths = catalog::list_directory_file_paths(
        *job.store, directory_key(job.path), folder_subtree_prefix(job.path));
    if (!paths) return std::move(paths).take_error();
    candidates = std::move(paths).value();
  }
  if (membership.in_temporary) {
    std::vector<std::string> temporary = folders::temp_folder_registry().list_temp_folder_items(job.path);
    candidates.insert(candidates.end(), std::make_move_iterator(temporary.begin()),
                      std::make_move_iterator(temporary.end()));
  }
  return candidates;
}

// What the job's path is. A watched folder that is itself a link to a directory is walked through it, as
// its scan follows it; a link below a watched folder is not.
folders::PathKind walked_kind(const DirectoryChanged& job) {
  const folders::PathKind kind = folders::path_kind(job.path);
  if (kind != folders::PathKind::kLink) return kind;
  struct stat status {};
  if (stat(job.path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return kind;
  const std::string key = folder_set_key(job.path);
  for (auto snapshot : {folders::snapshot_persistent_folders, folders::snapshot_temporary_folders}) {
    const std::vector<std::string> keys = snapshot(*job.folder_sets);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return folders::PathKind::kDirectory;
  }
  return kind;
}

Status report_existing(DirectoryChanged& job, const folders::Membership& membership) {
  CatalogSnapshot snapshot;
  if (membership.in_persistent) {
    Result<std::vector<catalog::DirectoryFileStamp>> rows = catalog::list_directory_file_stamps(
        *job.store, directory_key(job.path), folder_subtree_prefix(job.path));
    if (!rows) return std::move(rows).take_error();
    snapshot.reserve(rows->size());
    for (catalog::DirectoryFileStamp& row : *rows) {
      snapshot.insert_or_assign(join_path(row.directory, row.file_name),
                                CatalogStamp{row.modified_at, row.file_size});
    }
  }
  // The catalog read took time: the directory may have gone or been replaced by a link meanwhile.
  if (walked_kind(job) != folders::PathKind::kDirectory) return {};
  DirectoryWalk walk(job, std::move(snapshot), membership.in_temporary);
  if (Status walked = walk.run(); !walked || !walk.complete()) return walked;
  // What left the directory is reported too: a folder moved away below it may have had its own job merged
  // into this one (a queued job for a parent covers its children), or its events may have been lost.
  std::vector<std::string> unmet = walk.unmet_catalogued();
  if (membership.in_temporary) {
    for (std::string& path : folders::temp_folder_registry().list_temp_folder_items(job.path)) {
      if (!walk.met(path)) unmet.push_back(std::move(path));
    }
  }
  return report_gone(job, std::move(unmet));
}

Status report_vanished(const DirectoryChanged& job, const folders::Membership& membership) {
  Result<std::vector<std::string>> known = known_paths_below(job, membership);
  if (!known) return std::move(known).take_error();
  return report_gone(job, std::move(known).value());
}

}  // namespace

Status run_directory_changed(DirectoryChanged& job) {
  const folders::Membership membership = folders::watched_membership(*job.folder_sets, job.path);
  if (!membership.in_persistent && !membership.in_temporary) return {};
  switch (walked_kind(job)) {
    case folders::PathKind::kDirectory:
      return report_existing(job, membership);
    case folders::PathKind::kMissing:
      return report_vanished(job, membership);
    default:
      // A file or a link where the directory was, or a status that cannot be read: nothing to tell.
      return {};
  }
}

}  // namespace lorvane::analysis
