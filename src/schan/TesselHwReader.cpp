#include "schan/TesselHwReader.h"

#include <atomic>
#include <cstring>
#include <ios>
#include <limits>
#include <typeinfo>

#include "platform/kiv/SideTable.h"
#include "platform/kiv/SlabPool.h"

KIV_TRACE_FACILITY("TesselHwReader");

namespace Orva::Counters {

namespace {

void wordIs(Kiv::BytePtr buf, size_t index, U32 word) {
  std::memcpy(buf + index * sizeof(U32), &word, sizeof word);
}

U32 wordAt(Kiv::BytePtr buf, size_t index) {
  U32 word;
  std::memcpy(&word, buf + index * sizeof(U32), sizeof word);
  return word;
}

/// The readers that the back end makes itself. Nothing derives from them, so that the answer of
/// each read is decoded without a call through the reader's table; a host's own reader is called
/// as always. They and their commands come from the framework's slab pool, where the interface's
/// placement puts each reader, and each command, by its entry's rank in the train's walk.
class OwnSingleReader final : public TesselDmaSingleReader, public Kiv::SlabAllocated {
 public:
  explicit OwnSingleReader(Kiv::Ptr<AsicReadEntry const> const& entry)
      : TesselDmaSingleReader(entry) {
    ownCountingIs();
  }
  FieldInPlace fieldInPlace() const override { return singleFieldInPlace(); }
  /// readResponse with the response in hand.
  void readResponseFrom(schan_msg_readresp_s const* response) { ownDecodeSingle(response); }
  /// Takes a valid answer while the per-read traces are off; false, with nothing done, for
  /// anything else.
  bool quickReadResponseFrom(schan_msg_readresp_s const* response) {
    return quickDecodeSingle(response);
  }
};
// A reader is a few words: its size is kept in view (the layout of the usual 64-bit targets).
static_assert(sizeof(void*) != 8 || sizeof(OwnSingleReader) <= 72);

class OwnMultiReader final : public TesselDmaMultiReader, public Kiv::SlabAllocated {
 public:
  explicit OwnMultiReader(Kiv::Ptr<AsicReadEntry const> const& entry)
      : TesselDmaMultiReader(entry) {
    ownCountingIs();
  }
  void readResponseFrom(schan_msg_readresp_s const* response) { decodeMulti(response); }
};

/// Nothing derives from it and it overrides none of the operations, so that the ring packs it
/// from its plain-read form.
class OwnReadCmd final : public ReadHwSchanCmd, public Kiv::SlabAllocated {
 public:
  OwnReadCmd(U8 src, U8 dst, U32 addr, TesselHwReader* hwReader)
      : ReadHwSchanCmd(src, dst, addr, hwReader) {
    plainReadForm().offered = true;
  }
};
static_assert(sizeof(void*) != 8 || sizeof(OwnReadCmd) <= 56);

/// Hands `response` to `reader` for the length of its decoding.
void decodeInto(TesselHwReader& reader, schan_msg_readresp_s const* response) {
  reader.schanResultIs(response);
  // The answer's words belong to the ring once the command's call returns, also when the
  // decoding raises.
  try {
    reader.readResponse();
  } catch (...) {
    reader.schanResultIs(nullptr);
    throw;
  }
  reader.schanResultIs(nullptr);
}

/// The responses that host readers hold while they decode them, by reader.
Kiv::SideTable<schan_msg_readresp_s const*>& heldResponses() {
  // Never destroyed: readers may outlive static teardown.
  static auto* const held = new Kiv::SideTable<schan_msg_readresp_s const*>;
  return *held;
}

}  // namespace

// ---- commands

namespace {

/// The classes that readRespFromBuf decodes into without a call through the reader's table.
enum ReaderClass : U8 { otherReader, ownSingleReader, ownMultiReader };

/// The back end's trace facility, held by every command made: the paths taken per command test
/// its levels with one load and no first-use call, so that they need no frame.
constinit std::atomic<Kiv::TraceFacility const*> commandTraces{nullptr};

/// True while a trace of level 8 or 9, those written per command and per read, is on. Asked
/// only of a command or for one, so once the facility is held.
bool perReadTraced() { return commandTraces.load(std::memory_order_acquire)->levels() > 0xFF; }

ReaderClass readerClassOf(TesselHwReader const* reader) {
  if (!reader) return otherReader;
  std::type_info const& type = typeid(*reader);
  if (type == typeid(OwnSingleReader)) return ownSingleReader;
  if (type == typeid(OwnMultiReader)) return ownMultiReader;
  return otherReader;
}

}  // namespace

ReadHwSchanCmd::ReadHwSchanCmd(U8 src, U8 dst, U32 addr, TesselHwReader* hwReader)
    : src_(src), dst_(dst), readerClass_(readerClassOf(hwReader)), hwReader_(hwReader) {
  commandTraces.store(&kivTraceFacility(), std::memory_order_release);
  PlainRead& plain = plainReadForm();
  plain.address = addr;
  if (!hwReader) plain.answerWords = 1;
}

U32 ReadHwSchanCmd::dwc_read() const {
  // Without a reader the answer's size follows the data length, and is kept as it is set. With
  // one it is the entry's size, which never changes: it is looked up once instead of through
  // three pointers for each pack.
  PlainRead& plain = plainReadForm();
  if (plain.answerWords) return plain.answerWords;
  U32 const words = (hwReader_->descriptor()->descriptor()->sizeInWords() & 0xFFFF) + 1;
  // A size that does not fit the form is looked up each time.
  if (words <= std::numeric_limits<U16>::max()) plain.answerWords = static_cast<U16>(words);
  return words;
}

void ReadHwSchanCmd::datalenIs(U16 datalen) {
  datalen_ = datalen;
  if (!hwReader_) plainReadForm().answerWords = static_cast<U16>(1 + datalen / 4);
}

namespace {

/// The masks of the read commands whose mask holds several modules, which no read of the
/// library's needs.
Kiv::SideTable<Tessel::Fapmask>& severalModuleMasks() {
  // Never destroyed: commands may outlive static teardown.
  static auto* const masks = new Kiv::SideTable<Tessel::Fapmask>;
  return *masks;
}

}  // namespace

ReadHwSchanCmd::~ReadHwSchanCmd() {
  if (onlyFap_ == severalModules) severalModuleMasks().valueDel(this);
}

Tessel::Fapmask ReadHwSchanCmd::cmdmask() const {
  if (onlyFap_ == severalModules) return severalModuleMasks().of(this);
  if (onlyFap_ == noModule) return {};
  return Tessel::Fapmask(Tessel::FapId(onlyFap_));
}

void ReadHwSchanCmd::cmdmaskIs(Tessel::Fapmask const& mask) {
  // An empty mask's first module is the null one, which a mask may also hold alone.
  Tessel::FapId const first = mask.first();
  plainReadForm().fapId = first.value();
  if (!mask.empty() && !mask.only(first)) {
    severalModuleMasks().valueIs(this, mask);
    onlyFap_ = severalModules;
    return;
  }
  if (onlyFap_ == severalModules) severalModuleMasks().valueDel(this);
  onlyFap_ = mask.empty() ? noModule : first.value();
}

void ReadHwSchanCmd::hwReaderGone(U32 header) {
  hwReader_ = nullptr;
  readerClass_ = otherReader;
  PlainRead& plain = plainReadForm();
  plain.header = header;
  plain.answerWords = static_cast<U16>(1 + datalen_ / 4);
}

void ReadHwSchanCmd::fillCmdIntoBuf(Kiv::BytePtr buf) const {
  wordIs(buf, 0, plainRead().header);
  wordIs(buf, 1, plainRead().address);
}

// Flattened, so that even the read of a field that runs past the answer's data is no call: the
// usual answer then needs no frame.
[[gnu::flatten]] void ReadHwSchanCmd::readRespFromBuf(Kiv::BytePtr buf) const {
  // The usual answer, a valid one for one of the back end's own single-field readers while
  // nothing is traced per read, is taken in this small body; anything else takes the full path.
  auto const* const response = reinterpret_cast<schan_msg_readresp_s const*>(buf);
  if (readerClass_ == ownSingleReader && !perReadTraced() &&
      static_cast<OwnSingleReader*>(hwReader_)->quickReadResponseFrom(response)) [[likely]]
    return;
  readRespFully(response);
}

[[gnu::noinline]] void ReadHwSchanCmd::readRespFully(schan_msg_readresp_s const* response) const {
  TRACE(8, "TesselHwReader::readRespFromBuf");
  if (!hwReader_) return;  // the reader went away while its read was in the ring
  // The reader's class was found when the command was made: asking it here would wait for the
  // reader's line before its decoding could start.
  switch (readerClass_) {
    case ownSingleReader:
      static_cast<OwnSingleReader&>(*hwReader_).readResponseFrom(response);
      break;
    case ownMultiReader:
      static_cast<OwnMultiReader&>(*hwReader_).readResponseFrom(response);
      break;
    default:
      decodeInto(*hwReader_, response);
  }
}

Kiv::Ptr<ReadHwSchanCmd> readHwSchanCmdFactory(U8 src, U8 dst, U32 addr, TesselHwReader* hwReader) {
  return Kiv::make<OwnReadCmd>(src, dst, addr, hwReader);
}

void WriteHwSchanCmd::datalenIs(U16 datalen) {
  if (datalen > (U32{width_} >> 5))
    Kiv::throwRangeException("WriteHwSchanCmd datalen " + std::to_string(datalen) +
                             " exceeds the " + std::to_string(U32{width_} >> 5) +
                             " data words of a " + std::to_string(U32{width_}) + "-bit entry");
  datalen_ = datalen;
}

void WriteHwSchanCmd::dataIs(size_t index, U32 value) {
  if (index >= data_.size()) data_.resize(index + 1, 0);
  data_[index] = value;
}

void WriteHwSchanCmd::dataDel(size_t index) {
  if (index < data_.size()) data_[index] = 0;
}

Tessel::Fapmask WriteHwSchanCmd::fapmask() const { return Tessel::Fapmask(Tessel::FapId(fapId_)); }

void WriteHwSchanCmd::fillCmdIntoBuf(Kiv::BytePtr buf) const {
  TRACE(5, "virtual void Orva::Counters::WriteHwSchanCmd::fillCmdIntoBuf(Kiv::BytePtr) const");
  U32 const words = dwc_write();
  std::memset(buf, 0, words * sizeof(U32));
  wordIs(buf, 0,
         schanHeader(isTable_ ? tableWriteOpcode : registerWriteOpcode, src_, dst_, datalen_ * 4u,
                     hver()));
  wordIs(buf, 1, addr_);
  for (U32 i = 0; i < datalen_ && i + 2 < words; ++i) wordIs(buf, i + 2, data(i));
}

void WriteHwSchanCmd::readRespFromBuf(Kiv::BytePtr buf) const {
  TRACE(5, "virtual void Orva::Counters::WriteHwSchanCmd::readRespFromBuf(Kiv::BytePtr) const");
  U32 const header = wordAt(buf, 0);
  acknowledged_ = schanWriteAckValid(header);
  if (acknowledged_) return;
  schanRinglog().record("WriteHwSchanCmd::readRespFromBuf bad acknowledgement addr: ebit: opcode:",
                        addr_, U64{schanEbit(header)} << 32 | schanOpcode(header));
  TRACE(2, "WriteHwSchanCmd::readRespFromBuf bad acknowledgement addr: 0x"
               << std::hex << addr_ << std::dec << " fapId: " << U32{fapId_}
               << " ebit: " << schanEbit(header) << " opcode: " << schanOpcode(header));
}

Kiv::Ptr<WriteHwSchanCmd> writeHwSchanCmdFactory(U8 src, U8 dst, U8 fapId, U8 width, U32 addr,
                                                 bool isTable) {
  return Kiv::make<WriteHwSchanCmd>(src, dst, fapId, width, addr, isTable);
}

// ---- readers

schan_msg_readresp_s const* TesselReaderTraits::heldResponse(void const* reader) {
  return heldResponses().of(reader, nullptr);
}

void TesselReaderTraits::heldResponseIs(void const* reader, schan_msg_readresp_s const* response) {
  if (response)
    heldResponses().valueIs(reader, response);
  else
    heldResponses().valueDel(reader);
}

TesselHwReader::~TesselHwReader() {
  if (readHwSchanCmd_) readHwSchanCmd_->hwReaderGone(schanCmd().header);
}

Kiv::Ptr<TesselDmaSingleReader> tesselDmaSingleReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry) {
  return Kiv::make<OwnSingleReader>(entry);
}

