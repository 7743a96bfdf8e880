/*
 * Gives the chip hooks fallback bodies that assert and then answer 0 or null, makes a counter
 * layout's register table on demand, and holds the one trace ring of the process.
 */
#include "polling/HwReaderHelpers.h"

#include "polling/IntfReader.h"

namespace Orva::Counters {

namespace {

void purelyVirtual() {
  if (!OrvaBaseHelper::noopAgent()) OrvaBaseHelper::orvaAssert("Purely virtual function invoked");
}

}  // namespace

AsicCounterMap::~AsicCounterMap() {
  ethCounterMapDelAll();
  intfCounterMapDelAll();
  ethInPrioMapDelAll();
  ethOutPrioMapDelAll();
}

Kiv::Ptr<AsicEntryDir> AsicCounterMap::intfCounterRegsIs(U32 id) {
  // The same id returns the present table. Another id replaces it, and a caller that still holds
  // the earlier pointer then has a table this map no longer uses.
  if (!intfCounterRegs_ || intfCounterRegs_->id() != id)
    intfCounterRegs_ = Kiv::validPtr(asicEntryDirFactory(id));
  return intfCounterRegs_;
}

Kiv::Ptr<AsicCounterMap> asicCounterMapFactory(U32 mapId, U32 asicType) {
  return Kiv::make<AsicCounterMap>(mapId, asicType);
}

U32 HwReaderSmHelper::intfIdToPortId(Lanx::IntfId) const {
  purelyVirtual();
  return 0;
}

S32 HwReaderSmHelper::intfIdToCopId(Lanx::IntfId) const {
  purelyVirtual();
  return 0;
}

Kiv::Ptr<AsicCounterMap> HwReaderSmHelper::intfIdToCounterMap(Lanx::IntfId) {
  purelyVirtual();
  return nullptr;
}

Kiv::Ptr<IntfReader> HwReaderSmHelper::intfIdToNewCounterDir(Lanx::IntfId) {
  purelyVirtual();
  return nullptr;
}

Kiv::String8 HwReaderSmHelper::attributeString(Kiv::AttributeId id) const {
  static char const* const names[] = {"intfIdToPortId",     "intfIdToCopId",
                                      "intfIdToCounterMap", "intfIdToNewCounterDir",
                                      "asicCounterMap",     "initialize"};
  // Id 386 gives the first name and 391 the last, so the order of the list must follow the ids;
  // other ids go to the base.
  if (id >= 386 && id < 386 + std::size(names)) return Kiv::String8(names[id - 386]);
  return OrvaBaseHelper::attributeString(id);
}

Ringlog::Ring& pollingRing() {
  static Ringlog::Ring ring;
  return ring;
}

}  // namespace Orva::Counters
