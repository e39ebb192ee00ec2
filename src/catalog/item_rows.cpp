// Directory ids of a batch of records and the binding of an items row.
#include "catalog/item_rows.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "catalog/database.h"
#include "catalog/directories.h"

namespace lorvane::catalog {

// Prepares scanned or watched records for the items insert. The first function resolves a
// directory id for each record, and its result runs parallel to the batch, so the id at a record's
// index is the one to pass to bind_item_values with that record. For directories A, A, B, A it
// calls ensure_directory_id twice: the second A copies the last id and the last A is found in the
// map.
Result<std::vector<std::int64_t>> record_directory_ids(Database& db, Connection& conn,
                                                       const std::vector<MediaItem>& records) {
  std::vector<std::int64_t> ids;
  ids.reserve(records.size());
  std::unordered_map<std::string_view, std::int64_t> seen;  // views into the records, which outlive it
  const std::string* previous = nullptr;
  for (const MediaItem& record : records) {
    if (previous != nullptr && *previous == record.directory) {
      // `previous` is set only on a path that then adds an id or returns, so back() always has an
      // element here.
      ids.push_back(ids.back());
      continue;
    }
    previous = &record.directory;
    if (auto known = seen.find(record.directory); known != seen.end()) {
      ids.push_back(known->second);
      continue;
    }
    Result<std::int64_t> id = ensure_directory_id(db, conn, record.directory);
    if (!id) return std::move(id).take_error();
    seen.emplace(record.directory, *id);
    ids.push_back(*id);
  }
  return ids;
}

Status bind_item_values(Statement& insert, const MediaItem& record, std::int64_t directory_id) {
  std::optional<std::string_view> cover_type;
  if (record.archive_cover_type) cover_type = media_type_name(*record.archive_cover_type);
  // The argument order is the parameter order ?1 to ?16 of LORVANE_ITEMS_INSERT; both must change
  // together.
  return insert.bind_all(record.id, directory_id, record.file_name, record.extension,
                         media_type_name(record.media_type), record.file_size, record.created_at,
                         record.modified_at, record.width, record.height, record.duration_seconds,
                         static_cast<int>(record.has_metadata), record.is_favorite,
                         static_cast<int>(record.rating), cover_type, record.item_count);
}

}  // namespace lorvane::catalog
