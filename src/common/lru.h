// LruMap: a fixed-capacity map that forgets its least recently used entry when full. Not thread-safe: guard
// it with the owner's mutex.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace lorvane {

template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class LruMap {
 public:
  // A capacity of 0 is taken as 1: a cache that can hold nothing would only cost lookups.
  explicit LruMap(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    index_.reserve(capacity_);
  }

  LruMap(const LruMap&) = delete;
  LruMap& operator=(const LruMap&) = delete;
  LruMap(LruMap&&) = default;
  LruMap& operator=(LruMap&&) = default;

  // The value for key, made the most recently used; nullptr when absent. The pointer stays valid until the
  // entry is evicted or erased.
  V* get(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  // The value for key without changing the recency order.
  const V* peek(const K& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }

  bool contains(const K& key) const { return index_.find(key) != index_.end(); }

  // Inserts or replaces; the entry becomes the most recently used. When full, the least recently used entry
  // is dropped first; its list node and index node are reused, so a full cache allocates no node per put
  // (a key copied into the reused index node may still grow that key's own storage).
  void put(K key, V value) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      found->second->second = std::move(value);
      order_.splice(order_.begin(), order_, found->second);
      return;
    }
    if (index_.size() >= capacity_) {
      auto oldest = std::prev(order_.end());
      auto node = index_.extract(oldest->first);
      oldest->first = std::move(key);
      oldest->second = std::move(value);
      order_.splice(order_.begin(), order_, oldest);
      node.key() = oldest->first;
      node.mapped() = oldest;
      index_.insert(std::move(node));
      return;
    }
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
  }

  bool erase(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    order_.erase(found->second);
    index_.erase(found);
    return true;
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  std::size_t capacity() const { return capacity_; }

  // Entries from most to least recently used.
  template <typename F>
  void for_each(F&& visit) const {
    for (const auto& [key, value] : order_) visit(key, value);
  }

 private:
  using Order = std::list<std::pair<K, V>>;
  std::size_t capacity_;
  Order order_;
  std::unordered_map<K, typename Order::iterator, Hash, Eq> index_;
};

}  // namespace lorvane
