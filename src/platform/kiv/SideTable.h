#pragma once
// Values that few of many small objects have, kept apart from them by the objects' addresses.
//
// An object kept by the thousand carries no member that nearly always holds nothing: it keeps
// a flag, or nothing at all, and its rare value lives here. The table is shared by every thread;
// while it is empty, a lookup reads one counter and takes no lock. An owner removes its value
// before it goes.
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace Kiv {

template <class Value>
class SideTable {
 public:
  /// The value kept for `owner`; `absent` when there is none.
  Value of(void const* owner, Value absent = {}) const {
    if (count_.load(std::memory_order_acquire) == 0) return absent;
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const found = values_.find(owner);
    return found == values_.end() ? absent : found->second;
  }
  void valueIs(void const* owner, Value const& value) {
    std::lock_guard<std::mutex> const lock(mutex_);
    values_[owner] = value;
    count_.store(values_.size(), std::memory_order_release);
  }
  void valueDel(void const* owner) {
    if (count_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> const lock(mutex_);
    values_.erase(owner);
    count_.store(values_.size(), std::memory_order_release);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<void const*, Value> values_;
  std::atomic<size_t> count_{0};
};

}  // namespace Kiv