Kiv::Ptr<TesselDmaMultiReader> tesselDmaMultiReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry) {
  return Kiv::make<OwnMultiReader>(entry);
}

// ---- completion

struct CmdRingStatusSm::KivCmdRingStatus
    : Kiv::InputReactor<CmdRingStatusSm, Tessel::CmdRingStatus::Notifiee> {
  using InputReactor::InputReactor;
  void onCompletedVersion() override { sm().handleCompletedVersion(); }
};

CmdRingStatusSm::CmdRingStatusSm(Kiv::Ptr<Tessel::CmdRingConfig> cmdRingConfig,
                                 Kiv::Ptr<Tessel::CmdRingStatus> cmdRingStatus)
    : cmdRingConfig_(std::move(cmdRingConfig)), cmdRingStatus_(std::move(cmdRingStatus)) {
  if (cmdRingStatus_) {
    kivCmdRingStatus_ = std::make_unique<KivCmdRingStatus>(this, cmdRingStatus_);
    kivCmdRingStatus_->hasNotificationActiveIs(false);
  }
}

CmdRingStatusSm::~CmdRingStatusSm() { kivDoZombieReactors(true); }

Kiv::Ptr<CmdRingStatusSm> CmdRingStatusSm::CmdRingStatusSmIs(
    Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig,
    Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus) {
  auto sm = Kiv::make<CmdRingStatusSm>(cmdRingConfig, cmdRingStatus);
  sm->hasNotificationActiveIs(true);
  return sm;
}

