// ParseCache: the process-wide cache of parse results (generation metadata and pixel size by item id) with
// the generation counter that makes results computed before a clearing count as stale.
//
// Thread-safety: every operation takes the cache's one mutex for its whole body and nothing else; a mutex
// left poisoned is used as it is. Callers follow the stale-result rule: read the generation before reading
// the file, then put with it; a refused put means the result must not be stored anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/lru.h"
#include "common/sync.h"
#include "metadata/probe.h"
#include "records/ai_metadata.h"

namespace lorvane::metadata {

struct ParseCacheEntry {
  std::optional<AiMetadata> metadata;  // absent when the file had none
  MediaDimensions dimensions;
};

class ParseCache {
 public:
  static constexpr std::size_t kCapacity = 10000;

  ParseCache() = default;
  ParseCache(const ParseCache&) = delete;
  ParseCache& operator=(const ParseCache&) = delete;

  // A deep copy of the entry, made the most recently used; nothing on a miss.
  std::optional<ParseCacheEntry> get(std::string_view item_id);
  std::uint64_t generation();
  // Stores the entry when the generation is still `expected_generation`, evicting the least recently used
  // entry of a full cache; false (and the value dropped) when a clearing came in between.
  bool put(std::string item_id, std::optional<AiMetadata> metadata, MediaDimensions dimensions,
           std::uint64_t expected_generation);
  // Forgets the item's entry; the generation stays.
  void remove(std::string_view item_id);
  // Moves the generation on, then drops every entry.
  void clear();
  std::size_t size();

 private:
  struct State {
    // Created by the first successful put; until then every lookup misses.
    std::optional<LruMap<std::string, ParseCacheEntry>> entries;
    std::uint64_t generation = 0;
  };
  Mutex<State> state_;
};

// The one cache of the process and its operations.
ParseCache& parse_cache();
std::optional<ParseCacheEntry> parse_cache_get(std::string_view item_id);
std::uint64_t parse_cache_generation();
bool parse_cache_put(std::string item_id, std::optional<AiMetadata> metadata, MediaDimensions dimensions,
                     std::uint64_t expected_generation);
void parse_cache_remove(std::string_view item_id);
void parse_cache_clear();

}  // namespace lorvane::metadata
