#pragma once
// A small polling set-up for the engine's tests: a chip whose counter fields wrap at their
// widths, a back end that reads it (with a bounded ring, a not-ready switch and invalid
// answers), chip hooks for a fixed set of ports, and a concrete polling state machine.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "model/MapHelper.h"
#include "platform/asicutils/AsicBase.h"
#include "platform/countertypes/Config.h"
#include "platform/countertypes/FapInfoDir.h"
#include "platform/interface/EthIntfCounter.h"
#include "platform/interface/EthPhyIntfConfig.h"
#include "polling/HwReaderSm.h"
#include "polling/IntfStatReader.h"

namespace PollingTest {

using namespace Orva::Counters;

inline Lanx::IntfId eth(U32 port) { return Lanx::IntfId::ethernet(1, port); }

/// The chip: per module, port, register entry and field, a true total; the hardware field is the
/// total's low `width` bits (minus what a reset took away).
class TestChip {
 public:
  void count(U32 cop, U32 port, AsicReadEntryId entry, U8 field, U64 events) {
    counts_[key(cop, port, entry, field)].total += events;
  }
  /// Sets the hardware field to `value` (and the total by the same step).
  void hardwareIs(U32 cop, U32 port, AsicReadEntryId entry, U8 field, U64 value) {
    auto& c = counts_[key(cop, port, entry, field)];
    c.total += value - (c.total - c.resetAt);
  }
  void portReset(U32 cop, U32 port) {
    for (auto& [k, c] : counts_)
      if (std::get<0>(k) == cop && std::get<1>(k) == port) c.resetAt = c.total;
  }
  U64 hardware(U32 cop, U32 port, AsicReadEntryId entry, U8 field) const {
    auto it = counts_.find(key(cop, port, entry, field));
    return it == counts_.end() ? 0 : it->second.total - it->second.resetAt;
  }
  U64 total(U32 cop, U32 port, AsicReadEntryId entry, U8 field) const {
    auto it = counts_.find(key(cop, port, entry, field));
    return it == counts_.end() ? 0 : it->second.total;
  }

 private:
  using Key = std::tuple<U32, U32, U8, U8, U8>;
  struct Count {
    U64 total = 0;
    U64 resetAt = 0;
  };
  static Key key(U32 cop, U32 port, AsicReadEntryId e, U8 f) {
    return {cop, port, e.id(), e.entryId(), f};
  }
  std::map<Key, Count> counts_;
};

/// A back end's reader: per field its snapshot slot (in the entry's field order) and the value
/// of the last valid answer.
class TestHwReader : public HwReader {
 public:
  static constexpr size_t maxFields = 16;
  TestHwReader(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 port, CounterIndex first)
      : HwReader(entry), copId_(copId), port_(port) {
    U32 slot = first.value();
    for (auto it = entry->counterFieldIter(); !it.atEnd(); ++it)
      slots_[it.key()] = CounterIndex(slot++);
    intervalCountIs(entry->interval());
  }
  U64 getValByField(U32 field) const override { return values_[field]; }
  CounterIndex getSnapshotIndexByField(U32 field) const override { return slots_[field]; }
  bool hasValidResponse() const override { return valid_; }
  void hasValidResponseIs(bool valid) override { valid_ = valid; }

  void answer(TestChip const& chip) {
    for (auto it = descriptor()->counterFieldIter(); !it.atEnd(); ++it)
      values_[it.key()] =
          chip.hardware(copId_, port_, descriptor()->id(), it.key()) & it.value().bitMask();
    valid_ = true;
  }
  U32 port() const { return port_; }
  bool submitted = false;  // read in the batch that is being processed

 private:
  U32 copId_;
  U32 port_;
  bool valid_ = false;
  std::array<U64, maxFields> values_{};
  std::array<CounterIndex, maxFields> slots_{};
};

/// A back end over the test chip. `capacity` bounds the reads of one pass (a full ring);
/// `invalidReads` answers of the next reads keep their old values (an error response).
class TestBackEnd : public HwReaderHelper {
 public:
  explicit TestBackEnd(TestChip& chip) : HwReaderHelper(Kiv::Name("testBackEnd")), chip_(chip) {
    queued_.reserve(4096);
    submitted_.reserve(4096);
  }
  size_t capacity = 1u << 20;
  bool ready = true;
  bool enqueueAllowed = true;
  int invalidReads = 0;
  std::vector<std::string> calls;
  bool recordCalls = false;

  void prepareEnqueue() override {
    note("prepareEnqueue");
    enqueueReadyIs(enqueueAllowed);
  }
  /// The reads of this port raise, as a back end's broken precondition would.
  U32 failingPort = ~0u;