void CmdRingStatusSm::hasNotificationActiveIs(bool active) {
  notificationActive_ = active;
  if (kivCmdRingStatus_) kivCmdRingStatus_->hasNotificationActiveIs(active);
}

void CmdRingStatusSm::kivDoZombieReactors(bool zombie) {
  if (!kivCmdRingStatus_) return;
  kivCmdRingStatus_->kivDoZombieReactors(zombie);
  kivCmdRingStatus_->smIs(zombie ? nullptr : this);
}

void CmdRingStatusSm::handleCompletedVersion() {
  TRACE(8, "TesselHwReader::handleCompletedVersion");
  Tessel::CmdRingStatus& status = *cmdRingStatus_;
  if (cmdRingConfig_) cmdRingConfig_->processedVersionIs(status.completedVersion());
  while (!status.cmdsCompletedEmpty()) status.cmdsCompletedDeq();
}

Kiv::Ptr<CmdRingStatusSm> cmdRingStatusSmFactory(
    Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig,
    Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus) {
  return CmdRingStatusSm::CmdRingStatusSmIs(cmdRingConfig, cmdRingStatus);
}

// ---- the back end

TesselHwReaderHelper::TesselHwReaderHelper(Kiv::Name name,
                                           Kiv::Ptr<Tessel::CmdRingSm> intfCmdRingSm,
                                           Kiv::Ptr<Tessel::CmdRingConfig> cmdRingConfig,
                                           Kiv::Ptr<Tessel::CmdRingStatus> cmdRingStatus)
    : HwReaderHelper(std::move(name)),
      intfCmdRingSm_(std::move(intfCmdRingSm)),
      cmdRingConfig_(std::move(cmdRingConfig)),
      cmdRingStatus_(std::move(cmdRingStatus)) {}

