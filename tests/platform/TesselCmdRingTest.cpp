// The command ring's memory, as its state machine takes and gives back slots.
#include <gtest/gtest.h>

#include <cstring>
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

/// A read of one address that the ring packs from its plain-read form while it offers one, and
/// through its operations otherwise. It notes the first word of each answer it hears.
class AddressRead : public Tessel::SchanCmd {
 public:
  AddressRead(U32 address, U16 answerWords, bool offered) {
    Tessel::SchanCmd::PlainRead& plain = plainReadForm();
    plain.header = 0x2C000000;
    plain.address = address;
    plain.answerWords = answerWords;
    plain.fapId = 3;
    plain.offered = offered;
  }
  U32 dwc_write() const override { return 2; }
  U32 dwc_read() const override { return plainRead().answerWords; }
  Tessel::Fapmask fapmask() const override { return Tessel::Fapmask(Tessel::FapId(3)); }
  void fillCmdIntoBuf(Kiv::BytePtr buf) const override {
    std::memcpy(buf, &plainRead().header, sizeof(U32));
    std::memcpy(buf + sizeof(U32), &plainRead().address, sizeof(U32));
  }
  void readRespFromBuf(Kiv::BytePtr buf) const override {
    U32 word;
    std::memcpy(&word, buf, sizeof word);
    heard.push_back(word);
  }
  mutable std::vector<U32> heard;
};

/// A chip that answers a read of address a with a, in every word of the answer.
class AddressChip : public Tessel::SchanDevice {
 public:
  std::vector<U32> addresses;
  void schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) override {
    EXPECT_EQ(fapId, 3u);
    ASSERT_EQ(cmdWords, 2u);
    EXPECT_EQ(cmd[0], 0x2C000000u);
    addresses.push_back(cmd[1]);
    for (U32 i = 0; i < respWords; ++i) resp[i] = cmd[1];
  }
};

// A client that keeps one answered batch in the ring while the next goes in: the ring's memory and
// its list of slots wrap inside batches, slots of several sizes skip words at the end, and every
// batch still goes in whole and is answered, with no wait for the ring to empty.
TEST(CmdRingSm, BatchesGoInWholeWhereTheRingWraps) {
  struct Case {
    char const* what;
    U32 others;  // the commands at multiples of this have no plain-read form; 0 for none
  };
  for (Case const& c : {Case{"plain reads", 0}, Case{"runs of two between others", 3},
                        Case{"lone plain reads between others", 2}}) {
    SCOPED_TRACE(c.what);
    Kiv::activityManager()->manualClockIs(1000.0);
    auto config = Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig");
    auto status = Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus");
    auto chip = Kiv::make<AddressChip>();
    // 30 words and 15 slots; two batches take at most 20 words and 4 skipped at the end.
    auto ring = Kiv::make<Tessel::TesselCmdRing>(chip, 120);
    auto sm = Tessel::cmdRingSmFactory(config, status, ring);
    std::vector<Kiv::Ptr<AddressRead>> reads;
    for (U32 version = 1; version <= 60; ++version) {
      SCOPED_TRACE("version " + std::to_string(version));
      auto batch = Tessel::schanCmdsFactory();
      for (int i = 0; i < 2; ++i) {
        auto const n = static_cast<U32>(reads.size());
        reads.push_back(Kiv::make<AddressRead>(0x100 + n, static_cast<U16>(1 + n % 3),
                                               c.others == 0 || n % c.others != 0));
        batch->cmdAppend(reads.back());
      }
      config->doCmdBatchEnq(batch);
      config->enqVersionInc(1);
      Kiv::activityManager()->advance(0.05);
      ASSERT_EQ(status->completedVersion(), version);
      config->processedVersionIs(version - 1);
      EXPECT_EQ(sm->cmdsInRing(), 2u);
    }
    ASSERT_EQ(chip->addresses.size(), reads.size());
    for (size_t n = 0; n < reads.size(); ++n) {
      EXPECT_EQ(chip->addresses[n], 0x100 + n);
      EXPECT_EQ(reads[n]->heard, std::vector<U32>{static_cast<U32>(0x100 + n)});
    }
  }
}

// A command that fails while it is packed is dropped from its batch, which the others complete: it
// sends nothing and keeps no room, and the ring goes on packing version after version.
TEST(CmdRingSm, ACommandThatFailsToPackLeavesItsBatchToTheOthers) {
  struct Unwritable : AddressRead {
    Unwritable() : AddressRead(0xBAD, 1, false) {}
    void fillCmdIntoBuf(Kiv::BytePtr) const override {
      throw Kiv::RangeException("thrown by fillCmdIntoBuf");
    }
  };
  Kiv::activityManager()->manualClockIs(1000.0);
  auto config = Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig");
  auto status = Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus");
  auto chip = Kiv::make<AddressChip>();
  // 30 words and 15 slots: a slot kept for each failed command would fill it in a few versions.
  auto sm = Tessel::cmdRingSmFactory(config, status, Kiv::make<Tessel::TesselCmdRing>(chip, 120));
  std::vector<Kiv::Ptr<AddressRead>> reads;
  for (U32 version = 1; version <= 20; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    auto batch = Tessel::schanCmdsFactory();
    for (bool const plain : {true, false}) {
      reads.push_back(Kiv::make<AddressRead>(0x100 + static_cast<U32>(reads.size()), 1, plain));
      batch->cmdAppend(reads.back());
      if (plain) batch->cmdAppend(Kiv::make<Unwritable>());
    }
    config->doCmdBatchEnq(batch);
    testing::internal::CaptureStderr();
    config->enqVersionInc(1);
    Kiv::activityManager()->advance(0.05);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("thrown by fillCmdIntoBuf"),
              std::string::npos);
    ASSERT_EQ(status->completedVersion(), version);
    config->processedVersionIs(version);
    EXPECT_EQ(sm->cmdsInRing(), 0u);
  }
  ASSERT_EQ(chip->addresses.size(), reads.size());
  for (size_t n = 0; n < reads.size(); ++n)
    EXPECT_EQ(reads[n]->heard, std::vector<U32>{static_cast<U32>(0x100 + n)});
}

}  // namespace
