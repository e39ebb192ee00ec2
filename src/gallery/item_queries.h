// Full catalog items for the page: the filtered list, the favourite switch, the per-extension counts, and the
// row reader of per-directory item counts. Items by id are the catalog's (catalog/item_queries.h), shared
// with the worker.
//
// Each store function takes the catalog connection lock for its whole run; a poisoned lock answers the
// poisoned-lock error. Item lists leave out rows whose columns cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "gallery/search_filter.h"
#include "records/media_item.h"

namespace lorvane::catalog {
class Database;
class Statement;
}  // namespace lorvane::catalog

namespace lorvane::gallery {

// The items the filter keeps, in its SQL order (names in byte order), cut by limit and offset exactly as
// given: limit 0 answers no items.
Result<std::vector<MediaItem>> query_media_items(catalog::Database& db, const SearchFilter& filter);

// Sets is_favorite of the id to 1 or 0; an id without a row is no error.
Status set_item_favorite(catalog::Database& db, const std::string& id, bool favorite);

// Items per stored extension, largest count first, each extension lower-cased; empty extensions left out.
// Spellings differing only in case stay separate pairs. A non-empty folder counts only that folder and the
// folders below it. A count over kHeapReleaseMinItems items or more hands the heap's freed memory back to the
// system afterwards (release_free_heap_after).
using ExtensionCount = std::pair<std::string, std::int64_t>;
Result<std::vector<ExtensionCount>> query_extension_counts(catalog::Database& db,
                                                           const std::optional<std::string>& folder);

// One row of a per-directory item count query: the directory path (column 0, text) and its count
// (column 1, an integer of at least 0).
struct FolderCount {
  std::string path;
  std::int64_t count = 0;
};

// The next row of a prepared and bound count query that has that shape (rows that do not are skipped),
// nothing at the end, or the statement's error.
Result<std::optional<FolderCount>> folder_count_rows(catalog::Statement& rows);

}  // namespace lorvane::gallery
