// list_directory_file_stamps and list_directory_file_paths.
#include "catalog/directory_files.h"

#include "catalog/database.h"
#include "common/path_keys.h"

namespace lorvane::catalog {
namespace {

// Lists the files of a directory tree, either as stamps or as joined paths. Both queries share
// this condition, and each_row runs them, handing rows to a callback that fills the result. With
// key "D:/pics" and prefix "D:/pics/", "d:/Pics/raw" matches because its first 8 characters
// lower-case to the prefix, while "D:/pics2" does not. Comparing with substr instead of LIKE keeps
// "%" and "_" in folder names literal.
#define LORVANE_IN_DIRECTORY_TREE                                                              \
  " FROM items i JOIN directories d ON d.id=i.directory_id WHERE d.path=?1 COLLATE NOCASE OR " \
  "substr(lower(d.path),1,length(?2))=lower(?2)"

constexpr std::string_view kStampsSql =
    "SELECT d.path, i.file_name, i.modified_at, i.file_size" LORVANE_IN_DIRECTORY_TREE;
constexpr std::string_view kPathsSql = "SELECT d.path, i.file_name" LORVANE_IN_DIRECTORY_TREE;

#undef LORVANE_IN_DIRECTORY_TREE

// Runs the cached statement over the tree and hands each row to `read`, which answers false after storing
// the row's error.
template <typename Read>
Status each_row(Database& db, std::string_view sql, std::string_view key, std::string_view prefix,
                Read&& read) {
  // The connection stays locked until the last row is handled, so `read` runs under the lock and
  // must not take it again.
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare_cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(key, prefix); !bound) return bound;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return {};
    if (Status taken = read(*stmt); !taken) return taken;
  }
}

// Writes `out` only when the column could be read; on failure it keeps its former value.
template <typename T>
Status take(const Statement& row, int col, T& out) {
  Result<T> value = row.get<T>(col);
  if (!value) return std::move(value).take_error();
  out = std::move(value).value();
  return {};
}

}  // namespace

Result<std::vector<DirectoryFileStamp>> list_directory_file_stamps(Database& db,
                                                                   std::string_view directory_key,
                                                                   std::string_view directory_prefix) {
  std::vector<DirectoryFileStamp> stamps;
  Status read = each_row(db, kStampsSql, directory_key, directory_prefix, [&stamps](const Statement& row) {
    DirectoryFileStamp stamp;
    Status taken = take(row, 0, stamp.directory);
    // Each later column is read only while `taken` is still good, so the first error is the one
    // returned and a partly filled stamp is not added.
    if (taken) taken = take(row, 1, stamp.file_name);
    if (taken) taken = take(row, 2, stamp.modified_at);
    if (taken) taken = take(row, 3, stamp.file_size);
    if (taken) stamps.push_back(std::move(stamp));
    return taken;
  });
  // Stamps gathered before a failure are dropped; the caller gets the whole list or an error.
  if (!read) return std::move(read).take_error();
  return stamps;
}

Result<std::vector<std::string>> list_directory_file_paths(Database& db, std::string_view directory_key,
                                                           std::string_view directory_prefix) {
  std::vector<std::string> paths;
  Status read = each_row(db, kPathsSql, directory_key, directory_prefix, [&paths](const Statement& row) {
    Result<std::string_view> directory = row.get<std::string_view>(0);
    // The lambda's return type is deduced, so each return has to spell out Status.
    if (!directory) return Status(std::move(directory).take_error());
    Result<std::string_view> name = row.get<std::string_view>(1);
    if (!name) return Status(std::move(name).take_error());
    // The views own no text, so they are joined into an owned string before the next step moves
    // the statement off this row.
    paths.push_back(join_path(*directory, *name));
    return Status();
  });
  if (!read) return std::move(read).take_error();
  return paths;
}

}  // namespace lorvane::catalog
