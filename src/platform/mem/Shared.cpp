#include "platform/mem/Shared.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Mem {

namespace {

void makeDirectories(std::string const& directory) {
  std::string partial;
  for (size_t at = 0; at != std::string::npos;) {
    size_t const slash = directory.find('/', at + 1);
    partial = directory.substr(0, slash);
    at = slash;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      throw SystemException("mkdir " + partial + ": " + std::strerror(errno));
  }
}

}  // namespace

Shared::Shared(Kiv::String8 directory, Kiv::String8 fileName, bool owner, bool create, U32 flags)
    : owner_(owner) {
  if (directory.empty()) directory = ".";
  path_ = directory.back() == '/' ? directory + fileName : directory + "/" + fileName;
  if (create && (flags & makeDirectories)) Mem::makeDirectories(directory);
  int const mode = owner ? O_RDWR | (create ? O_CREAT : 0) : O_RDONLY;
  fd_ = ::open(path_.c_str(), mode | O_CLOEXEC, 0644);
  if (fd_ < 0) fail("open");
  if (owner && (flags & exclusiveOwner) && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int const error = errno;
    ::close(std::exchange(fd_, -1));
    if (error == EWOULDBLOCK) throw OwnerExistsException(path_ + " already has an owner");
    errno = error;
    fail("flock");
  }
}

Shared::~Shared() { detach(); }

void Shared::attach(size_t minSize) {
  KIV_ASSERT(fd_ >= 0);
  size_t size = fileSize();
  if (size < minSize) {
    if (!owner_) throw SystemException(path_ + " holds fewer bytes than expected");
    if (::ftruncate(fd_, static_cast<off_t>(minSize)) != 0) fail("ftruncate");
    size = minSize;
  }
  if (size == 0) throw SystemException(path_ + " is empty");
  if (size == memSize_) return;
  int const protection = owner_ ? PROT_READ | PROT_WRITE : PROT_READ;
  void* const mapped = base_ ? ::mremap(base_, memSize_, size, MREMAP_MAYMOVE)
                             : ::mmap(nullptr, size, protection, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) fail(base_ ? "mremap" : "mmap");
  base_ = mapped;
  memSize_ = size;
}

void Shared::detach() {
  if (base_) ::munmap(std::exchange(base_, nullptr), std::exchange(memSize_, 0));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

size_t Shared::fileSize() const {
  struct stat status;
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) fail("fstat");
  return static_cast<size_t>(status.st_size);
}

void Shared::discard(size_t offset, size_t length) {
  KIV_ASSERT(owner_ && offset + length <= memSize_);
  if (length == 0) return;
  // Best effort: the bytes are dead either way, punching only returns their memory.
  (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length));
}

void Shared::fail(char const* call) const {
  throw SystemException(std::string(call) + " " + path_ + ": " + std::strerror(errno));
}

Anonymous::~Anonymous() {
  if (base_) ::munmap(base_, memSize_);
}

void Anonymous::attach(size_t minSize) {
  if (minSize <= memSize_) return;
  void* const mapped =
      base_ ? ::mremap(base_, memSize_, minSize, MREMAP_MAYMOVE)
            : ::mmap(nullptr, minSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw SystemException(std::string("mapping local memory: ") + std::strerror(errno));
  base_ = mapped;
  memSize_ = minSize;
}

void Anonymous::discard(size_t offset, size_t length) {
  KIV_ASSERT(offset + length <= memSize_);
  if (length) (void)::madvise(static_cast<char*>(base_) + offset, length, MADV_DONTNEED);
}

}  // namespace Mem
