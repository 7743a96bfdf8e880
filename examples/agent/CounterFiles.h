#pragma once
// Counter files: the chip's event counters are clear-on-read registers, so the host adds what
// each read brings to the chip's current counter file. The file keeps the totals for readers
// in other processes, and for the next run of the agent.
#include <memory>

#include "Chip.h"
#include "Periodic.h"
#include "shmem/ShmemManager.h"

namespace Demo {

class CounterFiles {
 public:
  static constexpr char prefix[] = "counters/chipEvents";
  static constexpr char const* eventNames[chipEventCount] = {"parityErrors", "eccCorrected"};

  explicit CounterFiles(Kiv::Ptr<ChipLink> link);

 private:
  void collect();

  Kiv::Ptr<ChipLink> link_;
  Kiv::Ptr<Orva::Counters::ShmemManagerDir> managers_;
  Kiv::Ptr<Orva::Counters::ShmemManager> events_;
  std::unique_ptr<Periodic> timer_;
};

}  // namespace Demo
