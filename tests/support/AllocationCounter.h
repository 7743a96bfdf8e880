#pragma once
// Counts the allocations made through operator new while an AllocationCounter lives. The test
// programs' operator new is replaced for this; counting is off outside a counter's life.
#include <cstddef>

namespace TestSupport {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(AllocationCounter const&) = delete;
  AllocationCounter& operator=(AllocationCounter const&) = delete;
  size_t count() const;
};

}  // namespace TestSupport
