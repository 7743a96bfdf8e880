#pragma once
// A keyed table of fixed-size rows in a shared file: one writing process, any number of reading
// ones. Every row a reader gets is whole; a damaged one is reported, never handed out.
//
//   Quarn::QuarnMap<PortKey, PortRow> table(Quarn::FileSpec{"ports/rows", Quarn::Access::write});
//   table.rowIs(key, row);                 // insert or overwrite, published at once
//   table.rowForUpdate(key).drops += 1;    // in place, unseen by readers ...
//   table.commit();                        // ... until here
//   for (auto const& [k, r] : table) ...   // in the table's own order
//
// Reads and writes take constant time and make no allocation or system call; a write that
// needs more room rebuilds the table once in a larger region.
#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Hash.h"
#include "platform/kiv/Prefetch.h"
#include "platform/kiv/TypeName.h"
#include "platform/pelto/Pelto.h"
#include "platform/quarn/Table.h"

namespace Quarn {

/// A row that carries its own key, as `row.key` or `row.key()`.
template <class Row, class Key>
concept KeyedRow = requires(Row const& row) {
  { row.key() } -> std::convertible_to<Key>;
}
|| requires(Row const& row) {
  { row.key } -> std::convertible_to<Key>;
};

template <class Key, class Row>
class QuarnMap : public Table {
  static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Row>);
  static_assert(std::is_default_constructible_v<Row>, "Row{} is the empty row");
  static_assert(std::has_unique_object_representations_v<Key>,
                "keys compare and hash by their bytes, so they may not have padding");
  static_assert(alignof(Row) <= 8 && alignof(Key) <= 8);

 public:
  using KeyType = Key;
  using RowType = Row;
  struct Entry {
    Key key;
    Row row;
  };
  class Iterator;

  /// A table in local memory.
  QuarnMap() : Table(geometry, identity()) { pending_.reserve(16); }
  /// A table in a file; raises MountRefusedException.
  explicit QuarnMap(FileSpec const& file) : Table(geometry, identity(), file) {
    pending_.reserve(16);
  }

  /// The row of `key`, or nothing. Raises Pelto::CorruptionDetectedException when a damaged row
  /// lies where the key's row could be and the key is not found elsewhere.
  std::optional<Row> find(Key key) const {
    Row row;
    if (!lookup(key, row)) return std::nullopt;
    return row;
  }
  /// The row of `key`, the empty row Row{} when absent; raises as find() does.
  Row rowRaw(Key key) const {
    Row row;  // the caller's own: a row is copied once, however large
    if (!lookup(key, row)) row = Row{};
    return row;
  }
  /// The row of `key`, the empty row when absent or damaged; damage goes to corruptionDetected().
  Row row(Key key) const;
  /// Whether `key` has a row, whatever its value; raises as find() does.
  bool contains(Key key) const { return find(key).has_value(); }
  /// Asks for the lines of the slot that holds the row of `key` unless other rows displaced it,
  /// for a walk that knows the keys it reads or writes next. Reads nothing, changes nothing.
  void prefetch(Key key) const {
    prefetchSlot<Use::read>(slotAt(hashOf(bytesOf(key)) >> store_.shift()), true);
  }

  /// The key that a keyed row carries.
  static Key keyOf(Row const& row) requires KeyedRow<Row, Key> {
    Key const* at;
    if constexpr (requires { row.key(); })
      at = &row.key();
    else
      at = &row.key;
    // Read as the writer reads rows, in 32-bit pieces (see freshWord).
    std::array<U64, geometry.keySpan() / 8> words;
    for (U32 i = 0; i < words.size(); ++i) words[i] = freshWord(at, 8 * i, sizeof(Key));
    Key key;
    std::memcpy(static_cast<void*>(&key), words.data(), sizeof key);
    return key;
  }

  /// Inserts or overwrites. Writer only, as are all writes (Pelto::AssertException otherwise).
  void rowIs(Key key, Row const& row);
  void rowIs(Row const& row) requires KeyedRow<Row, Key> { rowIs(keyOf(row), row); }
  /// Removes the row of `key`; false when there was none.
  bool rowDel(Key key);
  void rowDelAll();

