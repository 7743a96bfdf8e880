/*
 * Reads and writes packet and byte counts that another agent keeps in pairs of shared memory
 * files, one current and one snapshot. A single-chip access goes through entryOf, which has
 * attachedShmem find or map the pair and then turns the counter index into a checked byte offset
 * used for both files. The count a caller normally sees is current minus snapshot, so clearing
 * moves the snapshot and setting adds it. Pairs are kept under their file name suffix and mapped
 * again when the feature's version changes. Mask calls repeat the single-chip path for each chip,
 * and createShmem makes the files under simulation.
 */
#include "shmem/CounterAccessor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "platform/pelto/Pelto.h"
#include "shmem/Reinstantiation.h"

KIV_TRACE_FACILITY("CounterAccessor");

namespace Orva::Counters {

using Feature::FeatureStatus;

namespace {

/// Shared by every accessor of the process; only createShmem reads it.
bool inSimulation = false;

// Two 8-byte words, the span loadEntry reads. entryOf checks this whole span even when an entry
// owns fewer words.
constexpr U32 entryBytesRead = 16;
// 524288 bytes, used for both files of a pair because attachedShmem refuses a pair whose sizes
// differ.
constexpr U32 simulatedFileSize = 0x80000;

bool isOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

/// Applies a feature's suffix format to a chip id and its source type. The format comes from
/// another process, so it is interpreted here rather than handed to printf: literal text, "%%",
/// at most one integer conversion with flags and a width of up to two digits, then at most one
/// "%s". Anything else gives nothing.
std::optional<Kiv::String8> formatSuffix(std::string_view format, U32 chipId,
                                         std::string_view sourceType) {
  // The format "-%03d.%s" with chip 7 and source "abc" gives "-007.abc". A "%s" that comes before
  // the integer conversion is refused, since haveChip is still false there.
  std::string suffix;
  bool haveChip = false, haveSource = false;
  for (size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      suffix += format[at++];
      continue;
    }
    size_t end = at + 1;
    if (end < format.size() && format[end] == '%') {
      suffix += '%';
      at = end + 1;
      continue;
    }
    while (end < format.size() && isOneOf(format[end], "-+ #0")) ++end;
    size_t const widthStart = end;
    while (end < format.size() && format[end] >= '0' && format[end] <= '9') ++end;
    // A format that ends inside a directive is refused here, before format[end] is read. In "%03d"
    // the 0 was taken as a flag, so the width is the single digit 3; "%100d" has three width
    // digits and is refused.
    if (end - widthStart > 2 || end == format.size()) return std::nullopt;
    char const conversion = format[end];
    // Requiring the conversion right after the percent sign means that "%s" takes no flags or
    // width: "%5s" is refused.
    if (conversion == 's' && end == at + 1 && haveChip && !haveSource) {
      suffix += sourceType;
      haveSource = true;
    } else if (isOneOf(conversion, "diuxXo") && !haveChip) {
      // The conversion was checked above: flags, a short width and one integer, nothing else.
      std::string const directive(format.substr(at, end + 1 - at));
      char digits[64];
      int const length = std::snprintf(digits, sizeof digits, directive.c_str(), chipId);
      // A two-digit width can still exceed the buffer. "%63d" fits with its terminator, while
      // "%64d" makes snprintf return 64 and is refused rather than cut short, as a shortened
      // suffix would name a different file.
      if (length < 0 || static_cast<size_t>(length) >= sizeof digits) return std::nullopt;
      suffix.append(digits, static_cast<size_t>(length));
      haveChip = true;
    } else {
      return std::nullopt;
    }
    at = end + 1;
  }
  return Kiv::String8(suffix);
}

// The format is traced in quotes when it is refused; the caller decides whether that means an
// empty key, no pair or no files.
std::optional<Kiv::String8> suffixOf(FeatureStatus const& status, U32 chipId) {
  auto suffix = formatSuffix(status.shmemSuffixFormatStr(), chipId, status.featureSourceType());
  if (!suffix)
    TRACE(3, "CounterAccessor::shmemKey featureType "
                 << status.featureType() << " refusing shmemSuffixFormatStr "
                 << Kiv::quoted(status.shmemSuffixFormatStr()));
  return suffix;
}

/// A file of another agent, opened for reading and writing; null when it cannot be opened.
std::unique_ptr<Mem::Shared> openPeerFile(Kiv::String8 const& directory, Kiv::String8 const& name) {
  try {
    // The agent that keeps the file is its owner: no ownership lock is taken here.
    return std::make_unique<Mem::Shared>(directory, name, true, false, 0);
  } catch (Mem::SystemException const& e) {
    TRACE(8, "CounterAccessor::tryAttachShmem " << e.what());
    return nullptr;
  }
}

// A missing handle and a failing size query both give 0, so callers test for a missing, unreadable
// or empty file with one comparison.
size_t sizeOf(Mem::Shared const* file) {
  try {
    return file ? file->fileSize() : 0;
  } catch (Mem::SystemException const&) {
    return 0;
  }
}

void* mapPeerFile(Mem::Shared& file, size_t size) {
  try {
    file.attach(size);
    return file.data();
  } catch (Mem::SystemException const& e) {
    TRACE(0, "CounterAccessor::tryAttachShmem " << e.what());
    return nullptr;
  }
}

// The pointers are cleared before the handles because a mapping ends with its handle; in the other
// order the pair would briefly hold pointers to unmapped memory. It can be called on a pair that
// is only partly attached.
void detachPair(CounterShmem& counterShmem) {
  counterShmem.currentMemPtrIs(nullptr);
  counterShmem.snapshotMemPtrIs(nullptr);
  counterShmem.currentMemIs(nullptr);
  counterShmem.snapshotMemIs(nullptr);
  counterShmem.fileSizeIs(0);
}

// The files are shared with another process, so each word is accessed atomically. The resulting
// address must have the alignment that atomic_ref requires for a U64.
std::atomic_ref<U64> wordAt(void* base, U32 offset, U32 word) {
  return std::atomic_ref<U64>(
      *reinterpret_cast<U64*>(static_cast<char*>(base) + offset + 8 * word));
}

// The two loads are separate and relaxed: neither word is torn, but packets and bytes may come
// from different moments while the agent is counting.
CounterEntry loadEntry(void* base, U32 offset) {
  return CounterEntry(wordAt(base, offset, 0).load(std::memory_order_relaxed),
                      wordAt(base, offset, 1).load(std::memory_order_relaxed));
}

/// Stores the first `words` words of an entry; the words after them belong to the next entry.
void storeEntry(void* base, U32 offset, CounterEntry const& entry, U32 words) {
  // With one word per entry only packets is stored; with two or more, packets and bytes are, and
  // any further words of the entry are left alone.
  U64 const values[] = {entry.packets(), entry.bytes()};
  for (U32 word = 0; word < std::min<U32>(words, 2); ++word)
    wordAt(base, offset, word).store(values[word], std::memory_order_relaxed);
}

CounterEntry difference(CounterEntry const& a, CounterEntry const& b) {
  return CounterEntry(a.packets() - b.packets(), a.bytes() - b.bytes());
}
CounterEntry sum(CounterEntry const& a, CounterEntry const& b) {
  return CounterEntry(a.packets() + b.packets(), a.bytes() + b.bytes());
}

}  // namespace

