#pragma once
// Keys in order in arrays, for collections of bounded size that are walked and looked up far
// more often than changed: an entry costs its key and value and nothing else, and a walk reads
// consecutive memory. An insertion or removal moves the entries behind it. The order is
// ascending by `Less`; FlatHashMap keeps HashMap's order instead.
//
// Walks keep the rules of OrderedMap: an iterator survives insertions and the removal of the
// entry it stands on, whose key it keeps, and goes on at the first key after that one. An
// iterator stands on a key, not on storage: after any insertion or removal it finds its place
// again by that key.
//
// values() hands out the values as they are, held: while a holder keeps them, the map copies
// them before it next inserts, replaces or removes one, so that the holder walks what it took
// whatever the map goes through meanwhile. A value changed in place, through find() or an
// iterator, is changed for the holders too.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/kiv/HashMap.h"
#include "platform/kiv/Types.h"

namespace Kiv {

template <class K, class V, class Less = std::less<K>>
class FlatMap {
  using Storage = std::vector<V>;

 public:
  /// The values from values(), in the map's order; they stay as they were taken.
  class Values {
   public:
    Values() = default;
    V const* begin() const { return begin_; }
    V const* end() const { return begin_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    V const& operator[](size_t at) const { return begin_[at]; }

   private:
    friend class FlatMap;
    // An array that is held is never changed in its length, so its bounds are kept at hand.
    Values(std::shared_ptr<Storage const> all, size_t front)
        : all_(std::move(all)), begin_(all_->data() + front), size_(all_->size() - front) {}
    std::shared_ptr<Storage const> all_;
    V const* begin_ = nullptr;
    size_t size_ = 0;
  };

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
      return &(*map_->values_)[index_];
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
  /// Advanced by every insertion, replacement and removal: what is compiled from the values can
  /// tell any change, also one that replaces a value under its key, without reading them.
  U64 edits() const { return edits_; }
  V* find(K const& key) {
    size_t const at = indexOf(key);
    return at == absent ? nullptr : &(*values_)[at];
  }
  V const* find(K const& key) const { return const_cast<FlatMap*>(this)->find(key); }
  bool contains(K const& key) const { return indexOf(key) != absent; }
  /// Room for `count` entries in all, so that a map filled to a known size holds no more.
  void reserve(size_t count) {
    keys_.reserve(front_ + count);
    owned().reserve(front_ + count);
  }
  std::pair<V*, bool> insert(K const& key, V value) {
    ++edits_;
    size_t const at = lowerBoundIndex(key);
    if (at < keys_.size() && keys_[at] == key) {
      Storage& values = owned();
      [[maybe_unused]] V const replaced = std::exchange(values[at], std::move(value));
      return {&values[at], false};
    }
    Storage& values = owned();
    if (at == front_ && front_ > 0) {  // into the room that removals from the front left
      --front_;
      keys_[front_] = key;
      values[front_] = std::move(value);
      return {&values[front_], true};
    }
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), key);
    return {&values[at], true};
  }
  std::optional<V> erase(K const& key) {
    size_t const at = indexOf(key);
    if (at == absent) return std::nullopt;
    Storage& values = owned();
    // The value leaves the array before anything it owns is released.
    std::optional<V> removed(std::move(values[at]));
    ++edits_;
    if (at == front_) {
      // A walk that removes as it goes (a delete-all) moves nothing: the front just advances.
      values[at] = V{};
      if (++front_ == keys_.size()) {
        keys_.clear();
        values.clear();
        front_ = 0;
      } else if (front_ >= 16 && 2 * front_ >= keys_.size()) {
        auto const removedFront = static_cast<std::ptrdiff_t>(front_);
        keys_.erase(keys_.begin(), keys_.begin() + removedFront);
        values.erase(values.begin(), values.begin() + removedFront);
        front_ = 0;
      }
      return removed;
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    return removed;
  }
  void clear() {
    // The values are released once the map is empty, so that their teardown may use it; values
    // that a holder keeps stay with it.
    std::shared_ptr<Storage> const released = std::move(values_);
    keys_.clear();
    keys_.shrink_to_fit();
    front_ = 0;
    ++edits_;
  }
  /// The values as they are now, for a walk that must not see later changes.
  Values values() const { return values_ ? Values(values_, front_) : Values(); }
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
    return static_cast<size_t>(std::lower_bound(from, keys_.end(), key, Less()) - keys_.begin());
  }
  size_t upperBound(K const& key) const {
    auto const from = keys_.begin() + static_cast<std::ptrdiff_t>(front_);
    return static_cast<size_t>(std::upper_bound(from, keys_.end(), key, Less()) - keys_.begin());
  }
  /// The values, to be changed: made at the first insertion, copied while a holder keeps them.
  Storage& owned() {
    if (!values_) {
      values_ = std::make_shared<Storage>();
    } else if (values_.use_count() > 1) {
      values_ = std::make_shared<Storage>(*values_);
    }
    return *values_;
  }
  size_t indexOf(K const& key) const {
    size_t const at = lowerBoundIndex(key);
    return at < keys_.size() && keys_[at] == key ? at : absent;
  }

  // Keys and values in two arrays, so that a search reads only keys. The entries are those from
  // front_ on; positions are indexes into the arrays.
  std::vector<K> keys_;
  std::shared_ptr<Storage> values_;  // there is an array whenever there are keys
  size_t front_ = 0;
  U64 edits_ = 0;  // advanced by every insertion, replacement and removal
};

/// A FlatMap in HashMap's order, for a collection whose walks keep that order.
template <class K, class V>
using FlatHashMap = FlatMap<K, V, HashOrder<K>>;

}  // namespace Kiv