  /// The row of `key`, to change in place; readers keep seeing the published row until
  /// commit(). The reference is good until the next write other than rowForUpdate(), and may be
  /// the row of that write.
  /// Raises Kiv::RangeException when `key` has no row, Pelto::CorruptionDetectedException when
  /// its row is damaged or a damaged row lies where it could be (rowIs() then writes it anew).
  Row& rowForUpdate(Key key);
  /// Publishes every row changed through rowForUpdate() since the last commit.
  void commit();

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(); }

 private:
  static constexpr Geometry geometry{sizeof(Key), sizeof(Row)};
  static constexpr U64 none = std::numeric_limits<U64>::max();
  using KeyBytes = std::array<std::byte, geometry.keySpan()>;
  using ViewBytes = std::array<std::byte, geometry.viewSize()>;
  static constexpr U32 viewRow = geometry.keySpan();

  struct Probe {
    U64 index;
    bool found;
    bool reusesDeadSlot;
  };

  static RowIdentity identity() {
    Kiv::String8 name(std::string(Kiv::typeName<Key>()) + " -> " +
                      std::string(Kiv::typeName<Row>()));
    U64 const id = Kiv::hashCombine(Kiv::hashBytes(name), U64{sizeof(Key)} << 32 | sizeof(Row));
    return RowIdentity{std::move(name), id};
  }
  static KeyBytes bytesOf(Key const& key) {
    KeyBytes bytes{};
    std::memcpy(bytes.data(), &key, sizeof key);
    return bytes;
  }
  /// Which copy is published is known only once the sequence is read; asking for the whole
  /// slot at once keeps the two cache misses from following each other. Of a long slot only the
  /// starts of its copies are asked for: the copy in use then streams in.
  static constexpr bool shortSlot = !geometry.apart() && geometry.slotSize() <= 256;
  enum class Use { read, write };
  /// Asks for the slot's lines, for reading or for writing. A search's read of the sequence
  /// word brings the first line itself; a search that goes on to write asks for it as well, so
  /// that the line comes ready for the write.
  template <Use use>
  static void prefetchSlot(Slot slot, bool firstLine) {
    auto const fetch = [](std::byte const* line) {
      if constexpr (use == Use::write)
        Kiv::prefetchForWrite(line);
      else
        __builtin_prefetch(line);
    };
    if constexpr (shortSlot) {
      for (U32 line = firstLine ? 0 : 64; line < geometry.slotSize(); line += 64)
        fetch(slot.head + line);
    } else {
      if (firstLine) fetch(slot.head);
      fetch(slot.copy(geometry, 0));
      fetch(slot.copy(geometry, 1));
    }
  }
  static U64 hashOf(KeyBytes const& key) { return keyHash(key.data(), key.size()); }
  static bool sameKey(Slot slot, KeyBytes const& key) {
    return std::memcmp(slot.key(), key.data(), key.size()) == 0;
  }
  void requireWriter() const {
    if (!store_.writable()) [[unlikely]]
      refuseWrite();
  }
  [[noreturn, gnu::cold, gnu::noinline]] void refuseWrite() const {
    throw Pelto::AssertException("write to read-only table " + path());
  }
  Slot slotAt(U64 index) const {
    std::byte* const head = store_.firstHead() + index * geometry.headStride();
    if constexpr (geometry.apart())
      return {head, store_.firstCopies() + index * geometry.copyStride()};
    else
      return {head, head + geometry.copiesStart(0)};
  }
  Kiv::String8 where() const { return mounted() ? path() : Kiv::String8("a local table"); }
  Kiv::String8 damageAt(U64 index) const {
    return "damaged row at slot " + std::to_string(index) + " of " + where() + " (" +
           rowTypeName() + ")";
  }
  /// find() into `out`, which holds anything when the answer is false.
  bool lookup(Key key, Row& out) const;
  bool lookupCarefully(KeyBytes const& bytes, U64 hash, Row& out) const;
  /// The writer's search: the key's slot, or the slot a new row for it goes to.
  Probe locate(KeyBytes const& key) const;
  /// The search from the first slot of a search that holds no live row, the `n`th probed.
  [[gnu::noinline]] Probe locateBeyond(KeyBytes const& key, U64 i, U64 n) const;
  /// The first damaged slot on the search for `key` before an empty one, or none.
  U64 damageBefore(KeyBytes const& key) const;
  void makeRoom();
  /// rowIs() for a key without a row, or with one that may have been damaged at the mount.
  [[gnu::noinline]] void rowIsSlowly(Key key, Row const& row);

  /// Forgets what rowForUpdate() staged in the slot: a write replaces it.
  void unstage(U64 index) {
    if (!staged(index)) return;
    staged_[index] = false;
    pending_.erase(std::find(pending_.begin(), pending_.end(), index));
    store_.stagedIs(pending_.size());
  }
  bool staged(U64 index) const { return index < staged_.size() && staged_[index]; }
  /// Forgets every staged slot.
  void unstageAll() {
    for (U64 const i : pending_) staged_[i] = false;
    pending_.clear();
    store_.stagedIs(0);
  }

  std::vector<U64> pending_;  // slots whose spare copy rowForUpdate() staged, to seal at commit
  // The same slots by index, so that staging many rows before a commit costs each of them the
  // same. Sized for the region whenever nothing is staged: a growth commits first.
  std::vector<bool> staged_;
};

