#pragma once
// Ascending key order in arrays, for collections of bounded size that are walked and looked up
// far more often than changed: an entry costs its key and value and nothing else, and a walk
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
 public:
  class Iterator {
   public:
    Iterator() = default;
    K const& key() const { return key_; }
    /// The entry's value; a default value once the entry was removed.
    V& value() const {
      V* value = current();
      return value ? *value : removedValue();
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
      if (index >= map->keys_.size()) return;
      map_ = map;
      index_ = index;
      edits_ = map->edits_;
      key_ = map->keys_[index];
    }
    /// The value of the key, found again after the map changed; null once it is gone.
    V* current() const {
      if (map_->edits_ != edits_) {
        size_t const at = map_->indexOf(key_);
        if (at == absent) return nullptr;
        index_ = at;
        edits_ = map_->edits_;
      }
      return &const_cast<FlatMap*>(map_)->values_[index_];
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

  size_t size() const { return keys_.size() - front_; }
  bool empty() const { return size() == 0; }
  V* find(K const& key) {
    size_t const at = indexOf(key);
    return at == absent ? nullptr : &values_[at];
  }
  V const* find(K const& key) const { return const_cast<FlatMap*>(this)->find(key); }
  bool contains(K const& key) const { return indexOf(key) != absent; }
  /// Room for `count` entries in all, so that a map filled to a known size holds no more.
  void reserve(size_t count) {
    keys_.reserve(front_ + count);
    values_.reserve(front_ + count);
  }
  std::pair<V*, bool> insert(K const& key, V value) {
    size_t const at = lowerBoundIndex(key);
    if (at < keys_.size() && keys_[at] == key) {
      [[maybe_unused]] V const replaced = std::exchange(values_[at], std::move(value));
      return {&values_[at], false};
    }
    ++edits_;
    if (at == front_ && front_ > 0) {  // into the room that removals from the front left
      --front_;
      keys_[front_] = key;
      values_[front_] = std::move(value);
      return {&values_[front_], true};
    }
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), key);
    return {&values_[at], true};
  }
  std::optional<V> erase(K const& key) {
    size_t const at = indexOf(key);
    if (at == absent) return std::nullopt;
    // The value leaves the array before anything it owns is released.
    std::optional<V> removed(std::move(values_[at]));
    ++edits_;
    if (at == front_) {
      // A walk that removes as it goes (a delete-all) moves nothing: the front just advances.
      values_[at] = V{};
      if (++front_ == keys_.size()) {
        keys_.clear();
        values_.clear();
        front_ = 0;
      } else if (front_ >= 16 && 2 * front_ >= keys_.size()) {
        auto const removedFront = static_cast<std::ptrdiff_t>(front_);
        keys_.erase(keys_.begin(), keys_.begin() + removedFront);
        values_.erase(values_.begin(), values_.begin() + removedFront);
        front_ = 0;
      }
      return removed;
    }
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    return removed;
  }
  void clear() {
    // The values are released once the map is empty, so that their teardown may use it.
    std::vector<V> released;
    released.swap(values_);
    keys_.clear();
    keys_.shrink_to_fit();
    front_ = 0;
    ++edits_;
  }
  Iterator begin() const { return Iterator(this, front_); }
  Iterator end() const { return Iterator(); }
  Iterator lowerBound(K const& key) const { return Iterator(this, lowerBoundIndex(key)); }
  Iterator iteratorAt(K const& key) const {
    size_t const at = indexOf(key);
    return at == absent ? Iterator() : Iterator(this, at);
  }

 private:
  static constexpr size_t absent = ~size_t{0};
  size_t lowerBoundIndex(K const& key) const {
    auto const from = keys_.begin() + static_cast<std::ptrdiff_t>(front_);
    return static_cast<size_t>(std::lower_bound(from, keys_.end(), key) - keys_.begin());
  }
  size_t upperBound(K const& key) const {
    auto const from = keys_.begin() + static_cast<std::ptrdiff_t>(front_);
    return static_cast<size_t>(std::upper_bound(from, keys_.end(), key) - keys_.begin());
  }
  size_t indexOf(K const& key) const {
    size_t const at = lowerBoundIndex(key);
    return at < keys_.size() && keys_[at] == key ? at : absent;
  }

  // Keys and values in two arrays, so that a search reads only keys. The entries are those from
  // front_ on; positions are indexes into the arrays.
  std::vector<K> keys_;
  std::vector<V> values_;
  size_t front_ = 0;
  U64 edits_ = 0;  // advanced by every insertion and removal
};

}  // namespace Kiv