void TesselHwReaderHelper::prepareEnqueue() {
  TRACE(3, "TesselHwReaderHelper::prepareEnqueue");
  if (enqueueReady()) return;
  if (cmdRingStatus_->dequeuedVersion() < cmdEnqVersion()) {
    TRACE(2, "CmdBatch in use. Pausing enqueue ");
    return;
  }
  if (!cmdBatch()) cmdBatchIs(Tessel::schanCmdsFactory());
  cmdBatch()->cmdDelAll();
  enqueueReadyIs(true);
}

namespace {

/// Appends the command of `reader` to `batch`; true.
bool queue(Tessel::SchanCmds& batch, TesselHwReader& reader) {
  batch.cmdAppend(reader.readHwSchanCmd());
  reader.readQueued();
  return true;
}

}  // namespace

bool TesselHwReaderHelper::enqmsg(U32 copId, Kiv::Ptr<HwReader> const& hwReader) {
  // The usual queueing, untraced, of a reader whose command goes to the module already, into a
  // ring with room, is done in this small body; anything else takes the full path.
  auto* const reader = static_cast<TesselHwReader*>(hwReader.ptr());
  ReadHwSchanCmd& cmd = *reader->readHwSchanCmd();
  U8 const module = static_cast<U8>(copId);
  if (!perReadTraced() && module <= Tessel::FapId::null && cmd.cmdmaskOnly(module) &&
      roomFor(static_cast<U32>(cmdBatch()->cmdCount()))) [[likely]] {
    // The command sends the header as the reader has it now.
    cmd.headerIs(reader->schanCmd().header);
    return queue(*cmdBatch(), *reader);
  }
  return enqmsgFully(copId, hwReader);
}