/// Walks the live rows in slot order. A walk that overlaps a growth carries on at the matching
/// place of the new region, so it may see a moved row twice or not at all.
template <class Key, class Row>
class QuarnMap<Key, Row>::Iterator {
 public:
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  Iterator() = default;

  Entry const& operator*() const { return entry_; }
  Entry const* operator->() const { return &entry_; }
  Iterator& operator++() {
    ++index_;
    settle();
    return *this;
  }
  bool operator==(Iterator const& other) const { return index_ == other.index_; }

 private:
  friend class QuarnMap;
  Iterator(QuarnMap const* map, U64 index) : map_(map), index_(index) {
    map_->store_.follow();
    log2_ = map_->store_.log2();
    settle();
  }
  void settle();

  QuarnMap const* map_ = nullptr;
  U64 index_ = none;
  unsigned log2_ = 0;
  Entry entry_{};
};

template <class Key, class Row>
bool QuarnMap<Key, Row>::lookup(Key key, Row& out) const {
  KeyBytes const bytes = bytesOf(key);
  U64 const hash = hashOf(bytes);
  store_.follow();
  // The quick walk looks at keys in place and checks only the row it returns. Anything else (a
  // miss, damage, a row changing underneath) is settled by the careful walk, which checks every
  // slot's sequence word.
  U64 const mask = store_.mask();
  U64 i = hash >> store_.shift();
  for (U64 n = 0; n <= mask; ++n, i = (i + 1) & mask) {
    Slot const slot = slotAt(i);
    prefetchSlot<Use::read>(slot, false);
    auto const word = wordOf(slot.head);
    U64 const before = word.load(std::memory_order_acquire);
    U32 const state = stateOf(before);
    if (state == static_cast<U32>(State::deleted)) continue;
    // An empty slot, or one that shows no state, such as memory given back by a move.
    if (state != static_cast<U32>(State::live)) break;
    if (!sameKey(slot, bytes)) continue;
    std::byte const* const copy = slot.copy(geometry, sequenceIn(before));
    std::memcpy(static_cast<void*>(&out), copy, sizeof out);
    Look const look = judge(geometry, slot.key(), copy, before, i);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (look == Look::live && word.load(std::memory_order_relaxed) == before) return true;
    break;
  }
  return lookupCarefully(bytes, hash, out);
}

template <class Key, class Row>
bool QuarnMap<Key, Row>::lookupCarefully(KeyBytes const& bytes, U64 hash, Row& out) const {
  ViewBytes view;
  for (;;) {
    store_.follow();
    U64 const mask = store_.mask();
    U64 firstDamaged = none;
    U64 i = hash >> store_.shift();
    for (U64 n = 0; n <= mask; ++n, i = (i + 1) & mask) {
      Look const look = readSlot(geometry, slotAt(i), i, view.data());
      if (look == Look::empty) break;
      if (look == Look::damaged) {
        if (store_.regionMoved()) break;  // its memory may have been given back: look again
        if (firstDamaged == none) firstDamaged = i;
      } else if (look == Look::live && std::memcmp(view.data(), bytes.data(), bytes.size()) == 0) {
        std::memcpy(static_cast<void*>(&out), view.data() + viewRow, sizeof out);
        return true;
      }
    }
    // A growth overtook the walk: the row may have moved, so the walk follows it however often
    // that happens. Each pass that goes again was overtaken by a move of the writer's, so the
    // passes end as soon as the writer leaves the region alone for the length of one.
    if (store_.regionMoved()) continue;
    if (firstDamaged != none) throw Pelto::CorruptionDetectedException(damageAt(firstDamaged));
    return false;
  }
}

template <class Key, class Row>
Row QuarnMap<Key, Row>::row(Key key) const {
  try {
    return rowRaw(key);
  } catch (Pelto::CorruptionDetectedException const& e) {
    corruptionDetected(e.what());
    return Row{};
  }
}

template <class Key, class Row>
[[gnu::always_inline]] inline typename QuarnMap<Key, Row>::Probe QuarnMap<Key, Row>::locate(
    KeyBytes const& key) const {
  // Over the run of live rows before the key's; the rest, rarer, is walked out of line.
  U64 const mask = store_.mask();
  U64 i = hashOf(key) >> store_.shift();
  for (U64 n = 0; n <= mask; ++n, i = (i + 1) & mask) {
    Slot const slot = slotAt(i);
    prefetchSlot<Use::write>(slot, true);
    // Checks are not needed here: a damaged slot that still shows the key is the key's slot,
    // and rewriting it is the repair (of its word too); one that shows another key is walked
    // over.
    if (!isState(ownWord(slot), State::live)) return locateBeyond(key, i, n);
    if (sameKey(slot, key)) return {i, true, false};
  }
  return {none, false, true};
}

