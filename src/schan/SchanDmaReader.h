#pragma once
// The body that the readers of both rings share: the prepared read command, the response check,
// and the values and snapshot slots of single-field and multi-field entries.
//
// A ring's reader derives from SchanHwReader<Traits>, where Traits names its trace facility and
// its texts. A ring whose readers hold a response only while they decode it keeps the responses
// apart from the readers (Traits::responsesApart, with Traits::heldResponse and
// Traits::heldResponseIs), so that a reader carries no pointer that is null nearly all the time.
// Its single-field and multi-field readers derive from DmaSingleReader<ItsReader> and
// DmaMultiReader<ItsReader>. A reader keeps the values of its last valid response; until it has
// had one (and again after hasValidResponseIs(false)) it reports none, so that the statistics
// neither count nor seed from it.
#include <sstream>
#include <type_traits>
#include <vector>

#include "model/HwReaderTypes.h"
#include "schan/SchanMsg.h"

// A trace to the facility of the reader's ring; builds its text only when the level is on.
#define SCHAN_READER_TRACE(level, message) KIV_TRACE_TO(Traits::facility(), level, message)

namespace Orva::Counters {

/// The ring-log word that names a register entry.
inline U64 schanRegWord(AsicReadEntryId id) { return U64{id.id()} << 8 | id.entryId(); }

template <class TraitsT>
class SchanHwReader : public HwReader {
 public:
  using Traits = TraitsT;
  explicit SchanHwReader(Kiv::Ptr<AsicReadEntry const> const& entry) : HwReader(entry) {}
  ~SchanHwReader() override {
    if constexpr (Traits::responsesApart) Traits::heldResponseIs(this, nullptr);
  }

  /// The prepared read command: header and address.
  schan_msg_readcmd_s const& schanCmd() const { return schanCmd_; }
  virtual void schanCmdIs(schan_msg_readcmd_s const& cmd) { schanCmd_ = cmd; }
  /// The command, to be packed in place.
  schan_msg_readcmd_s* schanCmdPtr() { return &schanCmd_; }
  /// The response to decode; null when there is none.
  schan_msg_readresp_s const* schanResult() const {
    if constexpr (Traits::responsesApart)
      return Traits::heldResponse(this);
    else
      return schanResult_;
  }
  virtual void schanResultIs(schan_msg_readresp_s const* result) {
    if constexpr (Traits::responsesApart)
      Traits::heldResponseIs(this, result);
    else
      schanResult_ = result;
  }

  bool hasValidResponse() const override { return validResponse_; }
  void hasValidResponseIs(bool valid) override { validResponse_ = valid; }

 protected:
  /// Where hasValidResponse reads, for a final reader's fieldInPlace.
  bool const* validResponseInPlace() const { return &validResponse_; }
  /// hasValidResponseIs without a call through the table, for a final reader that does not
  /// override it.
  void validResponseInPlaceIs(bool valid) { validResponse_ = valid; }

 public:
  /// Checks the response; a valid one is attached to the entry's description, which then gives
  /// the field values. An invalid one, or none, is reported and leaves the values alone.
  bool getResultCommon() { return checkResponse(readEntryId(), decodeTraced(), schanResult()); }

 protected:
  /// True while the per-read traces of the decoding (levels 8 and 9) are on: tested once for a
  /// whole response.
  static bool decodeTraced() { return Traits::facility().levels() >> 8 != 0; }
  /// getResultCommon for the reader of entry `id` and `response`, its per-read trace on when
  /// `traced`.
  [[gnu::always_inline]] bool checkResponse(AsicReadEntryId id, bool traced,
                                            schan_msg_readresp_s const* response) {
    if (traced) SCHAN_READER_TRACE(8, Traits::readerPrefix << "getResultCommon id: " << id);
    AsicUtils::AsicBase* description = descriptor()->descriptor();
    if (resetSinceQueued() || !response ||
        !schanReadRespValid(response->header, description->isTable())) [[unlikely]] {
      refuseResponse(id, response);
      return false;
    }
    // The description reads the fields where the ring put the data; nothing is copied.
    description->attachBuf(const_cast<U8*>(reinterpret_cast<U8 const*>(response) + sizeof(U32)),
                           schanRespDataBytes);
    return true;
  }

