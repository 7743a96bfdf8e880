/*
 * Two maps whose nodes are counted by the iterators standing on them, so removing an entry only
 * unlinks its node while a walk is there, and the last iterator to leave deletes it. They differ
 * in how a walk goes on from a removed node. OrderedMap searches its tree again for the next
 * greater key, while QueueMap, which has no key order to search by, leaves a pointer to the
 * following node and keeps that one alive as well.
 */
#pragma once
// Two more orders for collections, with the walking rules of HashMap: an iterator survives
// insertions and the removal of the entry it stands on.
//   OrderedMap: ascending key order.   QueueMap: insertion order (a new key goes to the back).
#include <map>
#include <optional>

#include "platform/kiv/HashMap.h"

namespace Kiv {

template <class K, class V>
class OrderedMap {
  struct Node;
  using Tree = std::map<K, Node*>;
  struct Node {
    K key;
    V value;
    // Valid only while linked is true. It can be stored because std::map iterators survive the
    // insertion and removal of other keys.
    typename Tree::iterator at{};
    U32 walkers = 0;  // iterators standing on this node
    bool linked = true;
  };

 public:
  /// Stands on a node, which outlives its removal while an iterator stands on it.
  class Iterator {
   public:
    Iterator() = default;
    Iterator(Iterator const& o) : map_(o.map_), node_(o.node_) { hold(); }
    Iterator& operator=(Iterator const& o) {
      // Without this test, leave() would clear the very node_ that is copied next.
      if (this != &o) {
        leave();
        map_ = o.map_;
        node_ = o.node_;
        hold();
      }
      return *this;
    }
    ~Iterator() { leave(); }
    K const& key() const { return node_->key; }
    V& value() const { return node_->value; }
    std::pair<K const&, V&> operator*() const { return {node_->key, node_->value}; }
    Iterator& operator++() {
      // A removed node has no place in the tree, but its key still marks one: standing on 3 of 1,
      // 3, 5, after 3 is erased and 4 inserted, the step goes to 4. A 3 inserted anew is passed
      // over.
      auto next = node_->linked ? std::next(node_->at) : map_->tree_.upper_bound(node_->key);
      Node* following = next == map_->tree_.end() ? nullptr : next->second;
      // Comes after the search, since leaving may delete the node whose key and position it reads.
      leave();
      node_ = following;
      hold();
      return *this;
    }
    bool atEnd() const { return node_ == nullptr; }
    bool operator==(Iterator const& other) const { return node_ == other.node_; }

   private:
    friend class OrderedMap;
    Iterator(OrderedMap const* map, typename Tree::const_iterator at)
        : map_(const_cast<OrderedMap*>(map)), node_(at == map->tree_.end() ? nullptr : at->second) {
      hold();
    }
    void hold() {
      if (node_) ++node_->walkers;
    }
    void leave() {
      if (node_ && --node_->walkers == 0 && !node_->linked) delete node_;
      node_ = nullptr;
    }
    OrderedMap* map_ = nullptr;
    Node* node_ = nullptr;
  };

  OrderedMap() = default;
  OrderedMap(OrderedMap const&) = delete;
  OrderedMap& operator=(OrderedMap const&) = delete;
  ~OrderedMap() { clear(); }

  size_t size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }
  V* find(K const& key) {
    auto it = tree_.find(key);
    return it == tree_.end() ? nullptr : &it->second->value;
  }
  V const* find(K const& key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool contains(K const& key) const { return tree_.count(key) != 0; }
  std::pair<V*, bool> insert(K const& key, V value) {
    // One search either finds the entry or makes its slot. Overwriting keeps the node, so
    // iterators and value pointers to it stay valid.
    auto [it, added] = tree_.try_emplace(key, nullptr);
    if (!added) {
      it->second->value = std::move(value);
      return {&it->second->value, false};
    }
    it->second = new Node{key, std::move(value), it};
    return {&it->second->value, true};
  }
  std::optional<V> erase(K const& key) {
    auto it = tree_.find(key);
    if (it == tree_.end()) return std::nullopt;
    Node* node = it->second;
    tree_.erase(it);
    // The value is moved out before retire() may delete the node. An iterator still standing there
    // keeps a usable key(), but its value() is a moved-from object.
    std::optional<V> removed(std::move(node->value));
    retire(node);
    return removed;
  }
  void clear() {
    while (!tree_.empty()) {
      Node* node = tree_.begin()->second;
      tree_.erase(tree_.begin());
      retire(node);
    }
  }
  Iterator begin() const { return Iterator(this, tree_.begin()); }
  Iterator end() const { return Iterator(); }
  Iterator lowerBound(K const& key) const { return Iterator(this, tree_.lower_bound(key)); }
  Iterator iteratorAt(K const& key) const { return Iterator(this, tree_.find(key)); }

 private:
  // The caller has already taken the node out of the tree; from here on the iterators alone own
  // it.
  static void retire(Node* node) {
    node->linked = false;
    if (node->walkers == 0) delete node;
  }
  Tree tree_;
};

template <class K, class V>
class QueueMap {
  struct Node {
    K key;
    V value;
    Node* prev = nullptr;
    Node* next = nullptr;
    // Counts the iterators standing here plus each removed node whose successor points here.
    U32 walkers = 0;
    bool linked = true;
    Node* successor = nullptr;  // where a walk goes on after this node was removed
  };