// What one access needs once entryOf has accepted it. The offset is in bytes from the start of
// either file, and words limits how much a store may touch.
struct CounterAccessor::Entry {
  Kiv::Ptr<CounterShmem> pair;
  U32 offset;
  U32 words;
};

CounterAccessor::CounterAccessor(Kiv::Ptr<Feature::FeatureDir const> const& featureDir)
    : featureDir_(Kiv::validPtr(featureDir)) {
  handleInitialized();
}

Kiv::Ptr<CounterAccessor> counterAccessorFactory(
    Kiv::Ptr<Feature::FeatureDir const> const& featureDir) {
  return Kiv::make<CounterAccessor>(featureDir);
}

void CounterAccessor::handleInitialized() {
  TRACE(3, "CounterAccessor::handleInitialized");
  // Only the variable's presence counts, so an empty value also enables simulation. The
  // constructor calls this, so the flag is set before createShmem can be called on the accessor.
  inSimulation = std::getenv("SIMULATION_VMID") != nullptr;
}

// Works from the feature's status alone and opens no file. An unknown feature, a refused format
// and an empty format all give an empty key, so the result does not tell them apart, nor whether
// the feature is enabled.
Kiv::String8 CounterAccessor::shmemKey(FeatureType featureType, U32 chipId) const {
  Kiv::Ptr<FeatureStatus> const status = featureDir()->status(featureType);
  if (!status) return Kiv::String8();
  return suffixOf(*status, chipId).value_or(Kiv::String8());
}