  /// Called with every read as it is queued, as a host's back end may call out.
  std::function<void(HwReader const&)> duringEnqmsg;

  bool enqmsg(U32, Kiv::Ptr<HwReader> const& reader) override {
    note("enqmsg");
    if (duringEnqmsg) duringEnqmsg(*reader);
    if (static_cast<TestHwReader*>(reader.ptr())->port() == failingPort)
      Kiv::throwRangeException("the back end refused the read");
    if (queued_.size() >= capacity) return false;
    queued_.push_back(static_cast<TestHwReader*>(reader.ptr()));
    return true;
  }
  void postEnqueue() override {
    note("postEnqueue");
    for (TestHwReader* r : queued_) r->submitted = true;
    submitted_.insert(submitted_.end(), queued_.begin(), queued_.end());
    queued_.clear();
    enqueueReadyIs(false);
  }
  bool resultsReady() override { return ready; }
  void getResults(U32, Kiv::Ptr<HwReader> const& reader) override {
    auto* r = static_cast<TestHwReader*>(reader.ptr());
    if (!r->submitted) return;
    r->submitted = false;
    if (invalidReads > 0) {
      --invalidReads;
    } else {
      r->answer(chip_);
    }
  }
  void resultsCleanup() override {
    note("resultsCleanup");
    for (TestHwReader* r : submitted_) r->submitted = false;
    submitted_.clear();
  }
  Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 id,
                                     U32, U32, U32, CounterIndex first) override {
    return Kiv::make<TestHwReader>(entry, copId, id, first);
  }
  size_t submitted() const { return submitted_.size(); }

 private:
  void note(char const* call) {
    if (recordCalls) calls.emplace_back(call);
  }
  TestChip& chip_;
  std::vector<TestHwReader*> queued_;
  std::vector<TestHwReader*> submitted_;
};

/// The interface-statistics reader with the logical port as its entry identifier, which is how
/// the test chip addresses a port.
class TestStatReader : public IntfStatReader {
 public:
  using IntfStatReader::IntfStatReader;
  U32 entryIdentifier(AsicReadEntryId) override { return id(); }
};

/// Chip hooks for one module: the logical port is the interface's port number.
class TestSmHelper : public HwReaderSmHelper {
 public:
  explicit TestSmHelper(Kiv::Ptr<AsicCounterMap> map)
      : HwReaderSmHelper(Kiv::Name("testSmHelper")), map_(std::move(map)) {}
  std::map<Lanx::IntfId, S32> copOf;
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return (intfId.value() >> 32) & 0xFFFF; }
  S32 intfIdToCopId(Lanx::IntfId intfId) const override {
    auto it = copOf.find(intfId);
    return it == copOf.end() ? 0 : it->second;
  }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map_; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<TestStatReader>(intfId, map_);
  }

 private:
  Kiv::Ptr<AsicCounterMap> map_;
};

/// The interface counter state machine in miniature: installs the reader arguments and adds
/// the given interfaces, switched on.
class TestSm : public HwReaderSm {
 public:
  using HwReaderSm::HwReaderSm;
  Kiv::Ptr<IntfReaderArgs> readerArgs;
  std::vector<Lanx::IntfId> intfs;
  void doPreInit() override { argsIs(readerArgs); }
  void doHwReaderHelperInit() override {}
  void doPostInit() override {
    for (auto intf : intfs) {
      intfReaderDir()->doAdd(intf);
      intfReaderDir()->intfReader(intf)->activeIs(true);
    }
  }
};

/// Register 1 entry 0: field 0 of 8 bits and field 1 of 32 bits; register 2 entry 0: field 0 of
/// 16 bits. Statistics: inUcastPkts = r1.f0; inOctets = r1.f1; outUcastPkts = r2.f0;
/// inMulticastPkts = r1.f1 − r2.f0 (a subtracting recipe); fcsErrors = r1.f0 − r2.f0.
struct Layout {
  static AsicReadEntryId r1() { return AsicReadEntryId(1, 0); }
  static AsicReadEntryId r2() { return AsicReadEntryId(2, 0); }

