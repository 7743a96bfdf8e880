#pragma once
// A shared-memory table kept as a collection of an entity. The rows live in a table local to the
// process until the owner mounts it; the owner hears of every row its writes change; damage met
// on the way goes to the table's diagnostic trace facility, "QuarnTemp-" and the table's name.
//
//   KivQuarn::KivQuarnMap<EventTable> events_{"event", name() + "/event",
//                                             {[this](Key const& k) { eventNotify(k); }, {}}};
//   events_.safeWrite(row);            // every write names its row's key to the owner
//   Row const row = events_.safeLookup(key);
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Trace.h"
#include "platform/kiv/TypeName.h"
#include "platform/kivquarn/Mount.h"
#include "platform/pelto/Pelto.h"
#include "platform/quarn/QuarnMap.h"

namespace KivQuarn {

/// A table whose in-place changes (rowForUpdate) are published by directCommit(), which is
/// refused when no change is pending.
template <class Key, class Row>
class DirectTable : public Quarn::QuarnMap<Key, Row> {
  using Base = Quarn::QuarnMap<Key, Row>;

 public:
  DirectTable() { pending_.reserve(16); }
  explicit DirectTable(Quarn::FileSpec const& file) : Base(file) { pending_.reserve(16); }

  Row& rowForUpdate(Key const& key) {
    Row& row = Base::rowForUpdate(key);
    if (std::find(pending_.begin(), pending_.end(), key) == pending_.end()) pending_.push_back(key);
    return row;
  }
  /// Publishes the pending changes and calls `changed` with the key of each row they changed.
  /// Raises Pelto::AssertException when no in-place change is pending.
  template <class F>
  void directCommit(F&& changed) {
    Pelto::peltoAssert(!pending_.empty(),
                       "QuarnWriter::directCommit() not in direct mode! Make sure the "
                       "DirectIs/Commit are properly paired!");
    this->commit();
    for (Key const& key : pending_) changed(key);
    pending_.clear();
  }
  void directCommit() {
    directCommit([](Key const&) {});
  }
  /// Removes every row, and with them any pending in-place change.
  void rowDelAll() {
    pending_.clear();
    Base::rowDelAll();
  }

 private:
  std::vector<Key> pending_;
};

/// The collection: `Table` is a DirectTable (or derives from one) whose rows carry their key.
/// A damaged row met by a write, a removal or a commit is reported to the table and raises
/// Pelto::AssertException; a lookup answers the empty row Row{} instead.
template <class Table>
class KivQuarnMap {
 public:
  using Key = typename Table::KeyType;
  using Row = typename Table::RowType;
  using Iterator = typename Table::Iterator;

  /// What the owner is told: the key of each row that a write, removal or commit changed, and
  /// a change of the whole collection (the table switched for another).
  struct Callbacks {
    std::function<void(Key const&)> rowChanged;
    std::function<void()> collectionChanged;
  };

  KivQuarnMap(Kiv::String8 name, Kiv::String8 fullPath, Callbacks callbacks)
      : name_(std::move(name)),
        fullPath_(std::move(fullPath)),
        callbacks_(std::move(callbacks)),
        diagnostics_(Kiv::traceFacility("QuarnTemp-" + std::string(name_))) {
    attach(Kiv::make<Table>());
  }

  Kiv::String8 const& name() const { return name_; }
  Kiv::String8 const& fullPath() const { return fullPath_; }
  /// The facility that damage reports are traced to, at level 0.
  Kiv::TraceFacility const& diagnostics() const { return diagnostics_; }

  Table& table() const { return *table_; }
  Kiv::Ptr<Table> const& control() const { return table_; }
  /// Switches to another table, whose damage reports then go to diagnostics(); the rows of the
  /// table used so far are left behind.
  void controlIs(Kiv::Ptr<Table> table) {
    attach(Kiv::validPtr(std::move(table)));
    if (callbacks_.collectionChanged) callbacks_.collectionChanged();
  }
  /// Mounts the table at fullPath() through `mount` and switches to it; raises as the mount
  /// does, and then keeps the table it had.
  void mountIs(Mount& mount, MountInfo const& info) {
    controlIs(Kiv::ptr_cast<Table>(mount.doMount(fullPath_, Kiv::typeName<Table>(), info)));
  }

  Iterator begin() const { return table_->begin(); }
  Iterator end() const { return table_->end(); }
  U64 size() const { return table_->size(); }

  /// The row of `key`; Row{} when there is none or it is damaged.
  Row safeLookup(Key const& key) const { return table_->row(key); }
  /// Writes the row whole under its key.
  void safeWrite(Row const& row) {
    guarded([&] { table_->rowIs(row); }, "QuarnMap::safeWrite() in no man's land");
    changed(Table::keyOf(row));
  }
  /// The removed row, or Row{} when there was none.
  Row safeRemove(Key const& key) {
    std::optional<Row> found;
    guarded(
        [&] {
          found = table_->find(key);
          if (found) table_->rowDel(key);
        },
        "QuarnMap::safeRemove() in no man's land");
    if (!found) return Row{};
    changed(key);
    return *found;
  }
  /// Publishes the pending in-place changes made through control()->rowForUpdate().
  void directCommit() {
    guarded([&] { table_->directCommit([this](Key const& key) { changed(key); }); },
            "QuarnMap::directCommit() in no man's land");
  }

 private:
  void attach(Kiv::Ptr<Table> table) {
    table_ = std::move(table);
    table_->corruptionHandlerIs([&facility = diagnostics_](Kiv::String8 const& message) {
      if (facility.enabled(0)) facility.write(0, message);
    });
  }
  void changed(Key const& key) const {
    if (callbacks_.rowChanged) callbacks_.rowChanged(key);
  }
  template <class F>
  void guarded(F&& operation, char const* noMansLand) {
    try {
      operation();
    } catch (Pelto::CorruptionDetectedException const& e) {
      table_->corruptionDetected(e.what());
      throw Pelto::AssertException(noMansLand);
    }
  }

  Kiv::String8 name_;
  Kiv::String8 fullPath_;
  Callbacks callbacks_;
  Kiv::TraceFacility& diagnostics_;
  Kiv::Ptr<Table> table_;
};

}  // namespace KivQuarn
