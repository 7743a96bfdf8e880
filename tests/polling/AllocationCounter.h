#pragma once
// Counts the allocations made through operator new while an AllocationCounter lives.
#include <cstddef>

namespace PollingTest {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(AllocationCounter const&) = delete;
  AllocationCounter& operator=(AllocationCounter const&) = delete;
  size_t count() const;
};

}  // namespace PollingTest
