// The reading history store: archive_reading_history rows by history key (an archive path, "path|folder"
// for one folder inside it, or a picture list's own key), the view state of an archive's entry list,
// the comic spread offsets, and the link of each row to its archive record.
//
// Every operation resolves its key through the archive aliases first, so a row written under an old path
// of a moved archive lands under its current path, and holds the connection lock from that resolution to
// its end. There is no enclosing transaction: a failure of the link steps leaves the main write in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/reading_history.h"

namespace lorvane::catalog {

class Database;

// The row of the key, or none.
Result<std::optional<ReadingHistory>> load_reading_history(Database& db, std::string_view key);

// Every row, most recently read first. A row that cannot be read (offsets that are no valid
// ComicSpreadOffset, a column of the wrong kind) is left out with one line on the error output, so that
// one damaged row does not hide every other book's history.
Result<std::vector<ReadingHistory>> list_reading_history(Database& db);

// Writes the reading position and direction; every optional field that is absent keeps its stored value.
Status upsert_reading_history(Database& db, const ReadingHistory& history);

// Writes the entry list's view state; an absent value clears the stored one. Position, direction and
// offsets stay as stored (a new row takes the defaults).
Status upsert_archive_view_state(Database& db, std::string_view key,
                                 const std::optional<std::string>& last_subfolder,
                                 const std::optional<std::string>& sort_by,
                                 const std::optional<std::vector<std::string>>& filter_extensions,
                                 const std::optional<std::uint32_t>& max_dimension);

// Writes only the offsets (a new row takes every other default); last_read_at stays as it was.
Status save_spread_offset(Database& db, std::string_view key, const ComicSpreadOffset& offset);

// The key's row and the rows of all its folders ("key|…"); "key2" and "keyb" stay.
Status delete_reading_history_rows(Database& db, std::string_view key);

Status delete_all_reading_history(Database& db);

}  // namespace lorvane::catalog
