#pragma once
// What a host supplies to the interface state machines, for the tests: a chip whose counter
// registers the test counts into, read through a back end with a ring of limited room, the
// host's chip hooks, and the host's subclass of a state machine.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "intf/OrvaCounterInterfaceQueueSm.h"

namespace IntfTest {

using namespace Orva::Counters;

/// The port of "EthernetM/P" is P.
inline U32 portOf(Lanx::IntfId intfId) {
  std::string const name = intfId.name();
  return static_cast<U32>(std::stoul(name.substr(name.rfind('/') + 1)));
}

/// One register entry of one port; each field is `width` bits wide and wraps.
struct RegKey {
  U32 copId;
  U32 port;
  U8 reg;
  U8 entry;
  auto operator<=>(RegKey const&) const = default;
};

class ChipReader : public HwReader {
 public:
  ChipReader(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 port, CounterIndex first)
      : HwReader(entry), copId(copId), port(port), first_(first) {}
  U64 getValByField(U32 field) const override {
    auto it = values.find(field);
    return it == values.end() ? 0 : it->second;
  }
  /// The entry's fields take consecutive slots from `first`, in field order.
  CounterIndex getSnapshotIndexByField(U32 field) const override {
    U32 rank = 0;
    for (auto it = descriptor()->counterFieldIter(); !it.atEnd(); ++it)
      rank += it.key() < field ? 1 : 0;
    return CounterIndex(first_.value() + rank);
  }
  U32 copId;
  U32 port;
  std::map<U32, U64> values;

 private:
  CounterIndex first_;
};

/// The chip and its back end. A pass queues at most `roomPerPass` reads (0: no limit).
class TestChip : public HwReaderHelper {
 public:
  static constexpr unsigned width = 16;

  TestChip() : HwReaderHelper(Kiv::Name("testChip")) {}

  void count(RegKey key, U8 field, U64 events) {
    total_[{key, field}] += events;
    auto& value = hardware_[{key, field}];
    value = (value + events) & ((U64{1} << width) - 1);
  }
  U64 total(RegKey key, U8 field) const {
    auto it = total_.find({key, field});
    return it == total_.end() ? 0 : it->second;
  }
  /// Reads queued per port since the test last looked.
  std::map<U32, unsigned> reads;
  unsigned roomPerPass = 0;

  void prepareEnqueue() override {
    queuedThisPass_ = 0;
    enqueueReadyIs(true);
  }
  bool enqmsg(U32, Kiv::Ptr<HwReader> const& hwReader) override {
    if (roomPerPass && queuedThisPass_ == roomPerPass) return false;
    ++queuedThisPass_;
    auto* reader = static_cast<ChipReader*>(hwReader.ptr());
    ++reads[reader->port];
    queued_.insert(reader);
    return true;
  }
  void postEnqueue() override {}
  bool resultsReady() override { return true; }
  void getResults(U32, Kiv::Ptr<HwReader> const& hwReader) override {
    auto* reader = static_cast<ChipReader*>(hwReader.ptr());
    if (!queued_.count(reader)) return;
    AsicReadEntryId const id = reader->readEntryId();
    RegKey const key{reader->copId, reader->port, id.id(), id.entryId()};
    for (auto it = reader->descriptor()->counterFieldIter(); !it.atEnd(); ++it) {
      auto found = hardware_.find({key, it.key()});
      reader->values[it.key()] = found == hardware_.end() ? 0 : found->second;
    }
  }
  void resultsCleanup() override { queued_.clear(); }
  Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& descriptor, U32 copId,
                                     U32 id, U32, U32, U32, CounterIndex snapshotIndex) override {
    auto reader = Kiv::make<ChipReader>(descriptor, copId, id, snapshotIndex);
    reader->intervalCountIs(descriptor->interval());  // first read in the interval-th train
    return reader;
  }
  U32 intfIdToPortId(Lanx::IntfId intfId) override { return portOf(intfId); }

 private:
  std::map<std::pair<RegKey, U8>, U64> hardware_;
  std::map<std::pair<RegKey, U8>, U64> total_;
  std::set<ChipReader*> queued_;
  unsigned queuedThisPass_ = 0;
};

/// The host's interface reader: its registers are addressed by its port.
template <class Reader>
class PortReader : public Reader {
 public:
  using Reader::Reader;
  U32 entryIdentifier(AsicReadEntryId) override { return this->id(); }
};

/// The host's chip hooks: every interface is on module 0 unless moved, port = its number.
class TestSmHelper : public HwReaderQueueSmHelper {
 public:
  TestSmHelper() : HwReaderQueueSmHelper(Kiv::Name("testSmHelper")) {}
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return portOf(intfId); }
  S32 intfIdToCopId(Lanx::IntfId intfId) const override {
    auto it = copOf.find(intfId);
    return it == copOf.end() ? 0 : it->second;
  }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    if (queueReaders) return Kiv::make<PortReader<IntfQueueStatReader>>(intfId, map);
    return Kiv::make<PortReader<IntfStatReader>>(intfId, map);
  }
  U8 intfIdToNumUnicastQueues(Lanx::IntfId) const override { return numUnicast; }
  U8 intfIdToNumMulticastQueues(Lanx::IntfId) const override { return numMulticast; }

  std::map<Lanx::IntfId, S32> copOf;
  Kiv::Ptr<AsicCounterMap> map;
  bool queueReaders = false;
  U8 numUnicast = 4;
  U8 numMulticast = 0;
};

/// The host's machine: all it adds is the back end's start-up hook.
template <class Base>
class HostSm : public Base {
 public:
  using Base::Base;
  void doHwReaderHelperInit() override { ++helperInits; }
  int helperInits = 0;
};

}  // namespace IntfTest
