// The directory walk over openat/readdir and the records built from it.
#include "folder_tracking/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "archive/covers.h"
#include "common/files.h"
#include "common/path_keys.h"
#include "common/text.h"
#include "folders/folder_sets.h"
#include "metadata/probe.h"
#include "platform/file_stat.h"

#if defined(LORVANE_HAVE_TBB)
#include <tbb/parallel_for.h>
#endif

namespace lorvane::folder_tracking {
namespace {

// Walks a directory tree with an explicit stack and turns the files it meets into catalog records.
// walk_media_files hands files to a callback; collect_scan_entries uses it to gather the non-empty
// ones, and build_scan_records turns a range of such entries into MediaItems, in parallel where
// TBB is built in. During the walk, status reads go through the open directory's descriptor, which
// DirPtr closes once that directory is done. The path checks at the end stand apart from the walk.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The flags decide about links: the walk passes AT_SYMLINK_NOFOLLOW with a directory descriptor,
// scan_entry_of passes 0 with AT_FDCWD. On failure errno tells the caller why.
std::optional<ScanEntry> entry_of(std::string path, int dir_fd, const char* name, int flags) {
  struct statx status {};
  if (statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
    return std::nullopt;
  }
  ScanEntry entry{std::move(path), status.stx_size, 0, 0};
  // Not every file system records a birth time; statx then leaves the bit out of stx_mask, and the
  // modification time stands in.
  const bool has_birth = (status.stx_mask & STATX_BTIME) != 0;
  const std::int64_t birth = has_birth ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
  // Order matters, since modified_at falls back on created_at. With no birth time and a
  // modification time of -5, created_at becomes now and modified_at takes the same value.
  entry.created_at = birth < 0 ? static_cast<std::int64_t>(std::time(nullptr)) : birth;
  entry.modified_at = status.stx_mtime.tv_sec < 0 ? entry.created_at : status.stx_mtime.tv_sec;
  return entry;
}

bool is_regular_file(int dir_fd, const char* name, unsigned char type) {
  // readdir usually gives the type for free; only DT_UNKNOWN, which some file systems report,
  // costs a status read. A link has a type of its own, so it fails this test.
  if (type != DT_UNKNOWN) return type == DT_REG;
  struct stat status {};
  return fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// A link to a directory is not a plain directory, so the walk does not enter it and cannot be led
// round in a loop.
bool is_plain_directory(int dir_fd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat status {};
  return fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// An entry with a media name that is no regular file: told unless it is a link to one.
void report_irregular(int dir_fd, const std::string& directory, const char* name,
                      const UnreadableEntry& report) {
  struct stat own {};
  if (fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
    report(join_path(directory, name), files::os_error_text(errno));
    return;
  }
  if (S_ISDIR(own.st_mode)) return;
  if (S_ISLNK(own.st_mode)) {
    struct stat target {};
    // Flags of 0 follow the link, so this fails for a missing target or a loop, and errno holds
    // the reason.
    if (fstatat(dir_fd, name, &target, 0) != 0) {
      report(join_path(directory, name),
             "Symbolic link that cannot be followed: " + files::os_error_text(errno));
    }
    return;
  }
  report(join_path(directory, name), shell::not_regular_file_reason(own.st_mode));
}

}  // namespace

bool walk_media_files(const std::string& folder, const WalkedFile& on_file, const WalkHooks& hooks) {
  std::string_view own_name = file_name(folder);
  if (own_name.empty()) own_name = folder;
  // A pruned start folder counts as a complete walk: nothing is opened, no file is handed on and
  // the answer is true.
  if (is_usable_name(own_name) && folders::is_skipped_dir_name(own_name)) return true;
  bool complete = true;
  // Folders still to visit, taken from the back. The stack lives on the heap, so deep trees use no
  // call depth, and just one directory is open at a time.
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    std::string directory = std::move(pending.back());
    pending.pop_back();
    DirPtr dir(hooks.open ? hooks.open(directory) : opendir(directory.c_str()));
    if (!dir) {
      if (hooks.unreadable) hooks.unreadable(directory, files::os_error_text(errno));
      complete = false;
      continue;
    }
    const int dir_fd = dirfd(dir.get());
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // must be cleared before each call, or a value left by an earlier status read would look
      // like a failure.
      errno = 0;
      dirent* found = readdir(dir.get());
      if (found == nullptr) {
        if (errno != 0) {
          if (hooks.unreadable) hooks.unreadable(directory, files::os_error_text(errno));
          complete = false;
        }
        // Leaves this directory only; entries already handed on stay, and the pending folders are
        // still walked.
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      if (is_plain_directory(dir_fd, found->d_name, found->d_type)) {
        // Tested before the usable-name check, so a skipped folder is passed over without being
        // reported.
        if (folders::is_skipped_dir_name(name)) continue;
        std::string path = join_path(directory, name);
        if (!is_usable_name(name)) {
          if (hooks.unusable) hooks.unusable(path, std::string(shell::kUnusableNameReason));
          continue;
        }
        pending.push_back(std::move(path));
        continue;
      }
      // The cheap name test comes first: other files cost no status read, and irregular entries
      // among them are not reported.
      if (!folders::has_accepted_extension(name)) continue;
      if (!is_regular_file(dir_fd, found->d_name, found->d_type)) {
        if (hooks.unreadable) report_irregular(dir_fd, directory, found->d_name, hooks.unreadable);
        continue;
      }
      std::string path = join_path(directory, name);
      if (!is_usable_name(name)) {
        if (hooks.unusable) hooks.unusable(path, std::string(shell::kUnusableNameReason));
        continue;
      }
      std::optional<ScanEntry> entry = entry_of(path, dir_fd, found->d_name, AT_SYMLINK_NOFOLLOW);
      if (!entry && hooks.unreadable) hooks.unreadable(path, files::os_error_text(errno));
      // A file whose status could not be read is still handed on, with an empty entry, so the
      // callback learns that it exists.
      on_file(std::move(path), std::move(entry));
    }
  }
  return complete;
}

std::optional<ScanEntry> scan_entry_of(const std::string& path) {
  return entry_of(path, AT_FDCWD, path.c_str(), 0);
}

// The walk's answer is dropped here, so a caller learns of unreadable folders only through the
// hooks.
std::vector<ScanEntry> collect_scan_entries(const std::string& folder, const WalkHooks& hooks) {
  std::vector<ScanEntry> entries;
  (void)walk_media_files(
      folder,
      [&entries](std::string, std::optional<ScanEntry> entry) {
        if (entry && entry->file_size > 0) entries.push_back(std::move(*entry));
      },
      hooks);
  return entries;
}

std::optional<MediaItem> build_scan_record(const ScanEntry& entry) {
  const MediaType type = media_type_from_extension(entry.path);
  if (type == MediaType::Other || entry.file_size == 0) return std::nullopt;
  const std::string_view name = file_name(entry.path);
  const std::string_view parent = parent_path(entry.path);
  if (name.empty() || parent.empty() || first_unusable_part(entry.path)) return std::nullopt;
  MediaItem item;
  item.path = entry.path;
  item.id = item_id_for_path(item.path);
  item.file_name = std::string(name);
  item.directory = std::string(parent);
  item.extension = std::string(extension_text(entry.path).value_or(""));
  item.media_type = type;
  item.file_size = entry.file_size;
  item.created_at = entry.created_at;
  item.modified_at = entry.modified_at;
  // Archives start out as already parsed, while other media start as kNotAnalysed.
  item.has_metadata = type == MediaType::Archive ? kParsedWithoutMetadata : kNotAnalysed;
  if (type == MediaType::Archive) archive::set_archive_record_fields(item, entry.path);
  return item;
}

std::vector<MediaItem> build_records_in_order(
    std::size_t begin, std::size_t end, const std::function<std::optional<MediaItem>(std::size_t)>& build) {
  // One slot per index, so parallel calls write to different elements and need no lock: for the
  // range 100 to 103, i = 101 fills slot 1. begin must not exceed end, or the subtraction wraps
  // round. build has to bear being called from several threads at once.
  std::vector<std::optional<MediaItem>> built(end - begin);
#if defined(LORVANE_HAVE_TBB)
  tbb::parallel_for(begin, end, [&](std::size_t i) { built[i - begin] = build(i); });
#else
  for (std::size_t i = begin; i < end; ++i) built[i - begin] = build(i);
#endif
  std::vector<MediaItem> records;
  records.reserve(built.size());
  // Closing the gaps afterwards, on one thread, keeps the order of i whichever call finished
  // first.
  for (std::optional<MediaItem>& record : built) {
    if (record) records.push_back(std::move(*record));
  }
  return records;
}

std::vector<MediaItem> build_scan_records(const std::vector<ScanEntry>& entries, std::size_t begin,
                                          std::size_t end) {
  return build_records_in_order(begin, end,
                                [&entries](std::size_t i) { return build_scan_record(entries[i]); });
}

bool is_listable_directory(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  // A status read does not show whether listing is permitted, so the directory is really opened,
  // and closed again on return.
  DirPtr dir(opendir(path.c_str()));
  return dir != nullptr;
}

bool is_existing_directory(const std::string& path) {
  std::optional<platform::FileStat> stat = platform::stat_path(path);
  return stat && stat->is_directory;
}

bool reported_not_found(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return false;
  // ENOTDIR means that a parent in the path is no directory, as when /a/b has become a file and
  // /a/b/c is asked for; the item is then gone as well.
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace lorvane::folder_tracking