Kiv::Ptr<CounterShmem> CounterAccessor::shmemIs(Kiv::String8 const& key, FeatureType featureType,
                                                U32 chipId) {
  // The key is only the suffix, so a format without a chip conversion gives chips 0 and 1 the same
  // key. The first chip to ask owns the pair and the second fails the chipId check instead of
  // sharing its counts.
  if (Kiv::Ptr<CounterShmem> existing = shmem(key)) {
    checkSameConstructorValue("featureType", featureType, existing->featureType());
    checkSameConstructorValue("chipId", chipId, existing->chipId());
    return existing;
  }
  return Kiv::validPtr(newShmem(key, featureType, chipId));
}

// Registers the new pair under its key through the two-argument overload, so that the next shmemIs
// with that key finds it.
Kiv::Ptr<CounterShmem> CounterAccessor::newShmem(Kiv::String8 const& key, FeatureType featureType,
                                                 U32 chipId) {
  Kiv::Ptr<CounterShmem> created = counterShmemFactory(key, featureType, chipId);
  newShmem(key, created);
  return created;
}

bool CounterAccessor::tryAttachShmem(FeatureType featureType, U32 chipId) {
  // Success leaves the pair mapped, so a later access under the same version reuses it.
  return static_cast<bool>(attachedShmem(featureType, chipId));
}

