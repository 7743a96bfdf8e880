/*
 * Reads registers over the lite ring in trains. A train opens with prepareEnqueue, takes one
 * enqmsg per reader and ends its queueing with postEnqueue; after resultsReady reports true,
 * getResults decodes reader by reader and resultsCleanup closes the train. The counter train_
 * links the two halves: enqmsg stamps it on the reader and getResults decodes only on a match.
 * Header and address are worked out once, when hwReaderFactory builds the reader, so a poll just
 * passes a pointer to them.
 */
#include "schan/SchanLiteHwReader.h"

#include <ios>

KIV_TRACE_FACILITY("SchanLiteHwReader");

namespace Orva::Counters {

namespace {

/// The readers that the back end makes itself. Nothing derives from them, so that the polling
/// engine and the statistic sums skip the calls through their tables; a host's own reader is
/// called as always.
class OwnLiteSingleReader final : public SchanLiteDmaSingleReader {
 public:
  explicit OwnLiteSingleReader(Kiv::Ptr<AsicReadEntry const> const& entry)
      : SchanLiteDmaSingleReader(entry) {
    ownCountingIs();
  }
  FieldInPlace fieldInPlace() const override { return singleFieldInPlace(); }
};

class OwnLiteMultiReader final : public SchanLiteDmaMultiReader {
 public:
  explicit OwnLiteMultiReader(Kiv::Ptr<AsicReadEntry const> const& entry)
      : SchanLiteDmaMultiReader(entry) {
    ownCountingIs();
  }
};

}  // namespace

Kiv::Ptr<SchanLiteDmaSingleReader> schanLiteDmaSingleReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry) {
  return Kiv::make<OwnLiteSingleReader>(entry);
}

Kiv::Ptr<SchanLiteDmaMultiReader> schanLiteDmaMultiReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry) {
  return Kiv::make<OwnLiteMultiReader>(entry);
}

SchanLiteHwReaderHelper::SchanLiteHwReaderHelper(Kiv::Name name,
                                                 Kiv::Ptr<Tessel::SchanLiteRing> intfCmdRingSm)
    : HwReaderHelper(std::move(name)), intfCmdRingSm_(std::move(intfCmdRingSm)) {}

void SchanLiteHwReaderHelper::prepareEnqueue() {
  TRACE(8, "SchanLiteHwReaderHelper::prepareEnqueue");
  // The flag stays set until postEnqueue, so a repeated call within an open train does not prepare
  // the ring twice.
  if (enqueueReady()) return;
  intfCmdRingSm_->prepare();
  enqueueReadyIs(true);
}

bool SchanLiteHwReaderHelper::enqmsg(U32 copId, Kiv::Ptr<HwReader> const& hwReader) {
  TRACE(8,
        "SchanLiteHwReaderHelper::enqmsg copId: " << copId << " id: " << hwReader->readEntryId());
  // The cast is unchecked: the caller must pass a reader of this back end, such as one from
  // hwReaderFactory.
  auto* reader = static_cast<SchanLiteHwReader*>(hwReader.ptr());
  // Only the low 16 bits of the size count. An entry of 2 words gives 2 + 1 = 3 words to read.
  U32 const wordsRead =
      (reader->descriptor()->descriptor()->sizeInWords() & 0xFFFF) + dwc_read_base;
  schan_msg_readresp_s const* resp =
      intfCmdRingSm_->enqmsg(reinterpret_cast<schan_xmsg_u const*>(reader->schanCmdPtr()),
                             dwc_write_base, wordsRead, copId, copIdToHver(copId));
  reader->schanResultIs(resp);
  // The stamp is set even when resp is null, so getResults still calls readResponse for this
  // reader instead of passing over it.
  reader->readTrainIs(train_);
  reader->readQueued();
  return resp != nullptr;
}

void SchanLiteHwReaderHelper::postEnqueue() {
  TRACE(8, "SchanLiteHwReaderHelper::postEnqueue");
  if (!enqueueReady()) return;
  intfCmdRingSm_->post();
  enqueueReadyIs(false);
}

