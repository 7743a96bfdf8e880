#pragma once
// The command-ring back end: register reads through the platform's S-channel command ring.
//
// One batch per polling train (or per piece of a train that the ring's space cut short) is
// built from one ReadHwSchanCmd per due reader, submitted to the ring and answered command by
// command; each answer is decoded into its reader as it arrives, so getResults has nothing left
// to do. One batch is in flight at a time, and the ring is never filled beyond its free bytes.
//
// The host makes the back end with tesselHwReaderHelperFactory, records every module's header
// version with copIdToHverIs before any reader is made, and hands it a CmdRingStatusSm.
#include <memory>

#include "platform/tessel/CmdRing.h"
#include "schan/SchanDmaReader.h"

namespace Orva::Counters {

class TesselHwReader;

/// The names that the command ring's readers trace and log under.
struct TesselReaderTraits {
  static Kiv::TraceFacility& facility() { return held.facility(); }
  static constinit inline Kiv::HeldTraceFacility held{"TesselHwReader"};
  static constexpr char const* readerPrefix = "TesselHwReader::";
  static constexpr char const* commonSignature =
      "bool Orva::Counters::TesselHwReader::getResultCommon()";
  static constexpr char const* invalidRespText = " ]: cmdRing error -invalid response ebit: ";
  static constexpr char const* invalidRespLabel =
      "bool Orva::Counters::TesselHwReader::getResultCommon()[ reg: ]: cmdRing error - invalid "
      "response ebit: opcode:";
  static constexpr char const* nullRespLabel =
      "bool Orva::Counters::TesselHwReader::getResultCommon()[ reg: ]: cmdRing error - null resp";
  /// A reader holds its response only while it decodes it: the back end's own readers are
  /// handed it directly, and a host's reader finds it here. Readers of any thread may use it.
  static constexpr bool responsesApart = true;
  static schan_msg_readresp_s const* heldResponse(void const* reader);
  /// A null response lets go of the reader's.
  static void heldResponseIs(void const* reader, schan_msg_readresp_s const* response);
};

/// The read command of one reader, as the ring carries it. It points back at its reader without
/// holding it; a reader that goes away takes itself off its command, whose answer is then
/// dropped. It sends the header it keeps, which the back end takes from the reader each time it
/// queues the command.
class ReadHwSchanCmd : public Tessel::SchanCmd {
  KIV_TYPE(ReadHwSchanCmd, Kiv::PtrInterface)

 public:
  ReadHwSchanCmd(U8 src, U8 dst, U32 addr, TesselHwReader* hwReader);
  ~ReadHwSchanCmd() override;

  U8 src() const { return src_; }
  U8 dst() const { return dst_; }
  U32 addr() const { return plainRead().address; }
  /// The header that packs send.
  U32 header() const { return plainRead().header; }
  void headerIs(U32 header) { plainReadForm().header = header; }
  U16 datalen() const { return datalen_; }
  bool isTable() const { return isTable_; }
  Tessel::Fapmask cmdmask() const;
  TesselHwReader* hwReader() const { return hwReader_; }

  virtual void datalenIs(U16 datalen);
  virtual void isTableIs(bool isTable) { isTable_ = isTable; }
  virtual void cmdmaskIs(Tessel::Fapmask const& mask);
  /// True when the mask is module `id` alone.
  bool cmdmaskOnly(Tessel::FapId id) const { return onlyFap_ == id.value(); }
  /// Called by a reader that goes away; later packs send the header it leaves.
  void hwReaderGone(U32 header);

  /// Header and address.
  U32 dwc_write() const override { return 2; }
  /// Response header and the entry's data words.
  U32 dwc_read() const override;
  Tessel::Fapmask fapmask() const override { return cmdmask(); }
  void fillCmdIntoBuf(Kiv::BytePtr buf) const override;
  /// Hands the response to the reader, which decodes it at once.
  void readRespFromBuf(Kiv::BytePtr buf) const override;

 private:
  /// readRespFromBuf for every answer but the usual one.
  void readRespFully(schan_msg_readresp_s const* response) const;

  // A command is kept per polled field, so its mask is kept small: a read goes to one module,
  // which is kept as its number; any other mask but the empty one is kept whole, apart. The
  // header, the address, the answer's words once known and the mask's first module are kept in
  // the ring's plain-read form, which the ring reads only for the library's own class.
  static constexpr U8 noModule = 0xFF;
  static constexpr U8 severalModules = 0xFE;
  U8 src_;
  U8 dst_;
  U8 onlyFap_ = noModule;
  bool isTable_ = false;
  U16 datalen_ = 0;
  U8 readerClass_;  // which of the back end's own reader classes hwReader_ is, if any
  TesselHwReader* hwReader_;
};

Kiv::Ptr<ReadHwSchanCmd> readHwSchanCmdFactory(U8 src, U8 dst, U32 addr, TesselHwReader* hwReader);

/// A write of `datalen` data words to one module. Offered to hosts; the back end makes none.
class WriteHwSchanCmd : public Tessel::SchanCmd {
  KIV_TYPE(WriteHwSchanCmd, Kiv::PtrInterface)

