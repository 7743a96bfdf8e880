#include "drop/InternalDrop.h"

#include <sstream>

#include "platform/statehub/TableRegistry.h"

STATEHUB_TABLE_TYPE(Orva::Counters::InternalDrop::InternalDropTable);

namespace Orva::Counters::InternalDrop {

namespace {
bool const tableRegistered =
    registerEventTable<Status>(258, "internalDrop", 259, "internalDropControl");
}  // namespace

U32 InternalDropKey::hash() const {
  return KeyHash()
      .add(chipId_)
      .add(static_cast<U32>(chipType_))
      .add(counterId_.value())
      .add(offset_.value())
      .value();
}

Delta InternalDropEvent::delta(U32 index) const {
  KIV_ASSERT(index < Constants::supportedRateQueueCount());
  Delta const* deltas[] = {&delta1_, &delta2_, &delta3_, &delta4_, &delta5_};
  return *deltas[index];
}

void InternalDropEvent::deltaIs(U32 index, Delta const& delta) {
  KIV_ASSERT(index < Constants::supportedRateQueueCount());
  Delta* deltas[] = {&delta1_, &delta2_, &delta3_, &delta4_, &delta5_};
  *deltas[index] = delta;
}

Kiv::String8 InternalDropEvent::quarnString() const {
  std::ostringstream out;
  out << "[ chipId:" << key_.chipId() << ", counterId:" << key_.counterId()
      << "] = value:" << dropCount() << " ( 1:" << delta1_ << " 2:" << delta2_ << " 3:" << delta3_
      << " 4:" << delta4_ << " 5:" << delta5_ << " )";
  return Kiv::String8(out.str());
}

Status::Status(Kiv::Name name)
    : Entity(std::move(name)),
      internalDrop_("internalDrop", Kiv::String8(this->name() + "/internalDrop"),
                    {[this](InternalDropKey const& key) { internalDropNotify(key); },
                     [this] { internalDropNotifyCollection(); }}),
      counters_("internalDrop") {}

InternalDropEvent Status::internalDropIs(InternalDropEvent const& row) {
  counters_.writes.inc();
  internalDrop_.safeWrite(row);
  versionInc();
  return row;
}

InternalDropEvent Status::newInternalDrop(InternalDropEvent const& row) {
  internalDrop_.safeWrite(row);
  return row;
}

InternalDropEvent Status::internalDropDel(InternalDropKey const& key) {
  counters_.removals.inc();
  InternalDropEvent const removed = internalDrop_.safeRemove(key);
  if (removed != InternalDropEvent()) versionInc();
  return removed;
}

InternalDropEvent Status::internalDropDel(Iterator const& at) {
  return at == internalDropEnd() ? InternalDropEvent() : internalDropDel(at->key);
}

void Status::internalDropDelAll() {
  // A removal leaves the walk's place as it is, so the walk goes on from the removed row.
  for (Iterator it = internalDropIter(); it != internalDropEnd(); ++it) internalDropDel(it);
  versionInc();
}

void Status::internalDropCommit(InternalDropEvent const*) {
  counters_.writes.inc();
  internalDrop_.directCommit();
  versionInc();
}

void Status::internalDropNotify(InternalDropKey const&) { counters_.notifications.inc(); }

Kiv::Ptr<Config> configFactory(Kiv::Name name) { return Kiv::make<Config>(std::move(name)); }
Kiv::Ptr<CliConfig> cliConfigFactory(Kiv::Name name) {
  return Kiv::make<CliConfig>(std::move(name));
}
Kiv::Ptr<SharedConfig> sharedConfigFactory(Kiv::Name name) {
  return Kiv::make<SharedConfig>(std::move(name));
}
Kiv::Ptr<Status> statusFactory(Kiv::Name name) { return Kiv::make<Status>(std::move(name)); }

}  // namespace Orva::Counters::InternalDrop
