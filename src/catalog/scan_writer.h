// The scan writer: a batch of scan records (a chunk of a folder scan or quick rescan, or a promoted
// temporary folder) written into the catalog in one transaction.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::catalog {

class Database;

// Inserts new files and updates catalogued ones (matched by directory and file name). A catalogued file is
// changed when it is no archive and its size or modification time differs from the record's: it loses its
// metadata, raw blobs, full-text row, sizes and duration and goes back to level 0, and the database's
// changed-items listener hears its id after the commit. An unchanged file keeps its sizes, level and
// metadata. Either way the row keeps its id, creation time, favourite flag and rating, and takes the record's
// extension, media type, size, modification time, cover type and item count.
//
// A record whose id is already catalogued under another spelling (a name or directory differing only in
// letter case, which share one id) is passed over: the file seen first keeps the row, and the rest of the
// batch is written as usual.
//
// With `folder`, its watched_folders row is written in the same transaction (an already watched folder
// fails the call). Takes the connection lock for the whole call; a poisoned lock answers
// kPoisonedLockMessage. The batch is all or nothing; directory rows created for it stay even when it fails.
Status bulk_upsert_items(Database& db, const std::vector<MediaItem>& records,
                         std::optional<std::string_view> folder = std::nullopt);

}  // namespace lorvane::catalog
