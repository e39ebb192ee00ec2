// Sending catalog items back through the background analysis: re-queuing what has no generation metadata,
// and throwing away every analysis result of the catalog.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

// Every item below level 3, archives included, goes back to level 1 when it has both sizes and to level 0
// otherwise; answers how many rows were rewritten.
Result<std::uint64_t> requeue_unparsed_items(Database& db);

// Deletes every full-text row and every metadata row (their raw texts go with them) and sets every item to
// level 0 without sizes or duration, in one transaction: a failure part-way leaves the catalog as it was,
// never items at level 3 without their full-text rows. Favourites, ratings, files, directories and watched
// folders stay. Answers the number of items.
Result<std::uint64_t> reset_all_metadata(Database& db);

}  // namespace lorvane::catalog
