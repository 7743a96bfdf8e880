#pragma once
// The shared-memory event table of a drop monitor and the bookkeeping its status entity adds:
// named operation counters, the corruption texts and the walk that prints every row. The
// internal-drop and flow-trend tables differ only in their key, row and collection name.
#include <string>

#include "platform/kiv/Kiv.h"
#include "platform/kivquarn/Mount.h"
#include "platform/pelto/Pelto.h"
#include "platform/quarn/QuarnMap.h"
#include "platform/thrum/Thrum.h"

namespace Orva::Counters {

/// A table of rows that carry their own key. Besides the table library's writes it remembers
/// whether an in-place change is pending, so that a commit without one is refused.
template <class Key, class Row>
class EventTable : public Quarn::QuarnMap<Key, Row> {
  using Base = Quarn::QuarnMap<Key, Row>;

 public:
  using Base::Base;

  /// The row of `key` to change in place, published by directCommit().
  Row& rowForUpdate(Key const& key) {
    Row& row = Base::rowForUpdate(key);
    direct_ = true;
    return row;
  }
  /// Raises Pelto::AssertException when no in-place change is pending.
  void directCommit() {
    Pelto::peltoAssert(direct_,
                       "QuarnWriter::directCommit() not in direct mode! Make sure the "
                       "DirectIs/Commit are properly paired!");
    direct_ = false;
    this->commit();
  }

 private:
  bool direct_ = false;
};

/// What a status entity does with its table. Until the host mounts the table, the rows live in
/// a table local to the process. A damaged row met by a write or a removal is reported to the
/// table and raises Pelto::AssertException; a lookup answers the empty row Row{} instead.
template <class Table>
class EventTableAccess {
 public:
  using Key = typename Table::KeyType;
  using Row = typename Table::RowType;

  /// Registers the operation counters "<collection>Is", "<collection>Del" and
  /// "<collection>Notify". The last counts change reports of a table library that sends them;
  /// this one sends none, so it stays at 0.
  explicit EventTableAccess(std::string const& collection)
      : table_(Kiv::make<Table>()),
        writes_(Thrum::counter(collection + "Is")),
        removals_(Thrum::counter(collection + "Del")) {
    Thrum::counter(collection + "Notify");
  }

  Table& table() const { return *table_; }
  Kiv::Ptr<Table> const& control() const { return table_; }
  /// Switches to a mounted table; the rows of the table used so far are left behind.
  void controlIs(Kiv::Ptr<Table> table) { table_ = Kiv::validPtr(table); }
  /// Mounts the table at `path` through `mount` and switches to it; raises as the mount does.
  void mountIs(KivQuarn::Mount& mount, Kiv::String8 const& path, KivQuarn::MountInfo const& info) {
    controlIs(Kiv::ptr_cast<Table>(mount.doMount(path, Kiv::typeName<Table>(), info)));
  }

  Row lookup(Key const& key) const { return table_->row(key); }
  Row write(Row const& row, bool counted) {
    if (counted) writes_.inc();
    guarded([&] { table_->rowIs(row); }, "QuarnMap::safeWrite() in no man's land");
    return row;
  }
  /// The removed row, or Row{} when there was none.
  Row remove(Key const& key) {
    removals_.inc();
    Row removed{};
    guarded(
        [&] {
          if (auto found = table_->find(key)) {
            removed = *found;
            table_->rowDel(key);
          }
        },
        "QuarnMap::safeRemove() in no man's land");
    return removed;
  }
  void removeAll() {
    for (auto it = table_->begin(); it != table_->end();) {
      Key const key = it->key;
      ++it;
      remove(key);
    }
  }
  /// Publishes a pending in-place change; `row` only names it.
  void commit(Row const*) {
    writes_.inc();
    guarded([&] { table_->directCommit(); }, "QuarnMap::directCommit() in no man's land");
  }
  /// Every row's quarnString(), one per line, in the table's order.
  Kiv::String8 debugString() const {
    std::string text;
    for (auto const& entry : *table_) text += entry.row.quarnString() + "\n";
    return Kiv::String8(text);
  }

 private:
  template <class F>
  void guarded(F&& operation, char const* noMansLand) {
    try {
      operation();
    } catch (Pelto::CorruptionDetectedException const& e) {
      table_->corruptionDetected(e.what());
      throw Pelto::AssertException(noMansLand);
    }
  }

  Kiv::Ptr<Table> table_;
  Thrum::Counter& writes_;
  Thrum::Counter& removals_;
};

}  // namespace Orva::Counters
