// The item path cache: created empty at its first insertion, never destroyed.
#include "gallery/item_paths.h"

#include "common/lru.h"
#include "common/sync.h"
#include "gallery/media_asset.h"

namespace lorvane::gallery {
namespace {

// The map exists from the first insertion on; before that every lookup misses and evictions and clearings
// have nothing to do.
using PathCache = std::optional<LruMap<std::string, std::string>>;

Mutex<PathCache>& cache() {
  static Mutex<PathCache>* instance = new Mutex<PathCache>();
  return *instance;
}

class ProcessPathCache final : public MediaPathCache {
 public:
  std::optional<std::string> get(std::string_view id) override { return item_path_cache_get(id); }
  void put(std::string id, std::string path) override { item_path_cache_put(std::move(id), std::move(path)); }
};

}  // namespace

std::optional<std::string> item_path_cache_get(std::string_view id) {
  auto held = cache().lock();
  if (!*held) return std::nullopt;
  const std::string* path = (*held)->get(std::string(id));
  if (path == nullptr) return std::nullopt;
  return *path;
}

void item_path_cache_put(std::string id, std::string path) {
  auto held = cache().lock();
  if (!*held) held->emplace(kItemPathCacheCapacity);
  (*held)->put(std::move(id), std::move(path));
}

void evict_asset_path(std::string_view id) {
  auto held = cache().lock();
  if (*held) (*held)->erase(std::string(id));
}

void item_path_cache_clear() {
  auto held = cache().lock();
  if (*held) (*held)->clear();
}

std::size_t item_path_cache_size() {
  auto held = cache().lock();
  return *held ? (*held)->size() : 0;
}

MediaPathCache& item_path_cache() {
  static ProcessPathCache* instance = new ProcessPathCache;
  return *instance;
}

}  // namespace lorvane::gallery
