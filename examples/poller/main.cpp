// The smallest polling host: one module of four ports on the simulated chip, polled through the
// command ring. It counts traffic on the chip for a while, lets it stop, and checks that every
// port's published counts equal the chip's true totals; it exits non-zero when one does not.
// docs/host-guide.md quotes the host's part of this file.
#include <cstdio>
#include <string>
#include <vector>

#include "intf/OrvaCounterInterfaceSm.h"
#include "schan/TesselHwReader.h"
#include "sim/SimChip.h"

namespace {

using namespace Orva::Counters;

constexpr U32 module = 1;
constexpr U8 headerVersion = 3;
constexpr U32 portCount = 4;
/// Port p (from 0) is "Ethernet1/<p+1>".
Lanx::IntfId portIntf(U32 port) { return Lanx::IntfId::ethernet(module, port + 1); }
U32 portOf(Lanx::IntfId intfId) {
  std::string const name = intfId.name();
  return std::stoul(name.substr(name.rfind('/') + 1)) - 1;
}

/// Two registers with one instance per port, 16 bits wide, so that they wrap within a run.
enum Reg : U8 { rxPkts, txPkts };
std::vector<Sim::SimRegister> const chipRegisters = {
    {"rxPkts", false, 0x21, 0x1000, 4, portCount, 1, {{0, 16}}},
    {"txPkts", false, 0x22, 0x2000, 4, portCount, 1, {{0, 16}}},
};
struct Published {
  IntfCounter stat;
  Reg reg;
};
std::vector<Published> const published = {{inUcastPkts, rxPkts}, {outUcastPkts, txPkts}};

// Each port's registers are instance `port` of a register: the reader names the instance.
class PortReader : public IntfStatReader {
 public:
  using IntfStatReader::IntfStatReader;
  U32 entryIdentifier(AsicReadEntryId) override { return id(); }
};

class Ports : public HwReaderSmHelper {
 public:
  explicit Ports(Kiv::Ptr<AsicCounterMap> map)
      : HwReaderSmHelper(Kiv::Name("ports")), map_(std::move(map)) {}
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return portOf(intfId); }
  S32 intfIdToCopId(Lanx::IntfId) const override { return module; }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map_; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<PortReader>(intfId, map_);
  }

 private:
  Kiv::Ptr<AsicCounterMap> map_;
};

class PollingSm : public CounterInterfaceSm {
 public:
  using CounterInterfaceSm::CounterInterfaceSm;
  // The back end's start-up, run by handleInitialized before the first reader is made.
  void doHwReaderHelperInit() override {
    static_cast<TesselHwReaderHelper&>(*hwReaderHelper()).copIdToHverIs(module, headerVersion);
  }
};

