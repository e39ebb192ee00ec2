// The watcher writer: a batch of records describing files as they are now (created or modified on disk),
// possibly with their parsed metadata, written in one transaction.
#pragma once

#include <vector>

#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::catalog {

class Database;

// Unlike the scan writer it trusts each record: a catalogued row (matched by directory and file name)
// takes the record's extension, media type, size, modification time, sizes, duration, level, cover type
// and item count, keeping only its id, creation time, favourite flag and rating. A record with metadata
// gets its metadata, metadata_raw and (exactly one) full-text row written; one without metadata at level
// 2 or 3 has them removed; one below level 2 leaves them until the analysis stores its result.
//
// A record whose id is already catalogued under another spelling (a name or directory differing only in
// letter case) is passed over with its metadata: the file seen first keeps the row and its metadata.
//
// Takes the connection lock for the whole call (a poisoned lock answers kPoisonedLockMessage); all or
// nothing. The caller keeps the ParseCache in step.
Status upsert_items_with_metadata(Database& db, const std::vector<MediaItem>& records);

}  // namespace lorvane::catalog