[[gnu::noinline]] bool TesselHwReaderHelper::enqmsgFully(U32 copId,
                                                         Kiv::Ptr<HwReader> const& hwReader) {
  TRACE(8, "TesselHwReaderHelper::enqmsg copId: " << copId << " id: " << hwReader->readEntryId());
  auto* reader = static_cast<TesselHwReader*>(hwReader.ptr());
  ReadHwSchanCmd& cmd = *reader->readHwSchanCmd();
  Tessel::FapId const fapId(static_cast<U8>(copId));
  // A reader keeps its module: from the second train on the mask is already the one it needs.
  if (!cmd.cmdmaskOnly(fapId)) cmd.cmdmaskIs(Tessel::Fapmask(fapId));
  U32 const queued = static_cast<U32>(cmdBatch()->cmdCount());
  if (!roomFor(queued)) {
    TRACE(2, " CmdRing overflow. Pausing enqueue " << intfCmdRingSm_->cmdRing()->nfreebytes()
                                                   << " enqueued commands " << queued);
    return false;
  }
  cmd.headerIs(reader->schanCmd().header);
  return queue(*cmdBatch(), *reader);
}

void TesselHwReaderHelper::postEnqueue() {
  size_t const count = cmdBatch() ? cmdBatch()->cmdCount() : 0;
  TRACE(3, "TesselHwReaderHelper::postEnqueue cmds: " << count
                                                      << ", size: " << count * cmdReserveBytes);
  if (!enqueueReady() || count == 0) return;  // an empty batch stays open for the next train
  cmdRingConfig_->doCmdBatchEnq(cmdBatch());
  cmdRingConfig_->enqVersionInc(1);
  cmdEnqVersionIs(cmdRingConfig_->enqVersion());
  enqueueReadyIs(false);
}

bool TesselHwReaderHelper::resultsReady() {
  U64 const completed = cmdRingStatus_->completedVersion();
  TRACE(3, "TesselHwReaderHelper::resultsReady completed: " << completed
                                                            << " enqueued: " << cmdEnqVersion());
  return completed >= cmdEnqVersion();
}

