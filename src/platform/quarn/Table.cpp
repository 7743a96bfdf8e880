/*
 * Counts damage reports before passing them on, and turns a reader into a writer by replacing its
 * store.
 */
#include "platform/quarn/Table.h"

namespace Quarn {

void Table::corruptionDetected(Kiv::String8 const& message) const {
  ++corruptions_;
  if (handler_) handler_(message);
}

void Table::writableIs(U64 rows) {
  if (store_.writable()) return;
  store_ = Store(store_.geometry(), store_.identity(), FileSpec{path(), Access::write, rows});
}

}  // namespace Quarn
