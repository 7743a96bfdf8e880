#pragma once
// The hardware read model: what is read from a chip, and what was read.
//
// An AsicReadEntry is one register entry to poll, shared by the register table that holds it and
// every HwReader built from it. A HwReader reads one entry for one interface; the back ends
// derive their readers from it and make them through HwReaderHelper::hwReaderFactory. An
// interface's readers live in its HwReaderDir, in AsicReadEntryId order. HwReaderHelper is the
// back end as the polling engine drives it.
#include "platform/asicutils/AsicBase.h"
#include "platform/countertypes/Indexes.h"
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"
#include "platform/orva/OrvaBaseHelper.h"

namespace Orva::Counters {

/// One register entry of a chip: a register or table number and an entry within it. Ordered by
/// `id`, then `entryId`.
class AsicReadEntryId {
 public:
  KIV_VALUE(AsicReadEntryId, (U8, id, 0), (U8, entryId, 0));
};
static_assert(sizeof(AsicReadEntryId) == 2);

/// Jenkins' one-at-a-time hash over `id`, `entryId`. Register tables iterate in the order of this
/// hash, and register-snapshot slots are handed out in that order, so it must never change: a
/// snapshot stored by an earlier run is read with the slots of the current one.
inline U32 oneAtATimeHash(AsicReadEntryId const& key) {
  U32 h = 0;
  for (U32 byte : {U32{key.id()}, U32{key.entryId()}}) {
    h += byte;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}
/// The key's hash in the framework's hash maps.
inline U64 hashOf(AsicReadEntryId const& key) { return oneAtATimeHash(key); }

/// One counter field of a register entry and the mask of its width.
class AsicFieldInfo {
 public:
  KIV_VALUE(AsicFieldInfo, (U8, field, 0), (U64, bitMask, 0));
};

/// One register entry to poll. The chip's description (`descriptor`) belongs to the host, which
/// keeps it alive as long as the entry.
class AsicReadEntry : public Kiv::PtrInterface {
  KIV_TYPE(AsicReadEntry, Kiv::PtrInterface)

 public:
  AsicReadEntry(AsicReadEntryId id, U16 interval) : id_(id), interval_(interval) {}
  struct NotifieeConst : Kiv::Reactor<AsicReadEntry const> {
    KIV_COLLECTION_HOOKS(CounterField, U8);
  };

  KIV_CONSTANT(130, id, AsicReadEntryId);
  /// The entry is read once every `interval` polling trains.
  KIV_CONSTANT(131, interval, U16);
  /// The counter fields, keyed by field number.
  KIV_VIRTUAL_VALUE_COLLECTION(132, counterField, CounterField, U8, AsicFieldInfo);
  /// Replaces the member of the same field, or adds one.
  virtual void counterFieldIs(AsicFieldInfo const& info) { counterFieldIs(info.field(), info); }
  /// True when both entries list the same fields with the same masks.
  bool sameCounterFields(AsicReadEntry const& other) const;

  AsicUtils::AsicBase* descriptor() const { return descriptor_; }
  /// A const operation, so that a const entry can be given its description.
  void descriptorIs(AsicUtils::AsicBase* descriptor) const { descriptor_ = descriptor; }

  /// What decoding a response for one field of the entry needs of its description, kept with the
  /// entry so that a decoding reads it here instead of through the description.
  struct FieldDecoding {
    AsicUtils::AsicBase const* description = nullptr;  // the one it was taken from
    U32 field = 0;
    bool isTable = false;
    AsicUtils::AsicBase::FieldReader reader;
  };
  /// The decoding of `field`; the entry must have a description. Taken anew when the description
  /// or the field differ from the last call's, so that, like the description's attached answer,
  /// it is written by decodings: an entry's readers decode on one thread.
  FieldDecoding const& fieldDecoding(U32 field) const {
    if (fieldDecoding_.description != descriptor_ || fieldDecoding_.field != field) [[unlikely]]
      fieldDecoding_ = {descriptor_, field, descriptor_->isTable(),
                        descriptor_->fieldReader(field)};
    return fieldDecoding_;
  }

  /// Per-interface hooks of a chip-specific entry; nothing in this library calls them.
  virtual U32 entryIdentifier(Lanx::IntfId, U32 identifier) const { return identifier; }
  virtual U32 variant(Lanx::IntfId) const { return 0; }
  virtual U32 tableEntry(Lanx::IntfId) const { return 0; }
  virtual U32 arrayIndex(Lanx::IntfId) const { return 0; }

 private:
  mutable AsicUtils::AsicBase* descriptor_ = nullptr;
  mutable FieldDecoding fieldDecoding_;
};

Kiv::Ptr<AsicReadEntry> asicReadEntryFactory(AsicReadEntryId id, U16 interval);

/// The reader of one register entry for one interface. A back end's reader keeps, per field, the
/// value of the last valid response and the field's register-snapshot slot.
class HwReader : public Kiv::PtrInterface {
  KIV_TYPE(HwReader, Kiv::PtrInterface)

 public:
  explicit HwReader(Kiv::Ptr<AsicReadEntry const> const& descriptor) : descriptor_(descriptor) {}

  Kiv::Ptr<AsicReadEntry const> const& descriptor() const { return descriptor_; }
  /// The key of the reader in its HwReaderDir; {0, 0} without a descriptor.
  AsicReadEntryId readEntryId() const {
    return descriptor_ ? descriptor_->id() : AsicReadEntryId();
  }

  /// The latest raw value of field `fieldId`; the base has none and answers 0.
  virtual U64 getValByField(U32 fieldId) const;
  /// The slot of field `fieldId` in the interface's register snapshot. A reader that is used
  /// with the statistic sums must override it; the base is a fatal assertion.
  virtual CounterIndex getSnapshotIndexByField(U32 fieldId) const;

  /// Where a reader keeps the value of its one counter field and its hasValidResponse, for the
  /// statistic sums to read there on every poll instead of calling getValByField(field) and
  /// hasValidResponse. Offered only by a back end's own reader of a class that nothing derives
  /// from, whose calls are exactly these reads; the addresses hold while the reader lives. Every
  /// other reader, a host's included, offers none (null) and is called as always.
  struct FieldInPlace {
    U64 const* value = nullptr;
    bool const* validResponse = nullptr;
    U32 field = 0;
  };
  virtual FieldInPlace fieldInPlace() const { return {}; }

  /// True while the reader holds a valid response, so that getValByField gives register values.
  /// A back end's reader has none until its first valid response arrives, and none again after
  /// hasValidResponseIs(false) (the module's counters were reset); a reader without a valid
  /// response adds nothing to a statistic and leaves its snapshot slots alone. The base, and so a
  /// host's own reader, always has one.
  virtual bool hasValidResponse() const { return true; }
  virtual void hasValidResponseIs(bool) {}

  /// Set by the polling engine when a poll that only refreshed the snapshot met the reader
  /// without a valid response: its first valid value then only seeds the snapshot slots.
  bool seedPending() const { return seedPending_; }
  void seedPendingIs(bool pending) { seedPending_ = pending; }
  /// True when the reader's values count towards the statistics of this poll.
  bool counts() const { return !seedPending_ && hasValidResponse(); }
  /// Advanced each time the module's counters are reset under the reader: the values it holds
  /// no longer count, and neither does the answer to a read queued before the reset, whenever it
  /// arrives.
  U32 resetCount() const { return resetCount_; }
  void countersReset() {
    ++resetCount_;
    resetSinceQueued_ = true;
    hasValidResponseIs(false);
    seedPendingIs(false);
  }
  /// The back end calls it as it queues the reader's read: the answer counts only if the
  /// module's counters were not reset in between.
  void readQueued() { resetSinceQueued_ = false; }
  /// True when the module's counters were reset since the reader's read was last queued (or,
  /// before any read was queued, since the reader was made).
  bool resetSinceQueued() const { return resetSinceQueued_; }

  /// Polling trains left before the entry is due; 16 bits, wrapping.
  U16 intervalCount() const { return intervalCount_; }
  virtual U16 intervalCountDec(U16 n) {
    return intervalCount_ = static_cast<U16>(intervalCount_ - n);
  }
  virtual U16 intervalCountInc(U16 n) {
    return intervalCount_ = static_cast<U16>(intervalCount_ + n);
  }
  void intervalCountIs(U16 count) { intervalCount_ = count; }
  /// intervalCountDec and intervalCountInc as the polling engine calls them, once per reader and
  /// train: without a call through the reader's table for a back end's own reader, whose class
  /// keeps the counting of this one; through it for every other reader.
  U16 trainIntervalCountDec(U16 n) {
    return ownCounting_ ? HwReader::intervalCountDec(n) : intervalCountDec(n);
  }
  U16 trainIntervalCountInc(U16 n) {
    return ownCounting_ ? HwReader::intervalCountInc(n) : intervalCountInc(n);
  }

  /// How many times the entry was populated into the interface's readers; 8 bits, wrapping.
  U8 refCount() const { return refCount_; }
  U8 refCountDec(U8 n) { return refCount_ = static_cast<U8>(refCount_ - n); }
  U8 refCountInc(U8 n) { return refCount_ = static_cast<U8>(refCount_ + n); }
  void refCountIs(U8 count) { refCount_ = count; }

 protected:
  /// Called by the constructor of a back end's own reader of a class that nothing derives from
  /// and that overrides neither intervalCountDec nor intervalCountInc.
  void ownCountingIs() { ownCounting_ = true; }

 private:
  // A reader is kept per polled field: its members fill the bytes that the counted object
  // leaves after its own, and leave two at the end for a back end's reader.
  U16 intervalCount_ = 0;
  Kiv::Ptr<AsicReadEntry const> descriptor_;
  U32 resetCount_ = 0;
  U8 refCount_ = 0;
  bool seedPending_ : 1 = false;
  bool ownCounting_ : 1 = false;
  bool resetSinceQueued_ : 1 = false;
};

/// The readers of one interface, in ascending AsicReadEntryId order, held in arrays: the
/// polling walks read them side by side. Owns its readers.
class HwReaderDir : public Kiv::PtrInterface {
  KIV_TYPE(HwReaderDir, Kiv::PtrInterface)

 public:
  struct NotifieeConst : Kiv::Reactor<HwReaderDir const> {
    KIV_COLLECTION_HOOKS(HwReader, AsicReadEntryId);
  };
  ~HwReaderDir() override { hwReaderDelAll(); }

  /// hwReaderIs(reader) stores the reader under its entry's id, replacing one that is there; a
  /// null reader is refused with the range exception.
  KIV_VIRTUAL_FLAT_KEYED_REFERENCE_COLLECTION(130, hwReader, HwReader, AsicReadEntryId, HwReader,
                                              readEntryId);
};

Kiv::Ptr<HwReaderDir> hwReaderDirFactory();

/// The hardware back end as the polling engine drives it, once per polling cycle:
/// prepareEnqueue, enqmsg per due reader, postEnqueue (once per enqueue pass, possibly several
/// passes per train), then resultsReady until true, getResults per reader, resultsCleanup.
///
/// The batch operations and intfIdToPortId must be overridden: their bases end the process with
/// "Purely virtual function invoked" unless ORVA_NOOP_AGENT is set (read at every call), when
/// they do nothing and answer false or 0.
class HwReaderHelper : public Orva::OrvaBaseHelper {
  KIV_TYPE(HwReaderHelper, Orva::OrvaBaseHelper)

 public:
  explicit HwReaderHelper(Kiv::Name name) : OrvaBaseHelper(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<HwReaderHelper const, Orva::OrvaBaseHelper::NotifieeConst> {
    KIV_ATTRIBUTE_HOOK(EnqueueReady);
  };
  using Notifiee = NotifieeConst;

  /// True while reads may be queued; set by the back end, read by the engine after
  /// prepareEnqueue. A change notifies the reactors.
  KIV_VIRTUAL_ATTRIBUTE(386, enqueueReady, EnqueueReady, bool, false);

  /// Opens an enqueue pass; afterwards `enqueueReady` tells whether reads may be queued now.
  virtual void prepareEnqueue();
  /// Queues the read of `hwReader`'s entry on module `copId`; false when there is no room, and
  /// nothing was queued.
  virtual bool enqmsg(U32 copId, Kiv::Ptr<HwReader> const& hwReader);
  /// Submits what was queued; called at the end of every pass, also of one that queued nothing.
  virtual void postEnqueue();
  /// True once everything submitted has completed.
  virtual bool resultsReady();
  /// Releases the batch; the next pass may begin.
  virtual void resultsCleanup();
  /// A start-up hook for the host; the base only traces.
  virtual void initialize();
  /// Hands `hwReader` its fresh values. Readers whose entry was not due in the train are passed
  /// too and must keep their values. The base only traces.
  virtual void getResults(U32 copId, Kiv::Ptr<HwReader> const& hwReader);
  /// True when getResults, as things stand, would do nothing for any reader: the engine then
  /// leaves out the call per reader. Only a back end's own class, whose readers take their values
  /// as the answers arrive, answers true; the base, and so every host's class, false.
  virtual bool getResultsIdle() const { return false; }
  /// A new reader of `descriptor` for one interface. `snapshotIndex` is the first of as many
  /// consecutive snapshot slots as the entry has counter fields. The base makes a plain HwReader
  /// and ignores the other arguments.
  virtual Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& descriptor,
                                             U32 copId, U32 id, U32 variant, U32 tableEntry,
                                             U32 arrayIndex, CounterIndex snapshotIndex);
  /// The port number of an interface, supplied by the host.
  virtual U32 intfIdToPortId(Lanx::IntfId intfId);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
};

}  // namespace Orva::Counters