template <class Key, class Row>
typename QuarnMap<Key, Row>::Probe QuarnMap<Key, Row>::locateBeyond(KeyBytes const& key, U64 i,
                                                                    U64 n) const {
  U64 const mask = store_.mask();
  U64 reuse = none;
  for (; n <= mask; ++n, i = (i + 1) & mask) {
    Slot const slot = slotAt(i);
    prefetchSlot<Use::write>(slot, true);
    U32 const state = stateOf(ownWord(slot));
    if (state == static_cast<U32>(State::live)) {
      if (sameKey(slot, key)) return {i, true, false};
      continue;
    }
    // An empty slot ends the search, so it must really be one: damage that reads as empty
    // would hide the keys beyond it and let a second row for one of them be made.
    if (state == static_cast<U32>(State::empty) && ownLook(geometry, slot, i) == Look::empty)
      return reuse == none ? Probe{i, false, false} : Probe{reuse, false, true};
    if (reuse == none) reuse = i;  // deleted or damaged: the row may go here, the key may lie on
  }
  return {reuse, false, true};
}

template <class Key, class Row>
U64 QuarnMap<Key, Row>::damageBefore(KeyBytes const& key) const {
  U64 const mask = store_.mask();
  U64 i = hashOf(key) >> store_.shift();
  for (U64 n = 0; n <= mask; ++n, i = (i + 1) & mask) {
    Look const look = ownLook(geometry, slotAt(i), i);
    if (look == Look::empty) break;
    if (look == Look::damaged) return i;
  }
  return none;
}

template <class Key, class Row>
void QuarnMap<Key, Row>::makeRoom() {
  commit();
  if (U64 const lost = store_.rehash()) {
    corruptionDetected(std::to_string(lost) + " damaged rows dropped while rebuilding " + where());
  }
}

template <class Key, class Row>
[[gnu::always_inline]] inline void QuarnMap<Key, Row>::rowIs(Key key, Row const& row) {
  // An overwrite, the common write, is the search's walk over live rows and one publish. Each
  // row waits for its slot's cache miss, and the processor overlaps the next row's miss only
  // while both rows' instructions fit its window: so the path is short, and it reads the
  // slot's word once. A slot of more than one line has its other lines asked for at once, for
  // writing: otherwise the stores wait for them one line after the other. Anything else goes
  // the long way, and so does every write once the store asks for care, a reader's included:
  // the walk only reads, and the long way refuses it.
  KeyBytes const bytes = bytesOf(key);
  U64 const home = hashOf(bytes) >> store_.shift();
  for (U64 i = home;;) {
    Slot const slot = slotAt(i);
    prefetchSlot<Use::write>(slot, false);
    U64 const word = ownWord(slot);
    if (!isState(word, State::live)) break;
    if (sameKey(slot, bytes)) [[likely]] {
      if (store_.overwriteNeedsCare()) break;
      // The slot keeps its key.
      return publishAfter<alignof(Row) >= 4>(
          geometry, slot, i, word, [&](U32 at) { return load64(bytes.data() + at); }, &row,
          store_.mark(State::live), false);
    }
    i = (i + 1) & store_.mask();
    if (i == home) break;  // every slot holds another row
  }
  rowIsSlowly(key, row);
}

template <class Key, class Row>
void QuarnMap<Key, Row>::rowIsSlowly(Key key, Row const& row) {
  requireWriter();
  Row const* source = &row;
  std::optional<Row> kept;
  Probe probe = locate(bytesOf(key));
  if (!probe.found) {
    if (probe.index == none || (!probe.reusesDeadSlot && store_.needsRoom())) {
      // The row may lie in this table, staged by rowForUpdate(): the growth moves it and may
      // move the whole mapping, so the row is written from a copy taken before.
      source = &kept.emplace(row);
      makeRoom();
      probe = locate(bytesOf(key));
    }
    // A new row may go into a slot found damaged at the mount, which was counted as dead.
    if (store_.damageFound() && store_.damagedAtMount(probe.index))
      store_.damagedRowRewritten(probe.index, true);
    else
      store_.rowAdded(probe.reusesDeadSlot);
  } else {
    unstage(probe.index);
    if (store_.damageFound() && store_.damagedAtMount(probe.index))
      store_.damagedRowRewritten(probe.index, true);
  }
  // A new row also writes its key: the slot shows no row until the publish.
  publish<alignof(Row) >= 4>(geometry, slotAt(probe.index), probe.index, &key, source,
                             store_.mark(State::live), !probe.found);
}

