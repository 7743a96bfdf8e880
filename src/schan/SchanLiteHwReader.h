#pragma once
// The lite-ring back end: register reads through the platform's S-channel lite ring.
//
// No command objects, batch or versions: each reader's prepared read goes to the ring, which
// answers at once with where the response will stand; getResults decodes the responses once
// the ring is ready, and resultsCleanup gives them back. The readers keep the snapshot slots
// they are given, like the command ring's. A reader that was not read in the present train
// keeps its values and never looks at a response given back since.
//
// The host constructs the back end and records every module's header version with
// copIdToHverIs; a module without one is read with the standard header layout.
#include "platform/tessel/SchanLiteRing.h"
#include "schan/SchanDmaReader.h"

namespace Orva::Counters {

/// The names that the lite ring's readers trace and log under.
struct SchanLiteReaderTraits {
  static Kiv::TraceFacility& facility() { return held.facility(); }
  static constinit inline Kiv::HeldTraceFacility held{"SchanLiteHwReader"};
  static constexpr char const* readerPrefix = "SchanLiteHwReader::";
  static constexpr char const* commonSignature =
      "bool Orva::Counters::SchanLiteHwReader::getResultCommon(U32)";
  static constexpr char const* invalidRespText = " ]: cmdRing error - invalid response ebit: ";
  static constexpr char const* invalidRespLabel =
      "bool Orva::Counters::SchanLiteHwReader::getResultCommon(U32)[ reg: ]: cmdRing error - "
      "invalid response ebit: opcode:";
  static constexpr char const* nullRespLabel =
      "bool Orva::Counters::SchanLiteHwReader::getResultCommon(U32)[ reg: ]: cmdRing error - "
      "null resp";
  /// A reader holds its response from its read's queueing to its decoding.
  static constexpr bool responsesApart = false;
};

class SchanLiteHwReader : public SchanHwReader<SchanLiteReaderTraits> {
  KIV_TYPE(SchanLiteHwReader, HwReader)

 public:
  using SchanHwReader::getResultCommon;
  using SchanHwReader::SchanHwReader;

  /// The check of this train's response; `hver` is not needed to check it.
  bool getResultCommon(U32 /*hver*/) { return SchanHwReader::getResultCommon(); }

  /// The train in which the reader's response was handed out.
  U64 readTrain() const { return readTrain_; }
  void readTrainIs(U64 train) { readTrain_ = train; }

  /// Decodes this train's response.
  virtual void readResponse(U32 hver) = 0;

 private:
  U64 readTrain_ = 0;
};

class SchanLiteDmaSingleReader : public DmaSingleReader<SchanLiteHwReader> {
  KIV_TYPE(SchanLiteDmaSingleReader, SchanLiteHwReader)

 public:
  using DmaSingleReader::DmaSingleReader;
  void getResult(U32) { decodeSingle(); }
  void readResponse(U32 hver) override { getResult(hver); }
};

class SchanLiteDmaMultiReader : public DmaMultiReader<SchanLiteHwReader> {
  KIV_TYPE(SchanLiteDmaMultiReader, SchanLiteHwReader)

 public:
  using DmaMultiReader::DmaMultiReader;
  void getMultiResult(U32) { decodeMulti(); }
  void readResponse(U32 hver) override { getMultiResult(hver); }
};

Kiv::Ptr<SchanLiteDmaSingleReader> schanLiteDmaSingleReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry);
Kiv::Ptr<SchanLiteDmaMultiReader> schanLiteDmaMultiReaderFactory(
    Kiv::Ptr<AsicReadEntry const> const& entry);

class SchanLiteHwReaderHelper : public HwReaderHelper {
  KIV_TYPE(SchanLiteHwReaderHelper, HwReaderHelper)

 public:
  /// Words written per read: header and address.
  static constexpr U32 dwc_write_base = 2;
  /// Words read beyond the entry's data words: the response header.
  static constexpr U32 dwc_read_base = 1;

  SchanLiteHwReaderHelper(Kiv::Name name, Kiv::Ptr<Tessel::SchanLiteRing> intfCmdRingSm);

  struct NotifieeConst
      : Kiv::Reactor<SchanLiteHwReaderHelper const, HwReaderHelper::NotifieeConst> {
    KIV_COLLECTION_HOOKS(CopIdToHver, U32);
  };
  using Notifiee = NotifieeConst;

  Kiv::Ptr<Tessel::SchanLiteRing> const& intfCmdRingSm() const { return intfCmdRingSm_; }
  /// The S-channel header version of each module; 0 for a module not listed.
  KIV_VIRTUAL_VALUE_COLLECTION(517, copIdToHver, CopIdToHver, U32, U8);

  void prepareEnqueue() override;
  bool enqmsg(U32 copId, Kiv::Ptr<HwReader> const& hwReader) override;
  void postEnqueue() override;
  bool resultsReady() override;
  void getResults(U32 copId, Kiv::Ptr<HwReader> const& hwReader) override;
  void resultsCleanup() override;
  /// A single-field reader for an entry with exactly one counter field, else a multi-field
  /// one whose fields take consecutive slots from `snapshotIndex`.
  Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 id,
                                     U32 variant, U32 tableEntry, U32 arrayIndex,
                                     CounterIndex snapshotIndex) override;
  void initializeReader(Kiv::Ptr<SchanLiteHwReader> const& reader, U32 copId, U32 id, U32 variant,
                        U32 tableEntry, U32 arrayIndex);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

 private:
  Kiv::Ptr<Tessel::SchanLiteRing> intfCmdRingSm_;
  U64 train_ = 1;  // advanced by every resultsCleanup
};

}  // namespace Orva::Counters
