// A reader in another process: it knows the shared files and their formats, nothing of the
// agent. It mounts everything read-only and checks it against the chip's totals.
#include <cstdio>

#include "CounterFiles.h"
#include "DropMonitors.h"
#include "HostAgent.h"
#include "PortPolling.h"
#include "Report.h"

namespace Demo {

namespace {

bool reportSnapshots(ChipLink& chip) {
  // The slots of the register snapshot follow the register table, which the reader shares
  // with the agent.
  std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> descriptions;
  auto const slots = snapshotSlots(*portCounterMap(descriptions));
  IntfRegSnapshots const snapshots(
      Quarn::FileSpec{"counters/intfRegSnapshots", Quarn::Access::read});
  std::vector<std::string> columns;
  for (Recipe const& r : portRecipes)
    columns.push_back(chipRegisters()[r.reg].name + "." + std::to_string(r.field));
  Report report("register snapshots: running count of each register field", columns);
  for (U32 port = 0; port < portCount; ++port) {
    IntfSnapshot const row =
        snapshots.intfSnapshot(IntfKey(CopIndex(module), IntfIndex(port), IntfKey::runningKind));
    std::vector<Report::Cell> cells;
    // Headings and cells both walk portRecipes, so cell n belongs under heading n. The slot is
    // looked up by register and field, not by the recipe's position, and at() throws if the
    // register table has no slot for a recipe.
    for (Recipe const& r : portRecipes)
      cells.push_back(
          {row[slots.at({static_cast<U8>(r.reg), r.field})], chip.total(r.reg, port, r.field)});
    report.row(portIntf(port).name(), cells);
  }
  return report.print();
}

bool reportQueueRows(ChipLink& chip) {
  using Interface::QueueCounter::AllIntfQueueCounters;
  AllIntfQueueCounters const rows(
      Quarn::FileSpec{AllIntfQueueCounters::defaultPath, Quarn::Access::read});
  std::vector<std::string> columns;
  for (U32 q = 0; q < queueCount; ++q) columns.push_back("queue " + std::to_string(q) + " pkts");
  Report report("queue-counter rows", columns);
  for (U32 port = 0; port < portCount; ++port) {
    auto const row = rows.intfQueueCounter(portIntf(port));
    std::vector<Report::Cell> cells;
    // The chip numbers the queues of all ports in one run: with 8 queues a port, queue 3 of port 2
    // is instance 2 * 8 + 3 = 19. A row that holds too few queues yields 0 here, which shows as
    // wrong once the chip has counted a packet there.
    for (U32 q = 0; q < queueCount; ++q)
      cells.push_back({q < row.queueStat.size() ? row.queueStat[q].pkts : 0,
                       chip.total(queueStats, port * queueCount + q, 0)});
    report.row(portIntf(port).name(), cells);
  }
  return report.print();
}

bool reportCounterFiles(ChipLink& chip) {
  auto const file = shmemManagerFactory(CounterFiles::prefix, module, chipEventCount, modeReadOnly);
  Report report("counter file " + file->current()->filepath(), {"value"});
  for (U32 event = 0; event < chipEventCount; ++event)
    report.row(CounterFiles::eventNames[event],
               {{file->counter("", event).value(), chip.total(chipEvents, event, 0)}});
  return report.print();
}

bool reportDropRows(ChipLink& chip) {
  auto mount = Kiv::make<KivQuarn::Mount>(Kiv::make<Statehub::EntityManager>());
  mount->handleInitialized();
  auto const status = InternalDrop::statusFactory(internalDropStatusName());
  status->mountIs(*mount, KivQuarn::MountInfo(KivQuarn::MountInfo::modeRead));
  Report report("internal-drop rows", {"dropCount", "events"});
  for (U32 id = 0; id < dropCounterCount; ++id) {
    auto const row = status->internalDrop(InternalDrop::InternalDropKey(module, fap, id));
    // No chip total is asked for events: the row's own count fills both halves of the cell, so
    // this column is for information and cannot turn the report wrong. Only dropCount is checked.
    U64 const events = row.eventCount();
    report.row(dropCounterNames[id],
               {{row.dropCount().value(), chip.total(internalDrops, id, 0)}, {events, events}});
  }
  return report.print();
}

}  // namespace

// The link serves to ask the chip for its totals, while the published values come from the shared
// files. The two are read at different moments and so agree reliably only with the chip at rest;
// the supervisor stops the traffic during the second agent's run. The result becomes the exit
// status.
int runReader(int linkFd) {
  auto chip = Kiv::make<ChipLink>(linkFd);
  std::printf("\nreader %d, on the shared files alone\n", getpid());
  bool right = reportSnapshots(*chip);
  // Each report is called on the left of &&, so it still runs and prints after an earlier one has
  // failed.
  right = reportQueueRows(*chip) && right;
  right = reportCounterFiles(*chip) && right;
  right = reportDropRows(*chip) && right;
  std::fflush(stdout);
  return right ? 0 : 1;
}

}  // namespace Demo
