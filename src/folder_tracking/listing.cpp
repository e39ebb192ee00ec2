// list_subfolders over the catalog's directory counts and one listing of the parent.
#include "folder_tracking/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "catalog/folder_listing.h"
#include "common/path_keys.h"
#include "platform/file_stat.h"

namespace lorvane::folder_tracking {
namespace {

// Builds the folder lists out of two sources: directory item counts from the catalog and a listing
// of the parent on disk. Without a parent the catalog's rows are passed on as they come. With one,
// list_subfolders reads the directory, drops links, files and unusable names, and sums the counts
// at and below each remaining child. The counts are loaded once, at the first child that needs
// them, and compared by normalized key, while the answer carries the joined paths.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// lstat looks at the entry itself, so a link to a directory is refused; an entry that cannot be
// read counts as no directory.
bool is_plain_directory(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The catalog's directories by path key with their item counts, read once for all of a parent's children:
// a count per child would walk the whole catalog once for each of them.
using KeyedCounts = std::vector<std::pair<std::string, std::uint64_t>>;

// A failed query gives an empty list, which makes each child's count 0 instead of failing the
// whole listing.
KeyedCounts keyed_directory_counts(catalog::Database& db) {
  KeyedCounts keyed;
  auto rows = catalog::count_items_per_directory(db, std::nullopt);
  if (!rows) return keyed;
  keyed.reserve(rows->size());
  for (auto& [path, count] : *rows) keyed.emplace_back(normalize_path_key(path), count);
  return keyed;
}

std::uint64_t items_at_and_below(const KeyedCounts& counts, const std::string& folder) {
  const std::string prefix = normalize_path_key(folder);
  std::uint64_t total = 0;
  // With 2 items in /p/a and 3 in /p/a/b, the folder /p/a gets 5.
  for (const auto& [key, count] : counts) {
    if (key_equal_or_inside(key, prefix)) total += count;
  }
  return total;
}

}  // namespace

std::shared_ptr<UnreadableLog> new_subfolder_names_log(const commands::AppHandle& app) {
  return std::make_shared<UnreadableLog>(shell::error_log_sink(app), "subfolders",
                                         UnreadableLog::LeftOut::kPassedOver);
}

Result<std::vector<FolderCount>> list_subfolders(catalog::Database& db,
                                                 const std::optional<std::string>& parent,
                                                 const UnreadableEntry& unusable) {
  if (!parent) return catalog::count_items_per_directory(db, std::nullopt);
  std::vector<FolderCount> children;
  std::optional<platform::FileStat> stat = platform::stat_path(*parent);
  if (!stat || !stat->is_directory) return children;
  std::unique_ptr<DIR, DirCloser> dir(opendir(parent->c_str()));
  if (!dir) return children;
  std::optional<KeyedCounts> counts;
  while (dirent* found = readdir(dir.get())) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join_path(*parent, name);
    if (!is_plain_directory(path)) continue;
    // Tested after the directory check, so that only subdirectories, not files or links, are told
    // to `unusable`.
    if (!is_usable_name(name)) {
      if (unusable) unusable(path, std::string(shell::kUnusableNameReason));
      continue;
    }
    if (!counts) counts = keyed_directory_counts(db);
    // Taken before the next line moves `path` away.
    const std::uint64_t count = items_at_and_below(*counts, path);
    children.emplace_back(std::move(path), count);
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const FolderCount& a, const FolderCount& b) { return a.first < b.first; });
  return children;
}

}  // namespace lorvane::folder_tracking
