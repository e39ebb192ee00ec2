// The process-wide parse-result cache and its generation rule.
#include "metadata/parse_cache.h"

#include <utility>

namespace lorvane::metadata {

std::optional<ParseCacheEntry> ParseCache::get(std::string_view item_id) {
  auto state = state_.lock();
  // The map is only looked at here, never created, so lookups before the first stored result
  // allocate nothing.
  if (!state->entries) return std::nullopt;
  const ParseCacheEntry* entry = state->entries->get(std::string(item_id));
  if (entry == nullptr) return std::nullopt;
  // Copied while the lock is still held: the pointer leads into the map, and another thread's put,
  // remove or clear could invalidate it as soon as the mutex is free.
  return *entry;
}

// Only a snapshot. A clearing may follow at once, which is why put compares the number again.
std::uint64_t ParseCache::generation() {
  return state_.lock()->generation;
}

bool ParseCache::put(std::string item_id, std::optional<AiMetadata> metadata, MediaDimensions dimensions,
                     std::uint64_t expected_generation) {
  auto state = state_.lock();
  // Compared and inserted under one hold of the mutex, so a clearing during the parse always wins.
  if (state->generation != expected_generation) return false;
  if (!state->entries) state->entries.emplace(kCapacity);
  state->entries->put(std::move(item_id), ParseCacheEntry{std::move(metadata), dimensions});
  return true;
}

void ParseCache::remove(std::string_view item_id) {
  auto state = state_.lock();
  // A parse of this item that is already under way can still store its result afterwards, because
  // its expected generation still matches.
  if (state->entries) state->entries->erase(std::string(item_id));
}

void ParseCache::clear() {
  auto state = state_.lock();
  // Raised even when no map exists yet, since a parse may be running. One that read generation 4
  // finds 5 here and its put is refused.
  ++state->generation;
  if (state->entries) state->entries->clear();
}

std::size_t ParseCache::size() {
  auto state = state_.lock();
  return state->entries ? state->entries->size() : 0;
}

ParseCache& parse_cache() {
  static ParseCache* cache = new ParseCache();  // never destroyed: worker threads may outlive static teardown
  return *cache;
}

std::optional<ParseCacheEntry> parse_cache_get(std::string_view item_id) {
  return parse_cache().get(item_id);
}

std::uint64_t parse_cache_generation() {
  return parse_cache().generation();
}

bool parse_cache_put(std::string item_id, std::optional<AiMetadata> metadata, MediaDimensions dimensions,
                     std::uint64_t expected_generation) {
  return parse_cache().put(std::move(item_id), std::move(metadata), dimensions, expected_generation);
}

void parse_cache_remove(std::string_view item_id) {
  parse_cache().remove(item_id);
}

void parse_cache_clear() {
  parse_cache().clear();
}

}  // namespace lorvane::metadata
