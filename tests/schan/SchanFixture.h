#pragma once
// A simulated chip with its descriptions and register entries, and the two rings in front of it.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "schan/SchanLiteHwReader.h"
#include "schan/TesselHwReader.h"
#include "sim/SimChip.h"

namespace SchanTest {

using namespace Orva::Counters;

inline U64 maskOf(U32 width) { return width >= 64 ? ~U64{0} : (U64{1} << width) - 1; }

/// Two registers of `ports` instances: a single-field register, and a six-word table entry whose
/// fields cross word boundaries.
inline std::vector<Sim::SimRegister> twoRegisters(U32 ports, U32 narrowWidth = 16) {
  return {
      {"portPkts", false, 0x21, 0x1000, 4, ports, 1, {{0, narrowWidth}}},
      {"portBytes", true, 0x55, 0x8000, 16, ports, 6, {{0, 48}, {48, 40}, {88, 12}, {128, 64}}},
  };
}

/// The chip, and what a host loads from its static tables: a description and an entry per
/// register; entry `r` has the id {r, 0}.
struct SimSetup {
  explicit SimSetup(std::vector<Sim::SimRegister> registers, U16 interval = 1)
      : chip(Kiv::make<Sim::SimChip>(registers)) {
    for (U32 r = 0; r < registers.size(); ++r) {
      descriptions.push_back(Sim::simDescription(registers[r]));
      auto entry = asicReadEntryFactory(AsicReadEntryId(static_cast<U8>(r), 0), interval);
      for (U32 f = 0; f < registers[r].fields.size(); ++f)
        entry->counterFieldIs(
            AsicFieldInfo(static_cast<U8>(f), maskOf(registers[r].fields[f].width)));
      entry->descriptorIs(descriptions.back().get());
      entries.push_back(entry);
    }
  }
  Kiv::Ptr<Sim::SimChip> chip;
  std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> descriptions;
  std::vector<Kiv::Ptr<AsicReadEntry>> entries;
};

/// The command ring and a back end of class BackEnd in front of it.
template <class BackEnd>
struct CmdRingOf {
  CmdRingOf(Kiv::Ptr<Tessel::SchanDevice> const& device, U32 ringBytes, Kiv::Name name = "tessel")
      : config(Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig")),
        status(Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus")),
        ringSm(Tessel::cmdRingSmFactory(config, status,
                                        Kiv::make<Tessel::TesselCmdRing>(device, ringBytes))),
        backEnd(Kiv::make<BackEnd>(std::move(name), ringSm, config, status)) {
    backEnd->cmdRingStatusSmIs(cmdRingStatusSmFactory(config, status));
  }
  void copIdToHverIs(U32 copId, U8 hver) { backEnd->copIdToHverIs(copId, hver); }
  static constexpr char const* facility = "TesselHwReader";

  Kiv::Ptr<Tessel::CmdRingConfig> config;
  Kiv::Ptr<Tessel::CmdRingStatus> status;
  Kiv::Ptr<Tessel::CmdRingSm> ringSm;
  Kiv::Ptr<BackEnd> backEnd;
};

/// The command ring and the library's back end.
using CmdRing = CmdRingOf<TesselHwReaderHelper>;

/// The lite ring and its back end.
struct LiteRing {
  LiteRing(Kiv::Ptr<Tessel::SchanDevice> const& device, U32 ringBytes)
      : ring(Kiv::make<Tessel::SchanLiteRing>(device, ringBytes / 4)),
        backEnd(Kiv::make<SchanLiteHwReaderHelper>("lite", ring)) {}
  void copIdToHverIs(U32 copId, U8 hver) { backEnd->copIdToHverIs(copId, hver); }
  static constexpr char const* facility = "SchanLiteHwReader";

  Kiv::Ptr<Tessel::SchanLiteRing> ring;
  Kiv::Ptr<SchanLiteHwReaderHelper> backEnd;
};

/// One module's readers of every entry for one port, as the polling engine makes them.
struct PortReaders {
  U32 copId;
  U32 port;
  std::vector<Kiv::Ptr<HwReader>> readers;
};

inline PortReaders portReaders(HwReaderHelper& backEnd, SimSetup const& sim, U32 copId, U32 port) {
  PortReaders p{copId, port, {}};
  U32 slot = 0;
  for (auto const& entry : sim.entries) {
    p.readers.push_back(backEnd.hwReaderFactory(entry, copId, port, 0, 0, 0, CounterIndex(slot)));
    slot += static_cast<U32>(entry->counterFieldSize());
  }
  return p;
}

/// Runs one train the way the polling engine does: passes of prepareEnqueue, enqmsg until a
/// refusal, postEnqueue, resumed after `resumeDelay` until every reader was queued; then waits
/// for the results, hands them out and cleans up. Returns the number of passes.
inline int runTrain(HwReaderHelper& backEnd, std::vector<PortReaders> const& ports,
                    double resumeDelay = 0.05) {
  size_t port = 0;
  size_t reader = 0;
  auto const queued = [&] { return port == ports.size(); };
  auto const step = [&] {
    if (++reader < ports[port].readers.size()) return;
    reader = 0;
    while (++port < ports.size() && ports[port].readers.empty()) {
    }
  };
  int passes = 0;
  while (!queued()) {
    KIV_ASSERT(passes < 1000);
    ++passes;
    backEnd.prepareEnqueue();
    while (backEnd.enqueueReady() && !queued() &&
           backEnd.enqmsg(ports[port].copId, ports[port].readers[reader]))
      step();
    backEnd.postEnqueue();
    if (!queued()) Kiv::activityManager()->advance(resumeDelay);
  }
  for (int tries = 0; !backEnd.resultsReady(); ++tries) {
    KIV_ASSERT(tries < 10000);
    Kiv::activityManager()->advance(0.01);
  }
  for (auto const& p : ports)
    for (auto const& r : p.readers) backEnd.getResults(p.copId, r);
  backEnd.resultsCleanup();
  return passes;
}

}  // namespace SchanTest
