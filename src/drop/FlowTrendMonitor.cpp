/*
 * Implements the hashes, the row text and the status entity of the flow-trend table. Counted
 * writes, removals and commits each go to the shared table and then raise the entity's version,
 * while the table calls back into flowTrendNotify() for changed rows.
 */
#include "drop/FlowTrendMonitor.h"

#include <sstream>

#include "platform/statehub/TableRegistry.h"

STATEHUB_TABLE_TYPE(Orva::Counters::FlowTrendMonitor::FlowTrendTable);

namespace Orva::Counters::FlowTrendMonitor {

namespace {
bool const tableRegistered = registerEventTable<Status>(258, "flowTrend", 259, "flowTrendControl");
}  // namespace

// The order of the add() calls is part of the hash value, which other processes compute too. Keys
// that differ only in chip type share a hash and are told apart by comparison.
U32 FlowTrendKey::hash() const { return KeyHash().add(chipId_).add(counterId_.value()).value(); }

U32 FlowTrendEventKey::hash() const {
  return KeyHash().add(chipId_).add(counterId_.value()).add(interval_).value();
}

Kiv::String8 FlowTrendEvent::quarnString() const {
  std::ostringstream out;
  out << "[ chipId:" << key_.chipId() << ", diffCounterId:" << key_.counterId()
      << ", interval:" << key_.interval() << "] = ( count:" << count_
      << " first:" << firstOccurrence_ << " last:" << lastOccurrence_ << " )";
  return Kiv::String8(out.str());
}

// The path is built from this->name() because the parameter has already been moved into the base.
// The callbacks capture `this`, so they are valid only as long as the entity.
Status::Status(Kiv::Name name)
    : Entity(std::move(name)),
      flowTrend_("flowTrend", Kiv::String8(this->name() + "/flowTrend"),
                 {[this](FlowTrendEventKey const& key) { flowTrendNotify(key); },
                  [this] { flowTrendNotifyCollection(); }}),
      counters_("flowTrend") {}

void Status::flowTrendIs(FlowTrendEvent const& row) {
  counters_.writes.inc();
  flowTrend_.safeWrite(row);
  versionInc();
}

FlowTrendEvent Status::flowTrendDel(FlowTrendEventKey const& key) {
  counters_.removals.inc();
  FlowTrendEvent const removed = flowTrend_.safeRemove(key);
  // Removing an absent key returns the default row and leaves the version alone, though the
  // removal is still counted.
  if (removed != FlowTrendEvent()) versionInc();
  return removed;
}

FlowTrendEvent Status::flowTrendDel(Iterator const& at) {
  return at == flowTrendEnd() ? FlowTrendEvent() : flowTrendDel(at->key);
}

void Status::flowTrendDelAll() {
  // A removal leaves the walk's place as it is, so the walk goes on from the removed row.
  for (Iterator it = flowTrendIter(); it != flowTrendEnd(); ++it) flowTrendDel(it);
  // This raises the version even when the table was empty.
  versionInc();
}

void Status::flowTrendCommit(FlowTrendEvent const*) {
  counters_.writes.inc();
  flowTrend_.directCommit();
  versionInc();
}

void Status::flowTrendNotify(FlowTrendEventKey const&) { counters_.notifications.inc(); }

Kiv::Ptr<Config> configFactory(Kiv::Name name) { return Kiv::make<Config>(std::move(name)); }
Kiv::Ptr<SharedConfig> sharedConfigFactory(Kiv::Name name) {
  return Kiv::make<SharedConfig>(std::move(name));
}
Kiv::Ptr<Status> statusFactory(Kiv::Name name) { return Kiv::make<Status>(std::move(name)); }

}  // namespace Orva::Counters::FlowTrendMonitor