 private:
  /// Reports why `response` of entry `id` is not taken.
  [[gnu::cold]] void refuseResponse(AsicReadEntryId id, schan_msg_readresp_s const* response) {
    if (resetSinceQueued()) {
      // Read before the module's reset: its values belong to the counters that were reset.
      SCHAN_READER_TRACE(5, Traits::readerPrefix << "getResultCommon [ reg: " << id
                                                 << " ]: answer from before a reset dropped");
      return;
    }
    if (!response) {
      schanRinglog().record(Traits::nullRespLabel, schanRegWord(id));
      SCHAN_READER_TRACE(
          1, Traits::commonSignature << " [ reg: " << id << " ]: cmdRing error - null resp");
      return;
    }
    U32 const header = response->header;
    schanRinglog().record(Traits::invalidRespLabel, schanRegWord(id),
                          U64{schanEbit(header)} << 32 | schanOpcode(header));
    SCHAN_READER_TRACE(2, Traits::commonSignature << " [ reg: " << id << Traits::invalidRespText
                                                  << schanEbit(header)
                                                  << " opcode: " << schanOpcode(header));
  }

 private:
  struct NoResponse {};
  // The flag first, in the bytes that the reader's base leaves.
  bool validResponse_ = false;
  schan_msg_readcmd_s schanCmd_{};
  [[no_unique_address]] std::conditional_t<Traits::responsesApart, NoResponse,
                                           schan_msg_readresp_s const*>
      schanResult_{};
};

/// A reader of an entry with exactly one counter field.
template <class RingReader>
class DmaSingleReader : public RingReader {
 public:
  using Traits = typename RingReader::Traits;
  explicit DmaSingleReader(Kiv::Ptr<AsicReadEntry const> const& entry)
      : RingReader(entry), singleField_(entry->counterFieldSize() == 1) {
    if (entry->counterFieldSize() > 0) field_ = entry->counterFieldIter().key();
  }

  U64 val() const { return val_; }
  void valIs(U64 value) { val_ = value; }
  CounterIndex snapshotIndex() const { return snapshotIndex_; }
  void snapshotIndexIs(CounterIndex index) { snapshotIndex_ = index; }

  /// The field must be the entry's.
  U64 getValByField(U32 fieldId) const override {
    U8 const field = static_cast<U8>(fieldId);
    KIV_ASSERT_TEXT(singleField_ ? field == field_ : this->descriptor()->counterFieldHas(field),
                    "descriptor()->counterFieldIteratorConst().isMemberOf( fieldId )");
    return val_;
  }
  /// The one slot, whatever the field.
  CounterIndex getSnapshotIndexByField(U32) const override { return snapshotIndex_; }

 protected:
  /// What a final reader that overrides none of getValByField and hasValidResponse offers as its
  /// fieldInPlace: none unless the entry had exactly one field when the reader was made.
  HwReader::FieldInPlace singleFieldInPlace() const {
    if (!singleField_) return {};
    return {&val_, this->validResponseInPlace(), field_};
  }
  /// Takes the field's value from a valid response; false leaves the value as it was.
  bool decodeSingle() { return decodeSingle(this->schanResult()); }
  bool decodeSingle(schan_msg_readresp_s const* response) {
    return this->decodeTraced() ? decodeSingleAs<true, false>(response)
                                : decodeSingleAs<false, false>(response);
  }
  /// decodeSingle for a final reader that overrides none of the operations it calls: while the
  /// per-read traces are off a valid answer is taken by quickDecodeSingle.
  bool ownDecodeSingle(schan_msg_readresp_s const* response) {
    if (this->decodeTraced()) [[unlikely]]
      return tracedOwnDecodeSingle(response);
    return quickDecodeSingle(response) || decodeSingleAs<false, true>(response);
  }
  /// Takes a valid answer for such a reader, for a caller that found the per-read traces off.
  /// The answer is read with the field's decoding kept in the entry, one load after the
  /// reader's instead of a chain through the description, and the validity is set in place.
  /// Anything else (a reset since the read was queued, no answer or description, an answer that
  /// is not valid) is left to the full path, which refuses it as always: false, nothing changed.
  /// It calls nothing, so that a caller that sends everything else out of line needs no frame.
  [[gnu::always_inline]] bool quickDecodeSingle(schan_msg_readresp_s const* response) {
    AsicReadEntry const* const entry = this->descriptor().ptr();
    if (this->resetSinceQueued() || !response || !entry || !entry->descriptor()) return false;
    AsicReadEntry::FieldDecoding const& decoding = entry->fieldDecoding(field_);
    if (!schanReadRespValid(response->header, decoding.isTable)) [[unlikely]]
      return false;
    U64 const v = decoding.reader.read(reinterpret_cast<U8 const*>(response) + sizeof(U32),
                                       schanRespDataBytes);
    if (v != 0) schanRinglog().record("getResult[ reg: ] value:", schanRegWord(entry->id()), v);
    valIs(v);
    this->validResponseInPlaceIs(true);
    return true;
  }

