#pragma once
// A fixed-capacity array of plain values with a count of those in use; it lives inside
// shared-memory rows, so it is trivially copyable. Appending to a full array raises the
// framework's size exception.
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Types.h"

namespace Kivo {

template <class T, size_t Capacity>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr size_t capacity = Capacity;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T const& operator[](size_t i) const { return values_[i]; }
  T& operator[](size_t i) { return values_[i]; }
  /// Bounds-checked access; an index at or past capacity raises the range exception.
  T const& at(size_t i) const {
    if (i >= Capacity) Kiv::throwRangeException("PodArray index out of range");
    return values_[i];
  }
  /// Makes `n` values in use; new ones are zero. More than the capacity raises the size exception.
  void resize(size_t n) {
    if (n > Capacity) Kiv::throwArrayFullException("PodArray is full");
    for (size_t i = count_; i < n; ++i) values_[i] = T{};
    count_ = static_cast<U32>(n);
  }
  void push_back(T const& value) {
    if (count_ >= Capacity) Kiv::throwArrayFullException("PodArray is full");
    values_[count_++] = value;
  }
  void clear() { count_ = 0; }
  T const* begin() const { return values_; }
  T const* end() const { return values_ + count_; }
  T* begin() { return values_; }
  T* end() { return values_ + count_; }
  bool operator==(PodArray const& other) const {
    return count_ == other.count_ && std::equal(begin(), end(), other.begin());
  }

 private:
  U32 count_ = 0;
  T values_[Capacity] = {};
};

}  // namespace Kivo
