// ItemPathCache: the process-wide map from item id to file path from which the lor-asset scheme serves
// item files, with the evictions and the clearing that keep it from serving a deleted or moved item.
//
// Thread-safety: one mutex, held only for the one operation and never while the catalog or the temporary
// registry is asked. A poisoned mutex is used as it is (the map is never left half changed), so no
// operation reports an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::gallery {

class MediaPathCache;

inline constexpr std::size_t kItemPathCacheCapacity = 4096;

// The path cached for the id (compared byte for byte), made the most recently used; nothing on a miss.
std::optional<std::string> item_path_cache_get(std::string_view id);

// Caches or replaces the id's path as the most recently used; when full, the least recently used entry
// goes first. Only paths the catalog gave belong here.
void item_path_cache_put(std::string id, std::string path);

// Forgets the id's path, if cached.
void evict_asset_path(std::string_view id);

// Forgets every path; the cache stays.
void item_path_cache_clear();

// Entries held now (0 before the first insertion).
std::size_t item_path_cache_size();

// The same cache as the lor-asset handler's path cache (gallery/media_asset.h).
MediaPathCache& item_path_cache();

}  // namespace lorvane::gallery
