/*
 * Runs the agent process: builds its jobs on one chip link, runs the event loop until the
 * supervisor asks it to finish, then compares published counts with the chip's totals. The loop
 * runs in slices of a tenth of a second, because the finish flag is set inside it, by the answer
 * to a processed poll. The exit status is 0 only if both reports return true.
 */
#include "HostAgent.h"

#include <unistd.h>

#include <cstdio>

#include "CounterFiles.h"
#include "DropMonitors.h"
#include "FlexCounting.h"
#include "PortPolling.h"
#include "Report.h"

namespace Demo {

namespace {

// The chip's total runs on across agents, so the starting count is taken off: a total of 5000 with
// 1200 at the start must match a published 3800.
bool reportPorts(PortPolling const& ports, ChipLink& chip) {
  std::vector<std::string> columns;
  for (Recipe const& r : portRecipes) columns.push_back(r.name);
  Report report("\"current\" port counters: growth since this agent started", columns);
  for (U32 port = 0; port < portCount; ++port) {
    std::vector<Report::Cell> cells;
    for (Recipe const& r : portRecipes)
      cells.push_back({ports.current(port, r.stat),
                       chip.total(r.reg, port, r.field) - ports.startingCount(port, r)});
    report.row(portIntf(port).name(), cells);
  }
  return report.print();
}

bool reportFlex(FlexCounting const& flex, ChipLink& chip) {
  Report report("flex counters: packets since each got its counter", {"packets"});
  for (auto const& o : flex.objects())
    report.row(o.name + ", counter " + std::to_string(o.index),
               {{o.published(), chip.total(o.reg, o.instance, 0) - o.chipAtStart}});
  return report.print();
}

}  // namespace

int runAgent(int linkFd, Agent::StartupMode mode) {
  auto chip = Kiv::make<ChipLink>(linkFd);
  auto tables = Kiv::make<Statehub::EntityManager>();
  auto mount = Kiv::make<KivQuarn::Mount>(tables);
  mount->handleInitialized();

  // The jobs start in this order: polling, counter files, drop monitors, flex counters.
  PortPolling ports(chip, mode);
  CounterFiles files(chip);
  DropMonitors drops(chip, mount, ports);
  FlexCounting flex(chip, tables);
  while (!chip->finished()) Kiv::activityManager()->runUntil(Kiv::now() + 0.1);

  std::printf("\nagent %d: %llu polls done, what it holds in its own memory:\n", getpid(),
              static_cast<unsigned long long>(ports.polls()));
  // Both reports run before their results are combined, so a mismatch in the first does not skip
  // the second.
  bool const portsRight = reportPorts(ports, *chip);
  bool const flexRight = reportFlex(flex, *chip);
  std::fflush(stdout);
  return portsRight && flexRight ? 0 : 1;
}

}  // namespace Demo
