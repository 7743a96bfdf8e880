#include "CounterFiles.h"

namespace Demo {

using namespace Orva::Counters;

CounterFiles::CounterFiles(Kiv::Ptr<ChipLink> link)
    : link_(std::move(link)), managers_(shmemManagerDirFactory()) {
  // modeReadWrite carries on with the totals a previous run left in the files.
  events_ = managers_->managerIs(prefix, module, chipEventCount, modeReadWrite);
  timer_ = std::make_unique<Periodic>(1.0, [this] { collect(); });
}

void CounterFiles::collect() {
  events_->lastUpdateIs(Kiv::now());
  for (U32 event = 0; event < chipEventCount; ++event)
    events_->doIncrement(event, link_->readAndClear(chipEvents, event, 0), false);
}

}  // namespace Demo
