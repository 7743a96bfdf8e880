#include "shmem/ShmemFile.h"

#include <cstring>
#include <iostream>

#include "platform/pelto/Pelto.h"
#include "shmem/CounterFileLayout.h"

KIV_TRACE_FACILITY("ShmemManager");

namespace Orva::Counters {

namespace Layout = CounterFileLayout;

namespace {

char const* modeText(ShmemFileMode mode) {
  switch (mode) {
    case modeNewReadWrite:
      return "NewReadWrite";
    case modeReadWrite:
      return "ReadWrite";
    case modeReadOnly:
      return "Readonly";
  }
  return "";
}

U64 fileSizeFor(U32 numberOfEntries, bool current) {
  return current ? Layout::fileSize<Layout::CurrentSlot>(numberOfEntries)
                 : Layout::fileSize<Layout::SnapshotSlot>(numberOfEntries);
}

/// An entry whose `which` is odd was cut short by a writer that died between turning it odd and
/// back; the spare record still holds what it was writing.
template <class Slot>
void completeInterruptedWrites(void* base, U32 numberOfEntries, auto&& report) {
  auto const spare = Layout::SlotRef<Slot>(static_cast<char*>(base) + Layout::slotOffset<Slot>(0));
  for (U32 index = 0; index < numberOfEntries; ++index) {
    auto const entry =
        Layout::SlotRef<Slot>(static_cast<char*>(base) + Layout::entryOffset<Slot>(index));
    U32 const which = entry.which().load(std::memory_order_relaxed);
    if ((which & 1) == 0) continue;
    entry.store(spare.load());
    entry.which().store(which + 1, std::memory_order_release);
    report(index);
  }
}

/// Zeroes every entry through the write protocol, so that a reader in another process sees each
/// record whole, before or after. An entry's `which` goes on counting: set back to 0, it could come
/// to hold again a value that a stalled reader saw before the reset, and that reader would accept
/// a copy that mixed the two. An entry that is zero already is left alone, so a new file stays
/// all zeros. The caller has completed interrupted writes: every `which` is even.
template <class Slot>
void zeroEntries(void* base, U32 numberOfEntries) {
  auto const spare = Layout::SlotRef<Slot>(static_cast<char*>(base) + Layout::slotOffset<Slot>(0));
  Layout::Record<Slot> const zero{};
  for (U32 index = 0; index < numberOfEntries; ++index) {
    auto const entry =
        Layout::SlotRef<Slot>(static_cast<char*>(base) + Layout::entryOffset<Slot>(index));
    if (entry.load() == zero) continue;
    Layout::writeEntry(spare, entry, zero, entry.which().load(std::memory_order_relaxed));
  }
}

}  // namespace

ShmemFile::ShmemFile(Kiv::String8 prefix, Kiv::String8 name, U32 fapId, U32 numberOfEntries,
                     ShmemFileMode mode, bool current)
    : prefix_(std::move(prefix)),
      name_(std::move(name)),
      fapId_(fapId),
      numberOfEntries_(numberOfEntries),
      mode_(ShmemFileModeInstance(mode)),
      current_(current),
      trace_(&kivTraceFacility()) {
  handleInitialized();
}

ShmemFile::~ShmemFile() { doCleanup(); }

Kiv::Ptr<ShmemFile> shmemFileFactory(Kiv::String8 const& prefix, Kiv::String8 const& name,
                                     U32 fapId, U32 numberOfEntries, ShmemFileMode mode,
                                     bool current) {
  return Kiv::make<ShmemFile>(prefix, name, fapId, numberOfEntries, mode, current);
}

void ShmemFile::handleInitialized() {
  U64 const size = fileSizeFor(numberOfEntries(), current());
  if (size > UINT32_MAX)
    Kiv::throwRangeException("ShmemFile numberOfEntries " + std::to_string(numberOfEntries()) +
                             " does not fit a counter file");
  filepathIs(Pelto::RootPath::pathFor(prefix()));
  filenameIs(std::to_string(fapId()) + "-" + name());
  sizeInBytesIs(static_cast<U32>(size));
  doAttach();
  KIV_ASSERT(shmemPtr_);
  TRACE(8, "ShmemFile[ " << fapId() << "-" << name()
                         << " ]::handleInitialized attaching to: " << shmem_->getFilename()
                         << " size:" << sizeInBytes() << " mode:" << modeText(mode()));
  switch (mode()) {
    case modeNewReadWrite:
      initializedIs(true);
      doReset();
      break;
    case modeReadWrite:
      doCompleteInterruptedWrites();
      initializedIs(true);
      doInitHeader();
      break;
    case modeReadOnly:
      initializedIs(true);
      break;
  }
}

void ShmemFile::doAttach() {
  bool const writer = mode() != modeReadOnly;
  try {
    auto shared = std::make_unique<Mem::Shared>(filepath(), filename(), writer, writer);
    // A writer grows the file to the size of its entries and keeps what it holds; a reader
    // refuses a file shorter than that rather than fault on its end later.
    shared->attach(sizeInBytes());
    shmemPtrIs(writer ? shared->data() : const_cast<void*>(shared->constData()));
    shmemIs(std::move(shared));
  } catch (Mem::SystemException const& e) {
    TRACE(0, "ShmemFile[ " << fapId() << "-" << name() << " ]::handleInitialized " << e.what());
  }
}

void ShmemFile::doCompleteInterruptedWrites() {
  auto const report = [this](U32 index) {
    TRACE(1, "ShmemFile[ " << fapId() << "-" << name() << " ]::doCompleteInterruptedWrites( "
                           << index << " ) completed from the spare record");
  };
  if (current()) {
    completeInterruptedWrites<Layout::CurrentSlot>(shmemPtr_, numberOfEntries(), report);
  } else {
    completeInterruptedWrites<Layout::SnapshotSlot>(shmemPtr_, numberOfEntries(), report);
  }
}

void ShmemFile::doCleanup() {
  TRACE(8, "ShmemFile[ " << fapId() << "-" << name() << " ]::doCleanup");
}

void ShmemFile::doInitHeader() {
  KIV_ASSERT_TEXT(initialized(), "shmemFile->initialized()");
  checkWritable("doInitHeader");
  U32 const words[] = {Layout::magic, 0, sizeInBytes(), numberOfEntries(), 0};
  static_assert(sizeof words == sizeof(Layout::Header));
  auto* header = static_cast<U32*>(shmemPtr_);
  for (size_t i = 0; i < std::size(words); ++i)
    std::atomic_ref<U32>(header[i]).store(words[i], std::memory_order_relaxed);
}

void ShmemFile::doReset() {
  KIV_ASSERT_TEXT(initialized(), "shmemFile->initialized()");
  checkWritable("doReset");
  TRACE(8, "ShmemFile[ " << fapId() << "-" << name() << " ]::doReset");
  // The spare is shared by all entries: it may change only once no entry's `which` is odd.
  doCompleteInterruptedWrites();
  if (current()) {
    zeroEntries<Layout::CurrentSlot>(shmemPtr_, numberOfEntries());
  } else {
    zeroEntries<Layout::SnapshotSlot>(shmemPtr_, numberOfEntries());
  }
  // The header last: a reader that finds a fresh header finds every entry zeroed.
  doInitHeader();
}

void ShmemFile::checkWritable(char const* operation) const {
  if (mode() == modeReadOnly)
    Kiv::throwRangeException("ShmemFile[ " + filename() + " ]::" + operation +
                             " on a file mapped read-only");
}

void ShmemFile::entryRefused(U32 index, bool currentKind, bool write) const {
  KIV_ASSERT_TEXT(initialized(), "shmemFile->initialized()");
  if (currentKind) {
    KIV_ASSERT(current());
  } else {
    KIV_ASSERT(!current());
  }
  if (index >= numberOfEntries())
    Kiv::throwRangeException("ShmemFile[ " + filename() + " ] index " + std::to_string(index) +
                             " not below numberOfEntries " + std::to_string(numberOfEntries()));
  if (write) checkWritable("counterSet");
  KIV_ASSERT(entryAllowed(index, currentKind, write));
  __builtin_unreachable();
}

void ShmemFile::traceEntry(char const* operation, char const* label, U32 index, U64 value,
                           Kiv::Seconds timestamp) const {
  TRACE(7, "ShmemFile[ " << fapId() << "-" << name() << " ]::" << operation << "( " << index
                         << " ) " << label << value << " timestamp:" << timestamp);
}

void ShmemFile::dump() const {
  TRACE(8, "ShmemFile[ " << fapId() << "-" << name() << " ]::dump");
  Layout::Header header;
  auto const* words = static_cast<U32 const*>(shmemPtr_);
  U32 copy[5];
  for (size_t i = 0; i < std::size(copy); ++i)
    copy[i] = std::atomic_ref<U32>(const_cast<U32&>(words[i])).load(std::memory_order_relaxed);
  std::memcpy(&header, copy, sizeof header);
  auto const* start = static_cast<char const*>(shmemPtr_);
  std::cout << "prefix:" << prefix() << " name:" << name() << std::endl;
  std::cout << " header magic:" << std::hex << header.magic << std::dec
            << " version:" << header.version << " size:" << header.size
            << " numberOfEntries:" << header.numberOfEntries << " snapshotId:" << header.snapshotId
            << std::endl;
  std::cout << " mem file start:" << static_cast<void const*>(start)
            << " end:" << static_cast<void const*>(start + header.size) << std::endl;
}

}  // namespace Orva::Counters