Kiv::Ptr<CounterShmem> CounterAccessor::attachedShmem(FeatureType featureType, U32 chipId) {
  TRACE(3, "CounterAccessor::tryAttachShmem featureType " << featureType);
  Kiv::Ptr<FeatureStatus> const status = featureDir()->status(featureType);
  std::optional<Kiv::String8> key;
  // An empty suffix format means that the feature has no files, so it is kept apart from a format
  // that merely produces some suffix.
  if (status && status->featureEnabled() && !status->shmemSuffixFormatStr().empty())
    key = suffixOf(*status, chipId);
  if (!key) {
    TRACE(3, "Feature not enabled, or missing shmem file: " << featureType);
    return nullptr;
  }
  // Looked up first, so that a suffix that two features or chips share is refused whether or
  // not its pair is mapped.
  Kiv::Ptr<CounterShmem> counterShmem = shmemIs(*key, featureType, chipId);
  // Each pair is judged by the version it was mapped under: another chip's or feature's
  // remapping says nothing about this one.
  if (counterShmem->mapped() && counterShmem->mappedVersion() == status->version())
    return counterShmem;
  // Handles live only with a mapping under the current version: a handle kept from a failed
  // attempt or an earlier version would hold on to a file that the agent has since replaced.
  detachPair(*counterShmem);
  Kiv::String8 const directory = Pelto::RootPath::pathFor(status->shmemPrefix());
  Kiv::String8 const currentName = status->currentShmemPrefix() + *key;
  Kiv::String8 const snapshotName = status->snapshotShmemPrefix() + *key;
  counterShmem->currentMemIs(openPeerFile(directory, currentName));
  counterShmem->snapshotMemIs(openPeerFile(directory, snapshotName));
  size_t const currentSize = sizeOf(counterShmem->currentMem());
  size_t const snapshotSize = sizeOf(counterShmem->snapshotMem());
  // Either file missing is enough to give up, though the trace names the current one. Both handles
  // are dropped, so the next call opens the files afresh.
  if (currentSize == 0 || snapshotSize == 0) {
    TRACE(3, "Unable to find shared memory file: " << currentName);
    detachPair(*counterShmem);
    return nullptr;
  }
  // entryOf checks an offset against a single fileSize and then uses it in both mappings, which
  // holds only if the files are equally long.
  if (currentSize != snapshotSize) {
    TRACE(3, "CounterAccessor::tryAttachShmem sizes differ: " << currentName << " " << currentSize
                                                              << " bytes, " << snapshotName << " "
                                                              << snapshotSize << " bytes");
    detachPair(*counterShmem);
    return nullptr;
  }
  counterShmem->currentMemPtrIs(mapPeerFile(*counterShmem->currentMem(), currentSize));
  KIV_ASSERT(counterShmem->currentMemPtr());
  counterShmem->snapshotMemPtrIs(mapPeerFile(*counterShmem->snapshotMem(), currentSize));
  KIV_ASSERT(counterShmem->snapshotMemPtr());
  // Offsets are 32-bit, so the recorded size is capped: a 5 GiB pair is recorded as 4294967295
  // bytes rather than wrapping to 1 GiB.
  counterShmem->fileSizeIs(static_cast<U32>(std::min<size_t>(currentSize, UINT32_MAX)));
  // Set only once both files are mapped, since a matching version is what lets later calls skip
  // the remapping. The accessor's own version, set next, plays no part in that decision.
  counterShmem->mappedVersionIs(status->version());
  versionIs(status->version());
  TRACE(3, "Attached to shared memory at " << directory);
  initializedIs(true);
  return counterShmem;
}

std::optional<CounterAccessor::Entry> CounterAccessor::entryOf(FeatureType featureType,
                                                               U32 counterIndex, U32 chipId) {
  Kiv::Ptr<CounterShmem> pair = attachedShmem(featureType, chipId);
  if (!pair) {
    TRACE(3, "Failed to find feature " << featureType);
    return std::nullopt;
  }
  Kiv::Ptr<FeatureStatus> const status = featureDir()->status(featureType);
  U32 const offset = status->counterOffset(counterIndex);
  // The sum is taken in 64 bits because offset 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits and
  // pass. In a file of 524288 bytes the last accepted offset is 524272.
  if (U64{offset} + entryBytesRead > pair->fileSize()) {
    TRACE(3, "Invalid counterIndex, max index: " << pair->fileSize());
    return std::nullopt;
  }
  return Entry{pair, offset, status->countersPerEntry()};
}

void CounterAccessor::readCounterInternal(FeatureType featureType, U32 counterIndex, U32 chipId,
                                          CounterEntry& out, bool subtractSnapshot) {
  TRACE(3, "readCounterInternal chipId: " << chipId << " counterIndex: " << counterIndex
                                          << " subtractSnapshot: " << subtractSnapshot);
  std::optional<Entry> const entry = entryOf(featureType, counterIndex, chipId);
  // Without an entry the caller's value stays untouched, so the public readers return the default
  // entry they started with, and a missing feature looks the same as a count of nothing.
  if (!entry) return;
  CounterEntry const current = loadEntry(entry->pair->currentMemPtr(), entry->offset);
  out = subtractSnapshot
            ? difference(current, loadEntry(entry->pair->snapshotMemPtr(), entry->offset))
            : current;
  TRACE(8, "readCounterInternal entry: " << out);
}

