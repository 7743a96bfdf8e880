/*
 * Supplies a base catalogue whose virtual hooks raise exceptions, and two test catalogues that
 * fill themselves on construction. Both test classes go through one shared helper, so they carry
 * the same three counters and differ only in window lengths. The base factory returns an empty
 * catalogue.
 */
#include "drop/DropConfig.h"

#include <initializer_list>

namespace Orva::Counters {

namespace {

// Each write replaces or creates an entry, so a second handleInitialized() leaves the same
// contents.
void fillTestCatalogue(DropCounterConfig& catalogue, std::initializer_list<U32> windows) {
  struct Counter {
    U32 id;
    char const* name;
    U32 threshold;
  };
  static constexpr Counter counters[] = {
      {0, "CounterA", 0}, {1, "CounterB", 0}, {2, "CounterC", 100}};
  for (auto const& c : counters)
    catalogue.counterInfoIs(c.id, DropCounterInfo(c.id, c.name, Adverse, c.threshold));
  for (auto const& c : counters) catalogue.counterNameToIdIs(c.name, c.id);
  for (auto const& c : counters) catalogue.counterIdToNameIs(c.id, c.name);
  U32 index = 0;
  // The position in `windows` becomes the key: {300, 600, 3600} is stored as 0 to 300, 1 to 600
  // and 2 to 3600.
  for (U32 seconds : windows) catalogue.queueInfoIs(index++, seconds);
}

}  // namespace

Kiv::String8 DropCounterConfig::getChipName(ChipType, U32) const {
  Kiv::throwNoImplementationException("Info::getChipName()");
}

void DropCounterConfig::handleInitialized() {
  Kiv::throwNoImplementationException("Info::handleInitialized()");
}

Kiv::Ptr<DropCounterConfig> dropCounterConfigFactory() { return Kiv::make<DropCounterConfig>(); }

InternalDropTestCounterConfig::InternalDropTestCounterConfig() {
  // A virtual call made during construction cannot reach an override in a further derived class,
  // so such a class must fill itself.
  InternalDropTestCounterConfig::handleInitialized();
}

void InternalDropTestCounterConfig::handleInitialized() {
  fillTestCatalogue(*this, {TimeConstants::oneMinute, TimeConstants::tenMinutes,
                            TimeConstants::oneHour, TimeConstants::oneDay, TimeConstants::oneWeek});
}

Kiv::Ptr<InternalDropTestCounterConfig> internalDropTestCounterConfigFactory() {
  return Kiv::make<InternalDropTestCounterConfig>();
}

FlowTrendTestDropCounterConfig::FlowTrendTestDropCounterConfig() {
  FlowTrendTestDropCounterConfig::handleInitialized();
}

void FlowTrendTestDropCounterConfig::handleInitialized() {
  fillTestCatalogue(
      *this, {TimeConstants::fiveMinutes, TimeConstants::tenMinutes, TimeConstants::oneHour});
}

Kiv::Ptr<FlowTrendTestDropCounterConfig> flowTrendTestDropCounterConfigFactory() {
  return Kiv::make<FlowTrendTestDropCounterConfig>();
}

}  // namespace Orva::Counters