class PollingHost {
 public:
  explicit PollingHost(Kiv::Ptr<Tessel::SchanDevice> const& chip) {
    // The register table and the recipes: each register's description is the chip's
    // BcmAsicBase, with the S-channel layout of its instances.
    auto table = map_->intfCounterRegsIs(0);
    for (Published const& p : published) {
      descriptions_.push_back(Sim::simDescription(chipRegisters[p.reg]));
      auto entry = asicReadEntryFactory(AsicReadEntryId(p.reg, 0), 1);
      entry->counterFieldIs(AsicFieldInfo(0, 0xFFFF));
      entry->descriptorIs(descriptions_.back().get());
      table->entryIs(entry);
      map_->intfCounterMapIs(p.stat)->counterRegIs(
          0, AsicReadEntryFieldId(AsicReadEntryId(p.reg, 0), 0, add));
    }

    // The back end: the command ring in front of the chip.
    auto ringConfig = Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig");
    auto ringStatus = Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus");
    auto ring = Tessel::cmdRingSmFactory(ringConfig, ringStatus,
                                         Kiv::make<Tessel::TesselCmdRing>(chip, 4096));
    auto backEnd = tesselHwReaderHelperFactory("cmdRing", ring, ringConfig, ringStatus);
    backEnd->cmdRingStatusSmIs(cmdRingStatusSmFactory(ringConfig, ringStatus));

    // The module, and each port's configuration, "current" counters and status.
    config_->periodPollIs(0.1);
    modules_->fapIs(module);
    for (U32 port = 0; port < portCount; ++port) {
      Lanx::IntfId const intf = portIntf(port);
      intfConfigs_->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(intf));
      auto counters = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(intf.name()));
      counters->intfCounterIs(Kiv::Name("current"));
      intfCounters_->intfCounterDirIs(intf, counters);
      auto status = Kiv::make<Interface::EthPhyIntfStatus>(intf);
      status->activeIs(true);
      intfStatuses_->intfStatusIs(status);
    }

    // The machine. The snapshot table lives in local memory here; a host that carries its
    // counts over a restart keeps it in a shared file.
    sm_ = Kiv::make<PollingSm>(
        config_, status_, modules_, backEnd, Kiv::make<Ports>(map_), Kiv::make<IntfRegSnapshots>(),
        intfConfigs_, intfStatuses_, intfCounters_,
        Kiv::make<Interface::GlobalIntfConfig>(Kiv::Name("global")),
        Kiv::make<Errdisable::CauseStatus>(Kiv::Name("errdisable")), Agent::coldStart,
        Kiv::make<Agent::StartupModeConfig>(Kiv::Name("startup")));
    sm_->hasNotificationActiveIs(true);
    sm_->handleInitialized();
    static_cast<IntfReaderDir&>(*sm_->intfReaderDir()).agentInitializedIs(true);
  }
  ~PollingHost() { sm_->kivDoZombieReactors(true); }

  U64 current(U32 port, IntfCounter stat) const {
    auto const& s = intfCounters_->intfCounterDir(portIntf(port))
                        ->intfCounter(Kiv::Name("current"))
                        ->statistics();
    return stat == inUcastPkts ? s.inUcastPkts : s.outUcastPkts;
  }
  U64 polls() const { return status_->fetchCount(); }

 private:
  std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> descriptions_;
  Kiv::Ptr<AsicCounterMap> map_ = asicCounterMapFactory(0, 0);
  Kiv::Ptr<Config> config_ = Kiv::make<Config>();
  Kiv::Ptr<Status> status_ = Kiv::make<Status>();
  Kiv::Ptr<FapInfoDir> modules_ = Kiv::make<FapInfoDir>();
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> intfConfigs_ =
      Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("intfConfig"));
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir> intfStatuses_ =
      Kiv::make<Interface::AllEthPhyIntfStatusDir>(Kiv::Name("intfStatus"));
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounters_ =
      Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("intfCounter"));
  Kiv::Ptr<PollingSm> sm_;
};

/// Runs the loop until `done` holds; false when it did not within `seconds`.
template <class Done>
bool runUntil(Done done, Kiv::Seconds seconds) {
  Kiv::Seconds const deadline = Kiv::now() + seconds;
  while (!done()) {
    if (Kiv::now() > deadline) return false;
    Kiv::activityManager()->runUntil(Kiv::now() + 0.01);
  }
  return true;
}

}  // namespace

int main() {
  auto chip = Kiv::make<Sim::SimChip>(chipRegisters);
  chip->moduleIs(module, headerVersion);
  chip->latencyIs(0.002);
  PollingHost host(chip);

  // Traffic for about two seconds, in steps of 50 ms: at most a few thousand packets between
  // two polls, so a 16-bit register wraps several times in the run but never twice unseen.
  for (U32 step = 0; step < 40; ++step) {
    for (U32 port = 0; port < portCount; ++port) {
      chip->count(module, rxPkts, port, 0, 1500 + 700 * port + 37 * step);
      chip->count(module, txPkts, port, 0, 900 + 400 * port + 53 * step);
    }
    Kiv::activityManager()->runUntil(Kiv::now() + 0.05);
  }
  // Two more polls: the second started after the last count.
  U64 const polls = host.polls();
  if (!runUntil([&] { return host.polls() >= polls + 2; }, 10.0)) {
    std::printf("poller: FAILED, polling stopped after %llu polls\n",
                static_cast<unsigned long long>(host.polls()));
    return 1;
  }

  bool right = true;
  std::printf("%-14s %16s %16s %16s %16s\n", "", "inUcastPkts", "chip", "outUcastPkts", "chip");
  for (U32 port = 0; port < portCount; ++port) {
    std::printf("%-14s", portIntf(port).name().c_str());
    for (Published const& p : published) {
      U64 const polled = host.current(port, p.stat);
      U64 const total = chip->total(module, p.reg, port, 0);
      right = right && polled == total;
      std::printf(" %16llu %16llu", static_cast<unsigned long long>(polled),
                  static_cast<unsigned long long>(total));
    }
    std::printf("\n");
  }
  std::printf("%s after %llu polls\n",
              right ? "poller: every polled count equals the chip's total"
                    : "poller: FAILED, a polled count differs from the chip's total",
              static_cast<unsigned long long>(host.polls()));
  return right ? 0 : 1;
}