void CounterAccessor::writeCounterInternal(FeatureType featureType, U32 counterIndex, U32 chipId,
                                           CounterEntry const& value, bool addSnapshot) {
  TRACE(3, "writeCounterInternal chipId: " << chipId << " counterIndex: " << counterIndex
                                           << " addSnapshot: " << addSnapshot);
  std::optional<Entry> const entry = entryOf(featureType, counterIndex, chipId);
  if (!entry) return;
  void* const current = entry->pair->currentMemPtr();
  void* const snapshot = entry->pair->snapshotMemPtr();
  // This case is taken whatever addSnapshot says, and it leaves the agent's current file alone.
  // With current 1050 and snapshot 1000, the snapshot becomes 1050, counter gives 0 and rawCounter
  // still gives 1050.
  if (value == CounterEntry()) {
    // Clearing: the snapshot catches up with the current count, which then reads 0.
    storeEntry(snapshot, entry->offset, loadEntry(current, entry->offset), entry->words);
    return;
  }
  // Adding the snapshot cancels the subtraction made on reading: setting 50 over a snapshot of
  // 1000 stores 1050, which counter reports as 50.
  CounterEntry const stored = addSnapshot ? sum(value, loadEntry(snapshot, entry->offset)) : value;
  storeEntry(current, entry->offset, stored, entry->words);
  TRACE(8, "writeCounterInternal entry: " << value);
}

void CounterAccessor::readCounterWithMask(FeatureType featureType, U32 counterIndex,
                                          Kerbo::ChipSet const& chipMask, CounterEntry& out,
                                          bool subtractSnapshot) {
  TRACE(3, "readCounterWithMask");
  for (Kerbo::ChipSetIter chip(chipMask); chip; ++chip) {
    // Fresh for each chip, so a chip that is skipped or has no entry adds a default entry rather
    // than the previous chip's count.
    CounterEntry one;
    eachChipOnItsOwn(chip.key(), [&] {
      readCounterInternal(featureType, counterIndex, chip.key(), one, subtractSnapshot);
    });
    // Adds to what the caller passed in, so out must start as a default entry for the result to be
    // the mask's total.
    out = sum(out, one);
  }
}

/// Runs one chip's share of a mask operation; a chip whose access raises (a suffix that another
/// chip or feature holds) is traced and skipped, and the other chips are served.
void CounterAccessor::eachChipOnItsOwn(U32 chipId, std::function<void()> const& access) {
  // The access runs before this returns, so the callers' lambdas may capture their locals by
  // reference. Exceptions outside Kiv::Exception still end the whole mask operation.
  try {
    access();
  } catch (Kiv::Exception const& e) {
    TRACE(3, "CounterAccessor skipping chipId: " << chipId << " " << e.what());
  }
}

CounterEntry CounterAccessor::counter(FeatureType featureType, U32 counterIndex, U32 chipId) {
  TRACE(3, "counter featureType " << featureType << " counterIndex: " << counterIndex
                                  << " chipId: " << chipId);
  CounterEntry result;
  readCounterInternal(featureType, counterIndex, chipId, result, true);
  return result;
}

CounterEntry CounterAccessor::rawCounter(FeatureType featureType, U32 counterIndex, U32 chipId) {
  TRACE(3, "rawCounter featureType " << featureType << " counterIndex: " << counterIndex
                                     << " chipId: " << chipId);
  CounterEntry result;
  readCounterInternal(featureType, counterIndex, chipId, result, false);
  return result;
}

void CounterAccessor::counterIs(FeatureType featureType, U32 counterIndex, U32 chipId,
                                CounterEntry const& entry) {
  TRACE(3, "counterIs featureType " << featureType << " counterIndex: " << counterIndex
                                    << " chipId: " << chipId);
  // The snapshot is added so that a following counter call gives back the value set here;
  // rawCounter gives the stored sum instead.
  writeCounterInternal(featureType, counterIndex, chipId, entry, true);
}