void TesselHwReaderHelper::getResults(U32, Kiv::Ptr<HwReader> const& hwReader) {
  // The values arrived with the ring's answers.
  TRACE(8, "TesselHwReaderHelper::getResults id: " << hwReader->readEntryId());
}

bool TesselHwReaderHelper::getResultsIdle() const {
  return typeid(*this) == typeid(TesselHwReaderHelper) && !kivTraceFacility().enabled(8);
}

void TesselHwReaderHelper::resultsCleanup() {
  TRACE(8, "TesselHwReaderHelper::resultsCleanup");
  cmdRingConfig_->processedVersionIs(cmdEnqVersion());
}

Kiv::Ptr<HwReader> TesselHwReaderHelper::hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& entry,
                                                         U32 copId, U32 id, U32 variant,
                                                         U32 tableEntry, U32 arrayIndex,
                                                         CounterIndex snapshotIndex) {
  TRACE(8, "TesselHwReaderHelper::hwReaderFactory");
  Kiv::Ptr<TesselHwReader> reader;
  if (entry->counterFieldSize() == 1) {
    auto single = tesselDmaSingleReaderFactory(entry);
    single->snapshotIndexIs(snapshotIndex);
    reader = single;
  } else {
    auto multi = tesselDmaMultiReaderFactory(entry);
    multi->snapshotIndexesIs(snapshotIndex);
    reader = multi;
  }
  initializeReader(reader, copId, id, variant, tableEntry, arrayIndex);
  return reader;
}

void TesselHwReaderHelper::initializeReader(Kiv::Ptr<TesselHwReader> const& reader, U32 copId,
                                            U32 id, U32 variant, U32 tableEntry, U32 arrayIndex) {
  AsicReadEntryId const entryId = reader->readEntryId();
  TRACE(8, "TesselHwReaderHelper::initializeReader id: " << id << " hwReader: " << entryId);
  AsicUtils::AsicBase* description = reader->descriptor()->descriptor();
  SchanAddress const address = schanAddress(description, id, variant, tableEntry, arrayIndex);
  TRACE(9, "Initialize id: " << id << " hwReader: " << entryId << " offset: 0x" << std::hex
                             << address.offset << std::dec << " srcBlk: " << U32{address.srcBlk}
                             << " dstBlk: " << U32{address.dstBlk} << " tableEntry: " << tableEntry
                             << " arrayIndex: " << arrayIndex);
  reader->intervalCountIs(reader->descriptor()->interval());
  auto cmd = readHwSchanCmdFactory(address.srcBlk, address.dstBlk, address.offset, reader.ptr());
  cmd->isTableIs(description->isTable());
  cmd->datalenIs(static_cast<U16>(description->sizeInWords() * 4));
  reader->readHwSchanCmdIs(cmd);
  KIV_ASSERT_TEXT(copIdToHverHas(copId), "copIdToHverIteratorConst().isMemberOf( copId )");
  U32 const hver = copIdToHver(copId);
  reader->hverIs(hver);
  reader->schanCmdPtr()->header = schanReadHeader(*description, address, hver);
}

Kiv::String8 TesselHwReaderHelper::attributeString(Kiv::AttributeId id) const {
  static char const* const names[] = {"intfCmdRingSm",   "cmdRingConfig",   "cmdRingStatus",
                                      "cmdRingStatusSm", "cmdBatch",        "cmdEnqVersion",
                                      "copIdToHver",     "initializeReader"};
  if (id >= 514 && id < 514 + std::size(names)) return Kiv::String8(names[id - 514]);
  return HwReaderHelper::attributeString(id);
}

Kiv::Ptr<TesselHwReaderHelper> tesselHwReaderHelperFactory(
    Kiv::Name name, Kiv::Ptr<Tessel::CmdRingSm> const& intfCmdRingSm,
    Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig,
    Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus) {
  return Kiv::make<TesselHwReaderHelper>(std::move(name), intfCmdRingSm, cmdRingConfig,
                                         cmdRingStatus);
}

}  // namespace Orva::Counters
