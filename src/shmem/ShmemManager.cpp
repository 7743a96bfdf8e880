/*
 * Keeps one chip's counters in a current file and three snapshot files, and turns updates and
 * reads into entry accesses on them. An increment rewrites the current entry, then stamps the
 * snapshot entries whose time is still 0.0, so a read against a snapshot can tell when the counter
 * first moved after the capture. A time of 0.0 therefore means "nothing happened yet" throughout,
 * and the host has to set lastUpdate before it updates. The directory at the end hands out one
 * manager for each chip and refuses a request that disagrees with the one it holds.
 */
#include "shmem/ShmemManager.h"

#include "shmem/Reinstantiation.h"

KIV_TRACE_FACILITY("ShmemManager");

namespace Orva::Counters {

namespace {

constexpr char const* snapshotNames[] = {"clear", "recent", "agent"};

}  // namespace

ShmemManager::ShmemManager(Kiv::String8 prefix, U32 fapId, U32 numberOfEntries, ShmemFileMode mode)
    : prefix_(std::move(prefix)),
      fapId_(fapId),
      numberOfEntries_(numberOfEntries),
      mode_(ShmemFileModeInstance(mode)),
      trace_(&kivTraceFacility()) {
  handleInitialized();
}

ShmemManager::~ShmemManager() { doCleanup(); }

Kiv::Ptr<ShmemManager> shmemManagerFactory(Kiv::String8 const& prefix, U32 fapId,
                                           U32 numberOfEntries, ShmemFileMode mode) {
  return Kiv::make<ShmemManager>(prefix, fapId, numberOfEntries, mode);
}

void ShmemManager::handleInitialized() {
  TRACE(8, "ShmemManager::handleInitialized prefix:" << prefix() << " fapId:" << fapId()
                                                     << " numberOfEntries:" << numberOfEntries()
                                                     << " mode:" << mode());
  currentIs(shmemFileFactory(prefix(), "current", fapId(), numberOfEntries(), mode(), true));
  for (char const* name : snapshotNames)
    snapshotIs(shmemFileFactory(prefix(), name, fapId(), numberOfEntries(), mode(), false));
  initializedIs(true);
}

// Only the snapshot references are dropped here; the current file's reference goes with the member
// itself.
void ShmemManager::doCleanup() {
  TRACE(8, "ShmemManager::doCleanup");
  snapshotDelAll();
  initializedIs(false);
}

ShmemFile& ShmemManager::snapshotFile(Kiv::String8 const& snapshotName) const {
  Kiv::Ptr<ShmemFile> const* file = snapshot_.find(snapshotName);
  if (!file)
    Kiv::throwRangeException("ShmemManager[ " + std::to_string(fapId()) +
                             " ] has no snapshot named " + Kiv::valueToStrep(snapshotName));
  return **file;
}

void ShmemManager::checkWritable() const {
  if (mode() == modeReadOnly)
    Kiv::throwRangeException("ShmemManager[ " + std::to_string(fapId()) +
                             " ] is read-only: no update");
}

// The read-only test comes first, so a bad index on a read-only manager is reported as read-only.
// Past it, the index is the only reason checkUpdate can have had.
void ShmemManager::updateRefused(U32 index) const {
  checkWritable();
  Kiv::throwRangeException("ShmemManager[ " + std::to_string(fapId()) + " ] index " +
                           std::to_string(index) + " not below numberOfEntries " +
                           std::to_string(numberOfEntries()));
}

void ShmemManager::doIncrement(U32 index, U64 const& value, bool discontinuity) {
  // The hot path tests the facility it holds; TRACE looks the facility up only when it is on.
  if (trace_->enabled(8))
    TRACE(8, "ShmemManager[ " << fapId() << " ]::doIncrement( index:" << index << ", value:"
                              << value << ", discontinuity:" << discontinuity << " )");
  checkUpdate(index);
  // Adding nothing must not move the entry's time, or an idle counter would look freshly changed.
  if (value == 0 && !discontinuity) return;
  CurrentCounterInternal record = currentFile().currentCounter(index);
  if (value != 0) {
    // The sum wraps modulo 2^64 and is stored all the same; the overflow is only traced. With a
    // previous value of 2^64-3 and an increment of 5, the room left is 2, which is below 5, and
    // the new value is 2.
    U64 const sum = record.value() + value;
    if (Counter::maxValue() - record.value() < value)
      TRACE(0, "ShmemManager[ " << fapId() << " ] Shared memory counter overflowed at index "
                                << index << ", previous value: " << record.value()
                                << ", new value: " << sum);
    record.valueIs(sum);
    record.timestampIs(lastUpdate());
  }
  // With a zero value only this time changes; the value and its last-change time are written back
  // as they were read.
  if (discontinuity) record.lastDiscontinuityIs(lastUpdate());
  currentFile().currentCounterIs(index, record);
  if (value == 0) return;
  // Each snapshot remembers when its counter first moved after it was taken.
  for (auto it = snapshotIter(); !it.atEnd(); ++it) {
    ShmemFile& file = *it.value();
    CounterInternal taken = file.counter(index);
    // A stamp already there is the first change and must survive later ones. Once all the
    // snapshots are stamped, an increment only reads them, until doSnapshotValue writes 0.0 again.
    if (taken.timestamp() != 0.0) continue;
    taken.timestampIs(lastUpdate());
    file.counterIs(index, taken);
  }
}

void ShmemManager::doSet(U32 index, U64 const& value) {
  TRACE(8,
        "ShmemManager[ " << fapId() << " ]::doSet( index:" << index << ", value:" << value << " )");
  checkUpdate(index);
  // The snapshots are left alone. If one holds 100 and the value is set to 40, counter() reports
  // an overflow against it.
  currentFile().currentCounterIs(index, CurrentCounterInternal(value, lastUpdate(), 0.0));
}

void ShmemManager::doWatermark(U32 index, U64 const& value, bool min) {
  TRACE(8, "ShmemManager[ " << fapId() << " ]::doWatermark( index:" << index << ", value:" << value
                            << " )");
  checkUpdate(index);
  CurrentCounterInternal const record = currentFile().currentCounter(index);
  bool const beyond = min ? value < record.value() : value > record.value();
  // The time, not the value, tells an unset entry. A fresh entry holds 0, and no unsigned value is
  // below 0, so without this test a minimum could never leave 0. An equal value is not written, so
  // the time stays that of the first arrival at the extreme.
  bool const neverSet = record.timestamp() == 0.0;
  if (!beyond && !neverSet) return;
  currentFile().currentCounterIs(
      index, CurrentCounterInternal(value, lastUpdate(), record.lastDiscontinuity()));
}

void ShmemManager::doClear(U32 index) {
  checkUpdate(index);
  // The time returns to 0.0 too, so the next watermark takes any value. A snapshot that already
  // has a stamp is now ahead of the entry, and counter() answers 0 with overflow for it.
  currentFile().currentCounterIs(index, CurrentCounterInternal());
}

void ShmemManager::doReset() {
  TRACE(8, "ShmemManager::doReset");
  checkWritable();
  currentFile().doReset();
  for (auto it = snapshotIter(); !it.atEnd(); ++it) it.value()->doReset();
}

void ShmemManager::doSnapshotValue(Kiv::String8 snapshotName, U32 index) {
  TRACE(8, "ShmemManager::doSnapshotValue");
  checkUpdate(index);
  ShmemFile& file = snapshotFile(snapshotName);
  CurrentCounterInternal const record = currentFile().currentCounter(index);
  // The time 0.0 arms the entry: the next increment by a nonzero value puts its own time there.
  file.counterIs(index, CounterInternal(record.value(), 0.0));
}

Counter ShmemManager::counter(Kiv::String8 snapshotName, U32 index) const {
  TRACE(8, "ShmemManager::counter");
  // The name is resolved before any entry is read, so an unknown one raises first. The index is
  // left to the file's own range check, since reading is allowed on a read-only manager.
  ShmemFile const* file = snapshotName.empty() ? nullptr : &snapshotFile(snapshotName);
  CurrentCounterInternal const c = currentFile().currentCounter(index);
  TRACE(7, "ShmemManager::counter current value( " << c.value() << " ) timestamp( " << c.timestamp()
                                                   << " ) lastDiscontinuity( "
                                                   << c.lastDiscontinuity() << " )");
  Counter result;
  if (!file) {
    TRACE(7, "ShmemManager::counter no snapshot selected");
    result = Counter(c.value(), false, 0.0, c.timestamp(), c.lastDiscontinuity());
  } else {
    CounterInternal const s = file->counter(index);
    TRACE(7, "ShmemManager::counter snapshot[ " << snapshotName << " ] value( " << s.value()
                                                << " ) timestamp( " << s.timestamp() << " )");
    // A snapshot taken after the last change belongs to another run of the counter.
    if (s.timestamp() > c.timestamp()) {
      result = Counter(0, true, 0.0, 0.0, 0.0);
    } else {
      // Unsigned subtraction gives the right growth across one wrap: a snapshot of 2^64-3 and a
      // current value of 2 give 5, with overflow set because the snapshot is the larger.
      result = Counter(c.value() - s.value(), s.value() > c.value(), s.timestamp(), c.timestamp(),
                       c.lastDiscontinuity());
    }
  }
  TRACE(7, "ShmemManager::counter result value( "
               << result.value() << " ) first( " << result.first() << " ) last( " << result.last()
               << " ) overflow( " << result.overflow() << " ) lastDiscontinuity( "
               << result.lastDiscontinuity() << " )");
  return result;
}

Kiv::Ptr<ShmemManager> ShmemManagerDir::managerIs(Kiv::String8 const& prefix, U32 fapId,
                                                  U32 numberOfEntries, ShmemFileMode mode) {
  // Asking again with the same arguments is harmless and opens no file. Each check raises before
  // anything changes.
  if (Kiv::Ptr<ShmemManager> existing = manager(fapId)) {
    checkSameConstructorValue("prefix", prefix, existing->prefix());
    checkSameConstructorValue("numberOfEntries", numberOfEntries, existing->numberOfEntries());
    checkSameConstructorValue("mode", mode, existing->mode());
    return existing;
  }
  Kiv::Ptr<ShmemManager> created = newManager(prefix, fapId, numberOfEntries, mode);
  // Notifying comes last, when the files are open; a manager that fails to open them leaves by
  // exception and is not announced.
  managerNotify(fapId);
  return created;
}

Kiv::Ptr<ShmemManager> ShmemManagerDir::newManager(Kiv::String8 const& prefix, U32 fapId,
                                                   U32 numberOfEntries, ShmemFileMode mode) {
  Kiv::Ptr<ShmemManager> created = shmemManagerFactory(prefix, fapId, numberOfEntries, mode);
  // This is the one-argument overload, not a recursion.
  newManager(created);
  return created;
}

Kiv::Ptr<ShmemManagerDir> shmemManagerDirFactory() { return Kiv::make<ShmemManagerDir>(); }

}  // namespace Orva::Counters
