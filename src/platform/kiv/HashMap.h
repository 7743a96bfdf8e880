#pragma once
// A hash map whose iteration order depends only on the keys it holds.
//
// Entries are ordered by (hash, key): a bucket holds a contiguous range of hash values (its index
// is the top bits of the hash) and keeps its chain sorted, so growing the table never changes the
// order. Lookup takes constant time. An iterator survives insertions and the removal of the entry
// it stands on (the removed node lives on, unlinked, until the last iterator leaves it), and
// lowerBound() starts a walk at the position of a key that need not be present.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/kiv/Hash.h"

namespace Kiv {

/// The order of HashMap's walks, by (hash, key), as a comparison of keys.
template <class K>
struct HashOrder {
  /// Buckets are chosen by the top bits, so a key's hash is mixed once more: a type whose own
  /// hash fills only the low bits still spreads over the table.
  static U64 spread(K const& key) { return mix64(hashOf(key)); }
  static bool before(U64 ha, K const& a, U64 hb, K const& b) {
    return ha != hb ? ha < hb : std::less<K>()(a, b);
  }
  bool operator()(K const& a, K const& b) const { return before(spread(a), a, spread(b), b); }
};

template <class K, class V>
class HashMap {
  struct Node {
    U64 hash;
    K key;
    V value;
    Node* next = nullptr;
    U32 walkers = 0;  // iterators standing on this node
    bool linked = true;
  };

 public:
  class Iterator {
   public:
    using value_type = std::pair<K const&, V&>;
    Iterator() = default;
    Iterator(Iterator const& other) : map_(other.map_), node_(other.node_) { hold(); }
    Iterator& operator=(Iterator const& other) {
      if (this != &other) {
        leave();
        map_ = other.map_;
        node_ = other.node_;
        hold();
      }
      return *this;
    }
    ~Iterator() { leave(); }

    K const& key() const { return node_->key; }
    V& value() const { return node_->value; }
    std::pair<K const&, V&> operator*() const { return {node_->key, node_->value}; }
    Iterator& operator++() {
      Node* next = map_->successor(node_);
      leave();
      node_ = next;
      hold();
      return *this;
    }
    bool operator==(Iterator const& other) const { return node_ == other.node_; }
    bool atEnd() const { return node_ == nullptr; }

   private:
    friend class HashMap;
    Iterator(HashMap const* map, Node* node) : map_(map), node_(node) { hold(); }
    void hold() {
      if (node_) ++node_->walkers;
    }
    void leave() {
      if (node_ && --node_->walkers == 0 && !node_->linked) delete node_;
      node_ = nullptr;
    }
    HashMap const* map_ = nullptr;
    Node* node_ = nullptr;
  };

  HashMap() = default;
  HashMap(HashMap const&) = delete;
  HashMap& operator=(HashMap const&) = delete;
  ~HashMap() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  V* find(K const& key) {
    Node* node = findNode(spread(key), key);
    return node ? &node->value : nullptr;
  }
  V const* find(K const& key) const { return const_cast<HashMap*>(this)->find(key); }
  bool contains(K const& key) const { return find(key) != nullptr; }

  /// Inserts or overwrites; returns the stored value and whether it is new.
  std::pair<V*, bool> insert(K const& key, V value) {
    U64 const hash = spread(key);
    if (Node* node = findNode(hash, key)) {
      node->value = std::move(value);
      return {&node->value, false};
    }
    if (size_ + 1 > buckets_.size()) grow();
    Node* node = new Node{hash, key, std::move(value)};
    link(node);
    ++size_;
    return {&node->value, true};
  }

  std::optional<V> erase(K const& key) {
    U64 const hash = spread(key);
    if (buckets_.empty()) return std::nullopt;
    Node** at = &buckets_[bucketOf(hash)];
    while (*at && ((*at)->hash != hash || !((*at)->key == key))) at = &(*at)->next;
    if (!*at) return std::nullopt;
    Node* node = *at;
    *at = node->next;
    std::optional<V> removed(std::move(node->value));
    retire(node);
    return removed;
  }

  void clear() {
    for (Node*& head : buckets_) {
      while (Node* node = head) {
        head = node->next;
        retire(node);
      }
    }
  }

  Iterator begin() const { return Iterator(this, firstFrom(0)); }
  Iterator end() const { return Iterator(); }
  /// The first entry at or after the position that `key` has or would have.
  Iterator lowerBound(K const& key) const {
    U64 const hash = spread(key);
    if (buckets_.empty()) return end();
    return Iterator(this, firstNotBefore(hash, key));
  }
  Iterator iteratorAt(K const& key) const {
    Node* node = const_cast<HashMap*>(this)->findNode(spread(key), key);
    return Iterator(this, node);
  }

 private:
  static U64 spread(K const& key) { return HashOrder<K>::spread(key); }
  static bool before(U64 ha, K const& a, U64 hb, K const& b) {
    return HashOrder<K>::before(ha, a, hb, b);
  }
  size_t bucketOf(U64 hash) const { return bits_ ? hash >> (64 - bits_) : 0; }

  Node* findNode(U64 hash, K const& key) const {
    if (buckets_.empty()) return nullptr;
    for (Node* node = buckets_[bucketOf(hash)]; node; node = node->next)
      if (node->hash == hash && node->key == key) return node;
    return nullptr;
  }
  void link(Node* node) {
    Node** at = &buckets_[bucketOf(node->hash)];
    while (*at && before((*at)->hash, (*at)->key, node->hash, node->key)) at = &(*at)->next;
    node->next = *at;
    *at = node;
  }
  void grow() {
    std::vector<Node*> old = std::move(buckets_);
    bits_ = old.empty() ? 3 : bits_ + 1;
    buckets_.assign(size_t{1} << bits_, nullptr);
    // Old buckets are visited in order, so each new chain is appended to in sorted order.
    std::vector<Node**> tails(buckets_.size());
    for (size_t b = 0; b < buckets_.size(); ++b) tails[b] = &buckets_[b];
    for (Node* head : old) {
      while (Node* node = head) {
        head = node->next;
        size_t const b = bucketOf(node->hash);
        node->next = nullptr;
        *tails[b] = node;
        tails[b] = &node->next;
      }
    }
  }
  void retire(Node* node) {
    --size_;
    node->linked = false;
    node->next = nullptr;
    if (node->walkers == 0) delete node;
  }
  Node* firstFrom(size_t bucket) const {
    for (; bucket < buckets_.size(); ++bucket)
      if (buckets_[bucket]) return buckets_[bucket];
    return nullptr;
  }
  Node* firstNotBefore(U64 hash, K const& key) const {
    size_t const b = bucketOf(hash);
    for (Node* node = buckets_[b]; node; node = node->next)
      if (!before(node->hash, node->key, hash, key)) return node;
    return firstFrom(b + 1);
  }
  Node* successor(Node* node) const {
    if (node->linked) return node->next ? node->next : firstFrom(bucketOf(node->hash) + 1);
    if (buckets_.empty()) return nullptr;
    size_t const b = bucketOf(node->hash);
    for (Node* n = buckets_[b]; n; n = n->next)
      if (before(node->hash, node->key, n->hash, n->key)) return n;
    return firstFrom(b + 1);
  }

  std::vector<Node*> buckets_;
  unsigned bits_ = 0;
  size_t size_ = 0;
};

}  // namespace Kiv
