/*
 * Gives the key of a counter table its order, hash and text form, and builds the mount paths of
 * the tables that the key names. Parsing and printing both go through Kiv's generic value
 * functions, and the two path functions differ only in the format they pass to tablePath.
 */
#include "flex/OrvaFlexCounterCommon.h"

#include <cstdio>

namespace Orva::FlexCounter {

CounterTableKey::CounterTableKey(Kiv::String8::IteratorConst& begin,
                                 Kiv::String8::IteratorConst const& end)
    : CounterTableKey(Kiv::valueParse<CounterTableKey>(begin, end)) {}

bool CounterTableKey::operator<(CounterTableKey const& other) const {
  // Feature 0xFFFFFFFF counts as -1 here and sorts before feature 0; equal features fall back to
  // the FAP.
  auto const mine = static_cast<S32>(featureId_);
  auto const theirs = static_cast<S32>(other.featureId_);
  if (mine != theirs) return mine < theirs;
  return fapId_ < other.fapId_;
}

U32 CounterTableKey::hash() const {
  U32 h = 0;
  for (U32 word : {featureId_, fapId_.value()}) {
    for (int byte = 0; byte < 4; ++byte) {
      h += (word >> (8 * byte)) & 0xFF;
      h += h << 10;
      h ^= h >> 6;
    }
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

Kiv::String8 valueToStrep(CounterTableKey const& key) { return Kiv::valueText(key); }

std::ostream& operator<<(std::ostream& out, CounterTableKey const& key) {
  return out << valueToStrep(key);
}

CounterTableKey sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, CounterTableKey*) {
  return CounterTableKey(begin, end);
}

Kiv::Ptr<CounterTableDir> counterTableDirFactory(Kiv::Name name) {
  return Kiv::make<CounterTableDir>(std::move(name));
}

namespace {
Kiv::String8 tablePath(char const* format, FlexCounters::FeatureId featureId,
                       FlexCounters::FapId fapId) {
  // The longer format has 33 fixed characters before the numbers; two ten-digit numbers and a
  // slash make 54, well inside the buffer.
  char path[96];
  std::snprintf(path, sizeof path, format, featureId, fapId);
  return Kiv::String8(path);
}
}  // namespace

Kiv::String8 counterTablePath(FlexCounters::FeatureId featureId, FlexCounters::FapId fapId) {
  return tablePath("flexCounter/counterTable/%u/%u", featureId, fapId);
}

Kiv::String8 snapshotTablePath(FlexCounters::FeatureId featureId, FlexCounters::FapId fapId) {
  return tablePath("flexCounter/snapshotCounterTable/%u/%u", featureId, fapId);
}

}  // namespace Orva::FlexCounter