template <class Key, class Row>
bool QuarnMap<Key, Row>::rowDel(Key key) {
  requireWriter();
  KeyBytes const bytes = bytesOf(key);
  Probe const probe = locate(bytes);
  if (!probe.found) return false;
  bool const wasDamaged = store_.damageFound() && store_.damagedAtMount(probe.index);
  unstage(probe.index);
  // The tombstone keeps the slot in the probes of other keys, which walk on past it.
  publish(geometry, slotAt(probe.index), probe.index, nullptr, nullptr, store_.mark(State::deleted),
          false);
  if (wasDamaged)
    store_.damagedRowRewritten(probe.index, false);
  else
    store_.rowRemoved();
  return true;
}

template <class Key, class Row>
void QuarnMap<Key, Row>::rowDelAll() {
  requireWriter();
  unstageAll();
  store_.clear();
}

template <class Key, class Row>
Row& QuarnMap<Key, Row>::rowForUpdate(Key key) {
  requireWriter();
  KeyBytes const bytes = bytesOf(key);
  Probe const probe = locate(bytes);
  if (!probe.found) {
    // The row may be the damaged one that the search walked over.
    if (U64 const damaged = damageBefore(bytes); damaged != none)
      throw Pelto::CorruptionDetectedException(damageAt(damaged));
    Kiv::throwRangeException("no row to update in " + path());
  }
  Slot const slot = slotAt(probe.index);
  std::byte* const spare = spareCopy(geometry, slot);
  if (!staged(probe.index)) {
    // What is staged gets a fresh check at the commit, so damage must be caught here.
    if (ownLook(geometry, slot, probe.index) != Look::live)
      throw Pelto::CorruptionDetectedException(damageAt(probe.index));
    std::memcpy(spare, publishedCopy(geometry, slot), geometry.rowSpan());
    if (pending_.empty() && staged_.size() != store_.mask() + 1)
      staged_.assign(store_.mask() + 1, false);
    staged_[probe.index] = true;
    pending_.push_back(probe.index);
    store_.stagedIs(pending_.size());
  }
  return *std::launder(reinterpret_cast<Row*>(spare));
}

template <class Key, class Row>
void QuarnMap<Key, Row>::commit() {
  for (U64 const i : pending_) seal(geometry, slotAt(i), i, store_.mark(State::live));
  unstageAll();
}

template <class Key, class Row>
void QuarnMap<Key, Row>::Iterator::settle() {
  Store const& store = map_->store_;
  store.follow();
  if (store.log2() != log2_) {
    index_ =
        store.log2() > log2_ ? index_ << (store.log2() - log2_) : index_ >> (log2_ - store.log2());
    log2_ = store.log2();
  }
  ViewBytes view;
  for (; index_ <= store.mask(); ++index_) {
    Look const look = readSlot(geometry, map_->slotAt(index_), index_, view.data());
    if (look == Look::live) {
      std::memcpy(static_cast<void*>(&entry_.key), view.data(), sizeof(Key));
      std::memcpy(static_cast<void*>(&entry_.row), view.data() + viewRow, sizeof(Row));
      return;
    }
    // The region moved under the walk and its memory may have been given back: carry on at
    // the matching place of the new one.
    if (look == Look::damaged && store.regionMoved()) return settle();
    if (look == Look::damaged) map_->corruptionDetected(map_->damageAt(index_));
  }
  index_ = none;
}

}  // namespace Quarn

/// Spells a typed table's accessors from its row name. QUARN_ROWS(counter, CounterIndex,
/// QuarnFlexCounter) gives counter(key) (guarded), counterRaw(key), counterExists(key),
/// counterIs(row) when the row carries its key, counterIs(key, row) and counterDel(key):
///   QuarnFlexCounter counter(CounterIndex key) const { return this->row(key); }
#define QUARN_ROWS(name, Key, Row)                                  \
  Row name(Key key) const { return this->row(key); }                \
  Row name##Raw(Key key) const { return this->rowRaw(key); }        \
  bool name##Exists(Key key) const { return this->contains(key); }  \
  template <std::same_as<Row> R>                                    \
  requires ::Quarn::KeyedRow<R, Key>                                \
  void name##Is(R const& row) { this->rowIs(row); }                 \
  void name##Is(Key key, Row const& row) { this->rowIs(key, row); } \
  bool name##Del(Key key) { return this->rowDel(key); }
