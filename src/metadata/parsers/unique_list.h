// A list that takes each key once, in the order keys first came: tags, prompt candidates, LoRAs.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lorvane::metadata {

// The key of a list of texts is the text itself.
struct TextKey {
  std::string_view operator()(const std::string& text) const { return text; }
};

// The keys taken so far are held by their index in the list, so the duplicate test copies nothing and a
// repeated key costs no allocation. A hostile file may bring a million items; a scan of the earlier ones
// per item would cost their square.
//
// Thread-safety: one list belongs to one parse. It cannot be moved: the set's hash and equality look the
// items up through the list.
template <typename Item, typename KeyOf>
class UniqueList {
 public:
  UniqueList() : taken_(16, Hash{this}, Equal{this}) {}
  UniqueList(const UniqueList&) = delete;
  UniqueList& operator=(const UniqueList&) = delete;

  // Appends make() unless an item with this key is there; make() must give an item whose key is `key`.
  // True when it was appended.
  template <typename Make>
  bool add(std::string_view key, Make&& make) {
    if (taken_.find(key) != taken_.end()) return false;
    items_.push_back(std::forward<Make>(make)());
    taken_.insert(static_cast<std::uint32_t>(items_.size() - 1));
    return true;
  }

  bool empty() const { return items_.empty(); }
  const std::vector<Item>& items() const { return items_; }
  // Hands the items over; the list is empty afterwards.
  std::vector<Item> take() {
    taken_.clear();
    return std::exchange(items_, {});
  }

  // Key comparisons made so far, which the hash set keeps to about one per item: a bound on the work that
  // tests can check.
  std::uint64_t key_comparisons() const { return comparisons_; }

 private:
  std::string_view key_at(std::uint32_t index) const { return KeyOf{}(items_[index]); }

  struct Hash {
    using is_transparent = void;
    const UniqueList* list;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    std::size_t operator()(std::uint32_t index) const { return (*this)(list->key_at(index)); }
  };
  struct Equal {
    using is_transparent = void;
    const UniqueList* list;
    std::string_view key(std::string_view k) const { return k; }
    std::string_view key(std::uint32_t index) const { return list->key_at(index); }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      ++list->comparisons_;
      return key(a) == key(b);
    }
  };

  std::vector<Item> items_;
  std::unordered_set<std::uint32_t, Hash, Equal> taken_;
  mutable std::uint64_t comparisons_ = 0;
};

}  // namespace lorvane::metadata
