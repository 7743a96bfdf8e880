#pragma once
// A file mapped into memory: the owner maps it for writing, any number of others for reading.
#include <cstddef>
#include <string>

#include "platform/kiv/Exception.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Types.h"

namespace Mem {

/// A system call failed; the message names the call, the file and the reason.
class SystemException : public Kiv::Exception {
  using Kiv::Exception::Exception;
};
/// The file already has an owner in this or another process.
class OwnerExistsException : public Kiv::Exception {
  using Kiv::Exception::Exception;
};

/// One open file and at most one mapping of it, both released by detach() or the destructor.
/// Only the owner opens the file for writing; readers map it read-only, so a stray write faults.
class Shared {
 public:
  enum Flags : U32 {
    /// The owner takes an exclusive lock on the file, so that a second owner is refused.
    /// The lock goes with the descriptor, also when the process dies.
    exclusiveOwner = 1,
    /// Missing folders on the way to the file are created.
    makeDirectories = 2,
  };
  static constexpr U32 SHARED_DEFAULT_FLAGS = exclusiveOwner | makeDirectories;

  /// Opens `directory/fileName`, creating it (empty) when `create` is set. Raises
  /// SystemException when it cannot be opened, OwnerExistsException when another owner holds it.
  Shared(Kiv::String8 directory, Kiv::String8 fileName, bool owner, bool create,
         U32 flags = SHARED_DEFAULT_FLAGS);
  Shared(Shared const&) = delete;
  Shared& operator=(Shared const&) = delete;
  ~Shared();

  /// Maps the file, or maps it anew after it changed size. The owner first extends the file to
  /// `minSize` bytes (never shrinks it); the mapping covers the whole file. A reader maps what
  /// the file holds and raises SystemException when that is less than `minSize`. The address
  /// may change at each call.
  void attach(size_t minSize = 0);
  /// Unmaps and closes; the file stays. Further calls do nothing.
  void detach();

  bool owner() const { return owner_; }
  bool attached() const { return base_ != nullptr; }
  /// The size of the file now, which another process may have changed since the mapping.
  size_t fileSize() const;
  /// The size of the mapping.
  size_t memSize() const { return memSize_; }
  Kiv::String8 const& getFilename() const { return path_; }

  void const* constData() const { return base_; }
  /// The writable mapping; only the owner has one.
  void* data() {
    KIV_ASSERT(owner_);
    return base_;
  }

  /// Gives the memory of a byte range back to the system; it reads as zeros afterwards.
  /// Owner only; a file system that cannot do it keeps the bytes.
  void discard(size_t offset, size_t length);

 private:
  [[noreturn]] void fail(char const* call) const;

  Kiv::String8 path_;
  bool owner_;
  int fd_ = -1;
  void* base_ = nullptr;
  size_t memSize_ = 0;
};

/// Private, zero-filled memory with the shape of a Shared mapping, for tables that are not
/// mounted. Grows in place where it can.
class Anonymous {
 public:
  Anonymous() = default;
  Anonymous(Anonymous const&) = delete;
  Anonymous& operator=(Anonymous const&) = delete;
  ~Anonymous();

  /// Makes the mapping at least `minSize` bytes; the contents are kept, the address may change.
  void attach(size_t minSize);
  size_t memSize() const { return memSize_; }
  void* data() { return base_; }
  void const* constData() const { return base_; }
  void discard(size_t offset, size_t length);

 private:
  void* base_ = nullptr;
  size_t memSize_ = 0;
};

}  // namespace Mem