 public:
  WriteHwSchanCmd(U8 src, U8 dst, U8 fapId, U8 width, U32 addr, bool isTable)
      : src_(src), dst_(dst), fapId_(fapId), width_(width), addr_(addr), isTable_(isTable) {}

  U8 src() const { return src_; }
  U8 dst() const { return dst_; }
  U8 fapId() const { return fapId_; }
  U8 width() const { return width_; }
  U32 addr() const { return addr_; }
  bool isTable() const { return isTable_; }
  U16 datalen() const { return datalen_; }
  /// The number of data words; more than the entry's width holds (width >> 5) is refused with
  /// the range exception, so that a pack never runs past the command's words.
  void datalenIs(U16 datalen);
  /// Data word `index`; a word never set reads 0.
  U32 data(size_t index) const { return index < data_.size() ? data_[index] : 0; }
  void dataIs(size_t index, U32 value);
  void dataDel(size_t index);
  void dataDelAll() { data_.clear(); }
  /// True once an acknowledgement was good; false before one and after a bad one.
  bool acknowledged() const { return acknowledged_; }

  U32 dwc_write() const override { return (U32{width_} >> 5) + 2; }
  U32 dwc_read() const override { return 0; }
  /// The module's bit; a fapId above 128 raises the range exception of Tessel::FapId.
  Tessel::Fapmask fapmask() const override;
  void fillCmdIntoBuf(Kiv::BytePtr buf) const override;
  /// Checks the acknowledgement; a bad one is traced and logged to the ring log.
  void readRespFromBuf(Kiv::BytePtr buf) const override;

 private:
  U8 src_;
  U8 dst_;
  U8 fapId_;
  U8 width_;
  U32 addr_;
  bool isTable_;
  U16 datalen_ = 0;
  std::vector<U32> data_;
  mutable bool acknowledged_ = false;
};

Kiv::Ptr<WriteHwSchanCmd> writeHwSchanCmdFactory(U8 src, U8 dst, U8 fapId, U8 width, U32 addr,
                                                 bool isTable);

/// A command-ring reader: the prepared header, its command and its module's header version.
class TesselHwReader : public SchanHwReader<TesselReaderTraits> {
  KIV_TYPE(TesselHwReader, HwReader)

 public:
  using SchanHwReader::SchanHwReader;
  ~TesselHwReader() override;

  Kiv::Ptr<ReadHwSchanCmd> const& readHwSchanCmd() const { return readHwSchanCmd_; }
  virtual void readHwSchanCmdIs(Kiv::Ptr<ReadHwSchanCmd> const& cmd) { readHwSchanCmd_ = cmd; }
  U32 hver() const { return hver_; }
  virtual void hverIs(U32 hver) { hver_ = hver; }

  /// Decodes the response just handed over by the command.
  virtual void readResponse() = 0;

 private:
  Kiv::Ptr<ReadHwSchanCmd> readHwSchanCmd_;
  U32 hver_ = 0;
};

class TesselDmaSingleReader : public DmaSingleReader<TesselHwReader> {
  KIV_TYPE(TesselDmaSingleReader, TesselHwReader)

 public:
  using DmaSingleReader::DmaSingleReader;
  void getResult() { decodeSingle(); }
  void readResponse() override { getResult(); }
};

class TesselDmaMultiReader : public DmaMultiReader<TesselHwReader> {
  KIV_TYPE(TesselDmaMultiReader, TesselHwReader)

 public:
  using DmaMultiReader::DmaMultiReader;
  void getMultiResult() { decodeMulti(); }
  void readResponse() override { getMultiResult(); }
};

Kiv::Ptr<TesselDmaSingleReader> tesselDmaSingleReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry);
Kiv::Ptr<TesselDmaMultiReader> tesselDmaMultiReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry);

/// Acknowledges each completed version of the ring and drains its completed queue.
class CmdRingStatusSm : public Kiv::PtrInterface {
  KIV_TYPE(CmdRingStatusSm, Kiv::PtrInterface)

 public:
  CmdRingStatusSm(Kiv::Ptr<Tessel::CmdRingConfig> cmdRingConfig,
                  Kiv::Ptr<Tessel::CmdRingStatus> cmdRingStatus);
  ~CmdRingStatusSm() override;
  static Kiv::Ptr<CmdRingStatusSm> CmdRingStatusSmIs(
      Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig,
      Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus);

  Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig() const { return cmdRingConfig_; }
  Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus() const { return cmdRingStatus_; }

