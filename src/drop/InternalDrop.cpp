#include "drop/InternalDrop.h"

#include <sstream>

#include "platform/statehub/TableRegistry.h"

STATEHUB_TABLE_TYPE(Orva::Counters::InternalDrop::InternalDropTable);

namespace Orva::Counters::InternalDrop {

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

InternalDropEvent Status::internalDropIs(InternalDropEvent const& row) {
  internalDrop_.write(row, true);
  versionInc();
  return row;
}

InternalDropEvent Status::newInternalDrop(InternalDropEvent const& row) {
  return internalDrop_.write(row, false);
}

InternalDropEvent Status::internalDropDel(InternalDropKey const& key) {
  InternalDropEvent const removed = internalDrop_.remove(key);
  if (removed != InternalDropEvent()) versionInc();
  return removed;
}

InternalDropEvent Status::internalDropDel(Iterator const& at) {
  return at == internalDropEnd() ? InternalDropEvent() : internalDropDel(at->key);
}

void Status::internalDropDelAll() {
  internalDrop_.removeAll();
  versionInc();
}

void Status::internalDropCommit(InternalDropEvent const* row) {
  internalDrop_.commit(row);
  versionInc();
}

Kiv::Ptr<Config> configFactory(Kiv::Name name) { return Kiv::make<Config>(std::move(name)); }
Kiv::Ptr<CliConfig> cliConfigFactory(Kiv::Name name) {
  return Kiv::make<CliConfig>(std::move(name));
}
Kiv::Ptr<SharedConfig> sharedConfigFactory(Kiv::Name name) {
  return Kiv::make<SharedConfig>(std::move(name));
}
Kiv::Ptr<Status> statusFactory(Kiv::Name name) { return Kiv::make<Status>(std::move(name)); }

}  // namespace Orva::Counters::InternalDrop