CounterEntry CounterAccessor::counterWithMask(FeatureType featureType, U32 counterIndex,
                                              Kerbo::ChipSet const& chipMask) {
  TRACE(3, "counterWithMask featureType " << featureType << " counterIndex: " << counterIndex
                                          << " chipMask: " << chipMask);
  CounterEntry result;
  readCounterWithMask(featureType, counterIndex, chipMask, result, true);
  return result;
}

CounterEntry CounterAccessor::rawCounterWithMask(FeatureType featureType, U32 counterIndex,
                                                 Kerbo::ChipSet const& chipMask) {
  TRACE(3, "rawCounterWithMask featureType " << featureType << " counterIndex: " << counterIndex
                                             << " chipMask: " << chipMask);
  CounterEntry result;
  readCounterWithMask(featureType, counterIndex, chipMask, result, false);
  return result;
}

void CounterAccessor::counterWithMaskIs(FeatureType featureType, U32 counterIndex,
                                        Kerbo::ChipSet const& chipMask, CounterEntry const& entry) {
  TRACE(3, "counterWithMaskIs featureType " << featureType << " counterIndex: " << counterIndex
                                            << " chipMask: " << chipMask);
  TRACE(3, "writeCounterWithMask addSnapshot: " << true);
  for (Kerbo::ChipSetIter chip(chipMask); chip; ++chip)
    eachChipOnItsOwn(chip.key(), [&] {
      // Each chip receives the full entry, not a share of it: setting 100 packets on three
      // attached chips makes counterWithMask report 300.
      writeCounterInternal(featureType, counterIndex, chip.key(), entry, true);
    });
}

void CounterAccessor::createShmem(FeatureType featureType, U32 maxChips) {
  TRACE(3, "CounterAccessor::createShmem maxChips: " << maxChips);
  // Outside simulation the files belong to their agent, and creating them here would compete with
  // it.
  KIV_ASSERT(inSimulation);
  KIV_ASSERT_TEXT(featureDir()->statusHas(featureType),
                  "featureDir()->statusIteratorConst().isMemberOf( featureType )");
  Kiv::Ptr<FeatureStatus> const status = featureDir()->status(featureType);
  if (status->shmemSuffixFormatStr().empty()) {
    TRACE(3, "CounterAccessor::createShmem featureType " << featureType << " has no files");
    return;
  }
  Kiv::String8 const directory = Pelto::RootPath::pathFor(status->shmemPrefix());
  for (U32 chipId = 0; chipId < maxChips; ++chipId) {
    std::optional<Kiv::String8> const key = suffixOf(*status, chipId);
    // The same format serves each chip, and what gets it refused does not depend on the chip's
    // number, so the remaining chips would fail too.
    if (!key) return;
    Kiv::String8 const currentName = status->currentShmemPrefix() + *key;
    // Only a current file with some content counts as existing; a missing or empty one is made.
    // When the format has no chip conversion, chip 0 creates the pair and the later chips find it
    // here and move on.
    if (sizeOf(openPeerFile(directory, currentName).get()) != 0) {
      TRACE(3, "shared memory file already exists");
      continue;
    }
    Kiv::String8 const snapshotName = status->snapshotShmemPrefix() + *key;
    try {
      for (Kiv::String8 const* name : {&currentName, &snapshotName}) {
        // Mapping the new file sizes it; the mapping ends with the handle, the file stays.
        Mem::Shared file(directory, *name, true, true, Mem::Shared::makeDirectories);
        file.attach(simulatedFileSize);
      }
    } catch (Mem::SystemException const& e) {
      TRACE(3, "CounterAccessor::createShmem skipping chipId: " << chipId << " " << e.what());
    }
  }
}

}  // namespace Orva::Counters
