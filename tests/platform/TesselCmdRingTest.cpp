// The command ring's memory, as its state machine takes and gives back slots.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "platform/tessel/CmdRing.h"

namespace {

class SilentChip : public Tessel::SchanDevice {
 public:
  void schanExchange(U32, U32 const*, U32, U32*, U32) override {}
};

// Slots taken in runs, with the slot that ends a run taken from the ring itself, lie where slots
// taken one by one lie, and the ring gets back the same words for them: at the ends of its memory
// and of its list of slots, and when it is full.
TEST(CmdRingSlotRun, TakesTheSlotsThatSlotNewTakes) {
  unsigned const seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (U32 const bytes : {64u, 100u, 4096u}) {
    SCOPED_TRACE("ring of " + std::to_string(bytes) + " bytes");
    auto const chip = Kiv::make<SilentChip>();
    Tessel::TesselCmdRing byRuns(chip, bytes);
    Tessel::TesselCmdRing oneByOne(chip, bytes);
    // Both are empty: their first slots are at their starts.
    U32* const runsBase = byRuns.slotNew(1);
    U32* const oneBase = oneByOne.slotNew(1);
    size_t held = 1;
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      std::vector<U32> sizes(std::uniform_int_distribution<size_t>(0, 12)(random));
      for (U32& size : sizes) size = std::uniform_int_distribution<U32>(1, bytes / 16)(random);
      size_t at = 0;
      std::optional<Tessel::TesselCmdRing::SlotRun> run(std::in_place, byRuns);
      size_t runTaken = 0;
      for (U32 const size : sizes) {
        U32* expected = oneByOne.slotNew(size);
        U32* taken;
        if (runTaken < run->slotsLeft() && run->fits(size)) {
          taken = run->slotNew(size);
          ++runTaken;
        } else {
          run.reset();
          taken = byRuns.slotNew(size);
          run.emplace(byRuns);
          runTaken = 0;
        }
        ASSERT_EQ(taken != nullptr, expected != nullptr) << at;
        if (!taken) break;
        EXPECT_EQ(taken - runsBase, expected - oneBase) << at;
        ++at;
      }
      run.reset();
      held += at;
      EXPECT_EQ(byRuns.nfreebytes(), oneByOne.nfreebytes());
      size_t const giveBack = std::uniform_int_distribution<size_t>(0, held)(random);
      byRuns.oldestSlotsDel(giveBack);
      oneByOne.oldestSlotsDel(giveBack);
      held -= giveBack;
      ASSERT_EQ(byRuns.nfreebytes(), oneByOne.nfreebytes());
    }
  }
}

}  // namespace