 public:
  class Iterator {
   public:
    Iterator() = default;
    Iterator(Iterator const& o) : node_(o.node_) { hold(); }
    Iterator& operator=(Iterator const& o) {
      if (this != &o) {
        leave();
        node_ = o.node_;
        hold();
      }
      return *this;
    }
    ~Iterator() { leave(); }
    K const& key() const { return node_->key; }
    V& value() const { return node_->value; }
    std::pair<K const&, V&> operator*() const { return {node_->key, node_->value}; }
    Iterator& operator++() {
      Node* next = node_->next;
      if (!node_->linked) {  // skip over removed successors
        // The next pointer of a removed node is no longer maintained, so the successor chain is
        // followed to the first node still in the list. With A, B, C and an iterator on A, erasing
        // A and then B leads from A over B to C.
        next = node_->successor;
        while (next && !next->linked) next = next->successor;
      }
      // May free the whole chain of removed nodes just passed; the target is still linked, so it
      // stays.
      leave();
      node_ = next;
      hold();
      return *this;
    }
    bool atEnd() const { return node_ == nullptr; }
    bool operator==(Iterator const& o) const { return node_ == o.node_; }

   private:
    friend class QueueMap;
    explicit Iterator(Node* node) : node_(node) { hold(); }
    void hold() {
      if (node_) ++node_->walkers;
    }
    void leave() {
      if (node_ && --node_->walkers == 0 && !node_->linked) release(node_);
      node_ = nullptr;
    }
    static void release(Node* node) {
      // Read before the delete. The deleted node's hold on its successor is then dropped, which
      // may free that one in turn, up to a node that is linked or held by another.
      Node* next = node->successor;
      delete node;
      if (next && --next->walkers == 0 && !next->linked) release(next);
    }
    Node* node_ = nullptr;
  };

  QueueMap() = default;
  QueueMap(QueueMap const&) = delete;
  ~QueueMap() { clear(); }
  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  V* find(K const& key) {
    Node** node = index_.find(key);
    return node ? &(*node)->value : nullptr;
  }
  V const* find(K const& key) const { return const_cast<QueueMap*>(this)->find(key); }
  bool contains(K const& key) const { return index_.contains(key); }
  std::pair<V*, bool> insert(K const& key, V value) {
    // An existing key keeps its place in the queue; only erasing and inserting it again moves it
    // to the back.
    if (Node** found = index_.find(key)) {
      (*found)->value = std::move(value);
      return {&(*found)->value, false};
    }
    Node* node = new Node{key, std::move(value)};
    node->prev = tail_;
    (tail_ ? tail_->next : head_) = node;
    tail_ = node;
    index_.insert(key, node);
    return {&node->value, true};
  }
  std::optional<V> erase(K const& key) {
    auto node = index_.erase(key);
    if (!node) return std::nullopt;
    return unlink(*node);
  }
  void clear() {
    while (head_) {
      // The index goes first, because unlink() may free the node that holds the key. An iterator
      // on the first of three entries keeps all three nodes alive through the successor chain, and
      // its next step reaches the end.
      index_.erase(head_->key);
      unlink(head_);
    }
  }
  Iterator begin() const { return Iterator(head_); }
  Iterator end() const { return Iterator(); }
  Iterator iteratorAt(K const& key) const {
    Node* const* node = index_.find(key);
    return Iterator(node ? *node : nullptr);
  }
  /// The position that `key` has, or the end, where a new key would go.
  Iterator lowerBound(K const& key) const { return iteratorAt(key); }

 private:
  // Takes the node out of the list only; the caller has already removed its key from the index. A
  // missing neighbour means that head_ or tail_ is adjusted instead.
  std::optional<V> unlink(Node* node) {
    (node->prev ? node->prev->next : head_) = node->next;
    (node->next ? node->next->prev : tail_) = node->prev;
    std::optional<V> removed(std::move(node->value));
    node->linked = false;
    if (node->walkers == 0) {
      delete node;
    } else {
      node->successor = node->next;  // kept alive for the walkers standing here
      // This hold keeps the successor's memory valid if it is removed too before the walk moves
      // on.
      if (node->successor) ++node->successor->walkers;
    }
    return removed;
  }
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  HashMap<K, Node*> index_;
};

}  // namespace Kiv