  void handleCompletedVersion();
  /// Switches the machine's notification and its reactor's.
  void hasNotificationActiveIs(bool active);
  bool hasNotificationActive() const { return notificationActive_; }
  /// Teardown: a zombie reactor hears nothing more.
  void kivDoZombieReactors(bool zombie);

 private:
  struct KivCmdRingStatus;
  Kiv::Ptr<Tessel::CmdRingConfig> cmdRingConfig_;
  Kiv::Ptr<Tessel::CmdRingStatus> cmdRingStatus_;
  std::unique_ptr<KivCmdRingStatus> kivCmdRingStatus_;
  bool notificationActive_ = false;
};

Kiv::Ptr<CmdRingStatusSm> cmdRingStatusSmFactory(
    Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig,
    Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus);

class TesselHwReaderHelper : public HwReaderHelper {
  KIV_TYPE(TesselHwReaderHelper, HwReaderHelper)

 public:
  /// The bytes reserved in the ring for each command, whatever the entry's size.
  static constexpr U32 cmdReserveBytes = 120;

  TesselHwReaderHelper(Kiv::Name name, Kiv::Ptr<Tessel::CmdRingSm> intfCmdRingSm,
                       Kiv::Ptr<Tessel::CmdRingConfig> cmdRingConfig,
                       Kiv::Ptr<Tessel::CmdRingStatus> cmdRingStatus);

  struct NotifieeConst : Kiv::Reactor<TesselHwReaderHelper const, HwReaderHelper::NotifieeConst> {
    KIV_ATTRIBUTE_HOOK(CmdRingStatusSm);
    KIV_ATTRIBUTE_HOOK(CmdBatch);
    KIV_ATTRIBUTE_HOOK(CmdEnqVersion);
    KIV_COLLECTION_HOOKS(CopIdToHver, U32);
  };
  using Notifiee = NotifieeConst;

  Kiv::Ptr<Tessel::CmdRingSm> const& intfCmdRingSm() const { return intfCmdRingSm_; }
  Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig() const { return cmdRingConfig_; }
  Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus() const { return cmdRingStatus_; }
  /// Held only.
  KIV_ATTRIBUTE(517, cmdRingStatusSm, CmdRingStatusSm, Kiv::Ptr<CmdRingStatusSm>, nullptr);
  /// Made at the first prepareEnqueue and reused from train to train.
  KIV_ATTRIBUTE(518, cmdBatch, CmdBatch, Kiv::Ptr<Tessel::SchanCmds>, nullptr);
  /// The ring version of the last submitted batch.
  KIV_ATTRIBUTE(519, cmdEnqVersion, CmdEnqVersion, U64, 0);
  /// The S-channel header version of each module; 0 for a module not listed.
  KIV_VIRTUAL_VALUE_COLLECTION(520, copIdToHver, CopIdToHver, U32, U8);

  void prepareEnqueue() override;
  bool enqmsg(U32 copId, Kiv::Ptr<HwReader> const& hwReader) override;
  void postEnqueue() override;
  bool resultsReady() override;
  void getResults(U32 copId, Kiv::Ptr<HwReader> const& hwReader) override;
  /// True for this class itself while getResults' trace is off.
  bool getResultsIdle() const override;
  void resultsCleanup() override;
  /// A single-field reader for an entry with exactly one counter field, else a multi-field
  /// one whose fields take consecutive slots from `snapshotIndex`. The module must have a
  /// header version.
  Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 id,
                                     U32 variant, U32 tableEntry, U32 arrayIndex,
                                     CounterIndex snapshotIndex) override;
  void initializeReader(Kiv::Ptr<TesselHwReader> const& reader, U32 copId, U32 id, U32 variant,
                        U32 tableEntry, U32 arrayIndex);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

 private:
  /// True when the ring has room for a command more than the `queued` ones: each is reserved
  /// cmdReserveBytes, and the ring is never filled up to its last free byte.
  bool roomFor(U32 queued) const {
    return (queued + 1) * cmdReserveBytes < intfCmdRingSm_->cmdRing()->nfreebytes();
  }
  /// enqmsg for every queueing but the usual one.
  bool enqmsgFully(U32 copId, Kiv::Ptr<HwReader> const& hwReader);

  Kiv::Ptr<Tessel::CmdRingSm> intfCmdRingSm_;
  Kiv::Ptr<Tessel::CmdRingConfig> cmdRingConfig_;
  Kiv::Ptr<Tessel::CmdRingStatus> cmdRingStatus_;
};

Kiv::Ptr<TesselHwReaderHelper> tesselHwReaderHelperFactory(
    Kiv::Name name, Kiv::Ptr<Tessel::CmdRingSm> const& intfCmdRingSm,
    Kiv::Ptr<Tessel::CmdRingConfig> const& cmdRingConfig,
    Kiv::Ptr<Tessel::CmdRingStatus> const& cmdRingStatus);

}  // namespace Orva::Counters
