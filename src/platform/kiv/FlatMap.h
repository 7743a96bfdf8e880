#pragma once
// Ascending key order in one array, for collections of bounded size that are walked and looked
// up far more often than changed: an entry costs its key and value and nothing else, and a walk
// reads consecutive memory. An insertion or removal moves the entries behind it.
//
// Walks keep the rules of OrderedMap: an iterator survives insertions and the removal of the
// entry it stands on, whose key it keeps, and goes on at the first key above that one. An
// iterator stands on a key, not on storage: after any insertion or removal it finds its place
// again by that key.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/kiv/Types.h"

namespace Kiv {

template <class K, class V>
class FlatMap {
  struct Entry {
    K key;
    V value;
  };

 public:
  class Iterator {
   public:
    Iterator() = default;
    K const& key() const { return key_; }
    /// The entry's value; a default value once the entry was removed.
    V& value() const {
      Entry* entry = current();
      return entry ? entry->value : removedValue();
    }
    std::pair<K const&, V&> operator*() const { return {key_, value()}; }
    Iterator& operator++() {
      FlatMap const* map = map_;
      size_t const next = map->edits_ == edits_ ? index_ + 1 : map->upperBound(key_);
      *this = Iterator(map, next);
      return *this;
    }
    bool atEnd() const { return map_ == nullptr; }
    bool operator==(Iterator const& other) const {
      return map_ == other.map_ && (map_ == nullptr || key_ == other.key_);
    }

   private:
    friend class FlatMap;
    Iterator(FlatMap const* map, size_t index) {
      if (index >= map->entries_.size()) return;
      map_ = map;
      index_ = index;
      edits_ = map->edits_;
      key_ = map->entries_[index].key;
    }
    /// The entry of the key, found again after the map changed; null once it is gone.
    Entry* current() const {
      auto& entries = const_cast<FlatMap*>(map_)->entries_;
      if (map_->edits_ != edits_) {
        size_t const at = map_->lowerBoundIndex(key_);
        if (at == entries.size() || !(entries[at].key == key_)) return nullptr;
        index_ = at;
        edits_ = map_->edits_;
      }
      return &entries[index_];
    }
    static V& removedValue() {
      static thread_local V removed{};
      removed = V{};
      return removed;
    }

    FlatMap const* map_ = nullptr;
    mutable size_t index_ = 0;
    mutable U64 edits_ = 0;  // the map's edit count for which index_ holds
    K key_{};
  };

  FlatMap() = default;
  FlatMap(FlatMap const&) = delete;
  FlatMap& operator=(FlatMap const&) = delete;
  ~FlatMap() { clear(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  V* find(K const& key) {
    size_t const at = lowerBoundIndex(key);
    return at < entries_.size() && entries_[at].key == key ? &entries_[at].value : nullptr;
  }
  V const* find(K const& key) const { return const_cast<FlatMap*>(this)->find(key); }
  bool contains(K const& key) const { return find(key) != nullptr; }
  std::pair<V*, bool> insert(K const& key, V value) {
    size_t const at = lowerBoundIndex(key);
    if (at < entries_.size() && entries_[at].key == key) {
      [[maybe_unused]] V const replaced = std::exchange(entries_[at].value, std::move(value));
      return {&entries_[at].value, false};
    }
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                    Entry{key, std::move(value)});
    ++edits_;
    return {&entries_[at].value, true};
  }
  std::optional<V> erase(K const& key) {
    size_t const at = lowerBoundIndex(key);
    if (at == entries_.size() || !(entries_[at].key == key)) return std::nullopt;
    // The value leaves the array before anything it owns is released.
    std::optional<V> removed(std::move(entries_[at].value));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    ++edits_;
    return removed;
  }
  void clear() {
    // The values are released once the map is empty, so that their teardown may use it.
    std::vector<Entry> released;
    released.swap(entries_);
    ++edits_;
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(); }
  Iterator lowerBound(K const& key) const { return Iterator(this, lowerBoundIndex(key)); }
  Iterator iteratorAt(K const& key) const {
    size_t const at = lowerBoundIndex(key);
    return at < entries_.size() && entries_[at].key == key ? Iterator(this, at) : Iterator();
  }

 private:
  size_t lowerBoundIndex(K const& key) const {
    auto const at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](Entry const& e, K const& k) { return e.key < k; });
    return static_cast<size_t>(at - entries_.begin());
  }
  size_t upperBound(K const& key) const {
    auto const at = std::upper_bound(entries_.begin(), entries_.end(), key,
                                     [](K const& k, Entry const& e) { return k < e.key; });
    return static_cast<size_t>(at - entries_.begin());
  }

  std::vector<Entry> entries_;
  U64 edits_ = 0;  // advanced by every insertion and removal
};

}  // namespace Kiv