 private:
  [[gnu::noinline]] bool tracedOwnDecodeSingle(schan_msg_readresp_s const* response) {
    return decodeSingleAs<true, true>(response);
  }
  template <bool traced, bool own>
  bool decodeSingleAs(schan_msg_readresp_s const* response) {
    AsicReadEntryId const id = this->readEntryId();
    if constexpr (traced) SCHAN_READER_TRACE(8, Traits::readerPrefix << "getResult id: " << id);
    if (!this->checkResponse(id, traced, response)) return false;
    U64 const v = this->descriptor()->descriptor()->fieldValue(field_);
    if (v != 0) {
      if constexpr (traced)
        SCHAN_READER_TRACE(9,
                           Traits::readerPrefix << "getResult [ reg: " << id << " ] value: " << v);
      schanRinglog().record("getResult[ reg: ] value:", schanRegWord(id), v);
    }
    valIs(v);
    if constexpr (own)
      this->validResponseInPlaceIs(true);
    else
      this->hasValidResponseIs(true);
    return true;
  }

 private:
  // The small members first, where the ring reader's own leave room.
  U8 field_ = 0;
  bool singleField_;  // the entry had exactly one field when the reader was made
  CounterIndex snapshotIndex_{};
  U64 val_ = 0;
};

/// A reader of an entry with any other number of counter fields. Its fields keep the order of
/// the entry's field map.
template <class RingReader>
class DmaMultiReader : public RingReader {
 public:
  using Traits = typename RingReader::Traits;
  explicit DmaMultiReader(Kiv::Ptr<AsicReadEntry const> const& entry) : RingReader(entry) {
    for (auto it = entry->counterFieldIter(); !it.atEnd(); ++it) slotOf(it.key());
  }

  /// The value of `field`; 0 for a field the reader does not have.
  U64 multiVal(U8 field) const {
    U8 const at = position(field);
    return at == absent ? 0 : fields_[at].value;
  }
  void multiValIs(U8 field, U64 value) { slotOf(field).value = value; }
  size_t multiValSize() const { return fields_.size(); }
  /// The snapshot slot of `field`; 0 for a field the reader does not have.
  CounterIndex snapshotIndex(U8 field) const {
    U8 const at = position(field);
    return at == absent ? CounterIndex() : fields_[at].snapshotIndex;
  }
  void snapshotIndexIs(U8 field, CounterIndex index) { slotOf(field).snapshotIndex = index; }

  /// Gives the fields consecutive slots from `first`. The slot after the last field must itself
  /// be a valid index, so the last field gets at most 201; beyond that the range exception
  /// stops the assignment at the field that would not fit.
  void snapshotIndexesIs(CounterIndex first) {
    CounterIndex index = first;
    for (Field& f : fields_) {
      CounterIndex const next(U32{index.value()} + 1);
      f.snapshotIndex = index;
      index = next;
    }
  }

  U64 getValByField(U32 fieldId) const override { return multiVal(static_cast<U8>(fieldId)); }
  CounterIndex getSnapshotIndexByField(U32 fieldId) const override {
    return snapshotIndex(static_cast<U8>(fieldId));
  }

 protected:
  /// Takes every field's value from a valid response; false leaves all values as they were.
  bool decodeMulti() { return decodeMulti(this->schanResult()); }
  bool decodeMulti(schan_msg_readresp_s const* response) {
    AsicReadEntryId const id = this->readEntryId();
    bool const traced = this->decodeTraced();
    if (traced) SCHAN_READER_TRACE(8, Traits::readerPrefix << "getMultiResult id: " << id);
    if (!this->checkResponse(id, traced, response)) return false;
    AsicUtils::AsicBase const& description = *this->descriptor()->descriptor();
    bool const tracing = traced && Traits::facility().enabled(9);
    Ringlog::Ring& ringlog = schanRinglog();
    for (Field& f : fields_) {
      U64 const v = description.fieldValue(f.field);
      if (v != 0) {
        if (tracing)
          SCHAN_READER_TRACE(9, Traits::readerPrefix << "getMultiResult [ reg: " << id << " field: "
                                                     << U32{f.field} << " ] value: " << v);
        ringlog.record("getMultiResult[ reg: field: ] value:", schanRegWord(id) << 8 | f.field, v);
      }
      f.value = v;
    }
    this->hasValidResponseIs(true);
    return true;
  }

 private:
  struct Field {
    U8 field;
    CounterIndex snapshotIndex;
    U64 value;
  };
  static constexpr U8 absent = 0xFF;
  U8 position(U8 field) const { return field < positions_.size() ? positions_[field] : absent; }
  Field& slotOf(U8 field) {
    if (field >= positions_.size()) positions_.resize(field + 1u, absent);
    if (positions_[field] == absent) {
      positions_[field] = static_cast<U8>(fields_.size());
      fields_.push_back({field, CounterIndex(), 0});
    }
    return fields_[positions_[field]];
  }

  std::vector<Field> fields_;
  std::vector<U8> positions_;  // field number -> index into fields_
};

}  // namespace Orva::Counters

#undef SCHAN_READER_TRACE
