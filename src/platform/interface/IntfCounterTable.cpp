#include "platform/interface/IntfCounterTable.h"

#include <cstring>

#include "platform/statehub/TableRegistry.h"

namespace Quarn::Interface {

// By bytes: a row is plain data, and a reader compares what it copied.
bool IntfCounter::operator==(IntfCounter const& other) const {
  return std::memcmp(this, &other, sizeof other) == 0;
}

}  // namespace Quarn::Interface

STATEHUB_TABLE_TYPE(Quarn::Interface::AllIntfCounterDir);
STATEHUB_TABLE_TYPE(Quarn::Interface::AllIntfCounterSnapshotDir);