bool SchanLiteHwReaderHelper::resultsReady() {
  TRACE(8, "SchanLiteHwReaderHelper::resultsReady");
  return intfCmdRingSm_->ready();
}

// A reader queued in train 4 is decoded while train_ is 4; once cleanup has made it 5, the call
// returns early and the old response pointer is not followed. A new reader's stamp is 0 and train_
// starts at 1, so a reader that was never queued is skipped too.
void SchanLiteHwReaderHelper::getResults(U32 copId, Kiv::Ptr<HwReader> const& hwReader) {
  TRACE(8, "SchanLiteHwReaderHelper::getResults id: " << hwReader->readEntryId());
  auto* reader = static_cast<SchanLiteHwReader*>(hwReader.ptr());
  // A reader not read in this train holds a response given back in an earlier one.
  if (reader->readTrain() != train_) return;
  reader->readResponse(copIdToHver(copId));
}

// Must follow getResults for the train's readers: after the increment their stamps no longer
// match, and their responses would be left undecoded.
void SchanLiteHwReaderHelper::resultsCleanup() {
  TRACE(8, "SchanLiteHwReaderHelper::resultsCleanup");
  intfCmdRingSm_->reclaim();
  ++train_;
}

Kiv::Ptr<HwReader> SchanLiteHwReaderHelper::hwReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 id, U32 variant, U32 tableEntry,
    U32 arrayIndex, CounterIndex snapshotIndex) {
  TRACE(8, "SchanLiteHwReaderHelper::hwReaderFactory");
  Kiv::Ptr<SchanLiteHwReader> reader;
  if (entry->counterFieldSize() == 1) {
    auto single = schanLiteDmaSingleReaderFactory(entry);
    single->snapshotIndexIs(snapshotIndex);
    reader = single;
  } else {
    auto multi = schanLiteDmaMultiReaderFactory(entry);
    multi->snapshotIndexesIs(snapshotIndex);
    reader = multi;
  }
  // Needed before the reader's first enqmsg, which sends the command words stored here.
  initializeReader(reader, copId, id, variant, tableEntry, arrayIndex);
  return reader;
}

void SchanLiteHwReaderHelper::initializeReader(Kiv::Ptr<SchanLiteHwReader> const& reader, U32 copId,
                                               U32 id, U32 variant, U32 tableEntry,
                                               U32 arrayIndex) {
  AsicReadEntryId const entryId = reader->readEntryId();
  TRACE(8, "SchanLiteHwReaderHelper::initializeReader id: " << id << " hwReader: " << entryId);
  AsicUtils::AsicBase* description = reader->descriptor()->descriptor();
  SchanAddress const address = schanAddress(description, id, variant, tableEntry, arrayIndex);
  TRACE(9, "Initialize id: " << id << " hwReader: " << entryId << " offset: 0x" << std::hex
                             << address.offset << std::dec << " srcBlk: " << U32{address.srcBlk}
                             << " dstBlk: " << U32{address.dstBlk} << " tableEntry: " << tableEntry
                             << " arrayIndex: " << arrayIndex);
  // A module without a header version is read with the standard layout.
  U32 const hver = copIdToHver(copId);
  reader->schanCmdIs({schanReadHeader(*description, address, hver), address.offset});
  reader->intervalCountIs(reader->descriptor()->interval());
}

// The table follows the attribute ids from 514 upwards, so its order matters: 517 - 514 = 3 picks
// "copIdToHver", the id declared for that collection. Ids outside the table go to the base class.
Kiv::String8 SchanLiteHwReaderHelper::attributeString(Kiv::AttributeId id) const {
  static char const* const names[] = {"dwc_write_base", "dwc_read_base", "intfCmdRingSm",
                                      "copIdToHver", "initializeReader"};
  if (id >= 514 && id < 514 + std::size(names)) return Kiv::String8(names[id - 514]);
  return HwReaderHelper::attributeString(id);
}

}  // namespace Orva::Counters