  explicit Layout(U16 r1Interval = 1, U16 r2Interval = 1)
      : d1("r1", false, 2, {{0, 0, 8}, {1, 8, 32}}), d2("r2", false, 1, {{0, 0, 16}}) {
    map = asicCounterMapFactory(1, 1);
    RegList_ const regs[] = {{1, 0, r1Interval, &d1, {0, 1, -1}},
                             {2, 0, r2Interval, &d2, {0, -1, -1}}};
    initializeAsicEntryDir(map->intfCounterRegsIs(1), regs, 2);
    auto term = [](int reg, int field, int oper) { return StatRow_{reg, 0, field, oper}; };
    StatRow_ const end{-1, 0, 0, 0};
    StatMap_ intf[] = {{inUcastPkts, {term(1, 0, 0), end}},
                       {inOctets, {term(1, 1, 0), end}},
                       {outUcastPkts, {term(2, 0, 0), end}},
                       {inMulticastPkts, {term(1, 1, 0), term(2, 0, 1), end}}};
    for (auto& s : intf) initializeMap(map->intfCounterMapIs(IntfCounter(s.statId)).ptr(), &s, 0);
    StatMap_ ethMap{fcsErrors, {term(1, 0, 0), term(2, 0, 1), end}};
    initializeMap(map->ethCounterMapIs(fcsErrors).ptr(), &ethMap, 0);
    initializeMap(map->ethInPrioMapIs(Interface::Dot1pIndex(3)).ptr(), &intf[0], 0);
  }
  AsicUtils::AsicBase d1;
  AsicUtils::AsicBase d2;
  Kiv::Ptr<AsicCounterMap> map;
};

/// Everything a polling test needs, wired as a host would.
struct Rig {
  explicit Rig(std::vector<U32> ports, Kiv::Ptr<IntfRegSnapshots> table = nullptr,
               U16 r1Interval = 1, U16 r2Interval = 1)
      : layout(r1Interval, r2Interval), snapshots(table ? table : Kiv::make<IntfRegSnapshots>()) {
    Kiv::activityManager()->manualClockIs(1000.0);
    config = Kiv::make<Config>();
    status = Kiv::make<Status>();
    fapInfoDir = Kiv::make<FapInfoDir>();
    backEnd = Kiv::make<TestBackEnd>(chip);
    smHelper = Kiv::make<TestSmHelper>(layout.map);
    intfConfigDir = Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("config"));
    intfCounterDir = Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("counters"));
    args = Kiv::make<IntfReaderArgs>();
    args->helperIs(smHelper);
    args->intfRegSnapshotsIs(snapshots);
    args->intfConfigDirIs(intfConfigDir);
    args->intfCounterDirIs(intfCounterDir);
    fapInfoDir->fapIs(0);
    for (U32 port : ports) {
      intfs.push_back(eth(port));
      intfConfigDir->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(eth(port)));
      auto dir = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(eth(port).name()));
      dir->intfCounterIs(Kiv::Name("current"));
      intfCounterDir->intfCounterDirIs(eth(port), dir);
    }
  }
  ~Rig() { sm = nullptr; }

  /// Builds the machine and starts it, as the host does.
  void start(Kiv::Seconds period = 2.0) {
    config->periodPollIs(period);
    sm = Kiv::make<TestSm>(config, status, fapInfoDir, backEnd, smHelper, snapshots);
    sm->readerArgs = args;
    sm->intfs = intfs;
    sm->handleInitialized();
  }
  /// One poll period and the processing of its train, driven by the machine's own timer.
  void cycle() { Kiv::activityManager()->advance(config->periodPoll() + 0.05); }

  IntfReaderDir& dir() const { return static_cast<IntfReaderDir&>(*sm->intfReaderDir()); }
  Kiv::Ptr<IntfStatReader> reader(U32 port) const {
    return Kiv::ptr_cast<IntfStatReader>(sm->intfReaderDir()->intfReader(eth(port)));
  }
  Kiv::Ptr<Interface::EthIntfCounter> current(U32 port) const {
    return intfCounterDir->intfCounterDir(eth(port))->intfCounter(Kiv::Name("current"));
  }
  Interface::IntfStatistics stats(U32 port) const { return current(port)->statistics(); }
  IntfSnapshot running(U32 port, U32 cop = 0) const {
    return snapshots->intfSnapshot(IntfKey(CopIndex(cop), IntfIndex(port), IntfKey::runningKind));
  }
  IntfSnapshot baseline(U32 port, U32 cop = 0) const {
    return snapshots->intfSnapshot(IntfKey(CopIndex(cop), IntfIndex(port), IntfKey::baselineKind));
  }

  TestChip chip;
  Layout layout;
  Kiv::Ptr<IntfRegSnapshots> snapshots;
  Kiv::Ptr<Config> config;
  Kiv::Ptr<Status> status;
  Kiv::Ptr<FapInfoDir> fapInfoDir;
  Kiv::Ptr<TestBackEnd> backEnd;
  Kiv::Ptr<TestSmHelper> smHelper;
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> intfConfigDir;
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounterDir;
  Kiv::Ptr<IntfReaderArgs> args;
  std::vector<Lanx::IntfId> intfs;
  Kiv::Ptr<TestSm> sm;
};

}  // namespace PollingTest
