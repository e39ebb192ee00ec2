// The items row of a MediaItem as the scan and watcher writers write it: the directory ids of a batch, the
// insert's column list and the binding of its 16 values.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::catalog {

class Connection;
class Database;
class Statement;

// The insert of one items row with its 16 values; a writer appends its own conflict clauses.
#define LORVANE_ITEMS_INSERT                                                                              \
  "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "        \
  "modified_at, width, height, duration_seconds, has_metadata, is_favorite, rating, archive_cover_type, " \
  "item_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "

// The directory id of every record, in record order, from ensure_directory_id (the record's own
// directory_id is not read). Each distinct directory is resolved once, and a run of records from one
// directory costs no lookup at all. Rows created here stay even when the batch later fails.
Result<std::vector<std::int64_t>> record_directory_ids(Database& db, Connection& conn,
                                                       const std::vector<MediaItem>& records);

// Binds the record's 16 values, the directory id as parameter 2. Archive cover type and the optional sizes
// bind NULL when absent.
Status bind_item_values(Statement& insert, const MediaItem& record, std::int64_t directory_id);

}  // namespace lorvane::catalog
