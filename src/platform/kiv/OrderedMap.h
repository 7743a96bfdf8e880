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
  using Tree = std::map<K, V>;

 public:
  class Iterator {
   public:
    Iterator() = default;
    K const& key() const { return at_->first; }
    V& value() const { return at_->second; }
    std::pair<K const&, V&> operator*() const { return {at_->first, at_->second}; }
    Iterator& operator++() {
      if (map_->epoch_ == epoch_) {
        ++at_;
      } else {  // entries were removed: find the successor by key
        at_ = map_->tree_.upper_bound(key_);
        epoch_ = map_->epoch_;
      }
      if (at_ != map_->tree_.end()) key_ = at_->first;
      return *this;
    }
    bool atEnd() const { return !map_ || at_ == map_->tree_.end(); }
    bool operator==(Iterator const& other) const {
      return atEnd() ? other.atEnd() : (!other.atEnd() && at_ == other.at_);
    }

   private:
    friend class OrderedMap;
    Iterator(OrderedMap const* map, typename Tree::iterator at)
        : map_(const_cast<OrderedMap*>(map)), at_(at), epoch_(map->epoch_) {
      if (at_ != map_->tree_.end()) key_ = at_->first;
    }
    OrderedMap* map_ = nullptr;
    typename Tree::iterator at_{};
    U64 epoch_ = 0;
    K key_{};
  };

  size_t size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }
  V* find(K const& key) {
    auto it = tree_.find(key);
    return it == tree_.end() ? nullptr : &it->second;
  }
  V const* find(K const& key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool contains(K const& key) const { return tree_.count(key) != 0; }
  std::pair<V*, bool> insert(K const& key, V value) {
    auto [it, added] = tree_.insert_or_assign(key, std::move(value));
    return {&it->second, added};
  }
  std::optional<V> erase(K const& key) {
    auto it = tree_.find(key);
    if (it == tree_.end()) return std::nullopt;
    std::optional<V> removed(std::move(it->second));
    tree_.erase(it);
    ++epoch_;
    return removed;
  }
  void clear() {
    tree_.clear();
    ++epoch_;
  }
  Iterator begin() const { return Iterator(this, mutableTree().begin()); }
  Iterator end() const { return Iterator(this, mutableTree().end()); }
  Iterator lowerBound(K const& key) const { return Iterator(this, mutableTree().lower_bound(key)); }
  Iterator iteratorAt(K const& key) const { return Iterator(this, mutableTree().find(key)); }

 private:
  Tree& mutableTree() const { return const_cast<Tree&>(tree_); }
  Tree tree_;
  U64 epoch_ = 0;
};

template <class K, class V>
class QueueMap {
  struct Node {
    K key;
    V value;
    Node* prev = nullptr;
    Node* next = nullptr;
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
        next = node_->successor;
        while (next && !next->linked) next = next->successor;
      }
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

 private:
  std::optional<V> unlink(Node* node) {
    (node->prev ? node->prev->next : head_) = node->next;
    (node->next ? node->next->prev : tail_) = node->prev;
    std::optional<V> removed(std::move(node->value));
    node->linked = false;
    if (node->walkers == 0) {
      delete node;
    } else {
      node->successor = node->next;  // kept alive for the walkers standing here
      if (node->successor) ++node->successor->walkers;
    }
    return removed;
  }
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  HashMap<K, Node*> index_;
};

}  // namespace Kiv
