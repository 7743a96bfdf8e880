// A counter catalogue replicated into a second process through the attribute log, carried over
// a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "model/CounterDescriptor.h"
#include "platform/kiv/AttrLog.h"

namespace {

using namespace Orva::Counters;

// A frame is a four-byte length in host byte order followed by the payload. Host order is enough
// because both processes run on the same machine. A short write of either part gives false.
bool sendFrame(int fd, std::string const& bytes) {
  U32 const size = static_cast<U32>(bytes.size());
  return write(fd, &size, sizeof size) == sizeof size &&
         write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Returns false when the length or the payload cannot be read in full, which includes the normal
// case of the sender having closed its end.
bool readFrame(int fd, std::string& bytes) {
  U32 size = 0;
  if (read(fd, &size, sizeof size) != sizeof size) return false;
  bytes.resize(size);
  // A stream socket may hand over the payload in several pieces, so reading continues at the
  // offset reached so far. An empty payload skips the loop and still counts as a frame.
  for (size_t got = 0; got < size;) {
    ssize_t const n = read(fd, bytes.data() + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

/// The replica's side: applies frames until the sender closes, then checks what it has.
int replicaMain(int fd) {
  // Each check below returns its own number, which becomes the process's exit status and is the
  // only report the parent gets of what went wrong.
  Kiv::AttributeLogReader reader;
  std::string frame;
  while (readFrame(fd, frame))
    if (!reader.apply(frame)) return 10;
  auto dir = Kiv::ptr_cast<CounterDescriptorDir>(reader.root());
  if (!dir || dir->name() != "catalogue") return 11;
  // The two numbers differ on purpose. The count is a plain attribute that the sender sets to 2,
  // while the size is the real number of members: indexes 7, 9 and 10.
  if (dir->descriptorCount() != 2 || dir->descriptorSize() != 3) return 12;
  auto drops = dir->descriptor(7);
  if (!drops || drops->counterName() != "rxDrops" || drops->width() != 48 ||
      drops->fetchType() != fetchTypeIncrement || drops->counterType() != counterTypeDrop ||
      drops->mask() != 0xFFFFFFFFFFFFull)
    return 13;
  auto field = drops->field("count");
  // Bits 0 to 47 inclusive make a width of 48. The parent check makes sure the field hangs under
  // the replica's own descriptor.
  if (!field || field->widthInBits() != 48 || field->parent() != drops.ptr()) return 14;
  // The name index refers to the replica's own descriptor, which carries the later changes.
  if (dir->nameToDescriptor("rxDrops").ptr() != drops.ptr()) return 15;
  auto block = dir->blockToDescriptor(Kiv::Name("ingress"));
  if (!block || block->descriptor("rxDrops").ptr() != drops.ptr()) return 16;
  if (dir->descriptor(8)) return 17;  // removed after the snapshot
  if (!dir->descriptor(9) || dir->descriptor(9)->displayType() != displayTypePacketBytes) return 18;
  // Inserted without notification, and still there.
  auto quiet = dir->descriptor(10);
  if (!quiet || dir->nameToDescriptor("rxQuiet").ptr() != quiet.ptr()) return 19;
  if (block->descriptor("rxQuiet").ptr() != quiet.ptr()) return 20;
  // The descriptor that took index 9 kept its mask when the one it replaced changed.
  if (dir->descriptor(9)->counterName() != "rxBytes2" || dir->descriptor(9)->mask() != ~U64{0})
    return 21;
  return 0;
}

TEST(CounterDescriptorReplica, CatalogueReplicatesIntoASecondProcess) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The fork comes before the catalogue is built, so the child inherits none of it and whatever it
  // finds must have come through the socket.
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the child kept its copy of the parent's end open, the stream would never end and the read
    // loop would wait forever.
    close(fds[0]);
    // Leaves at once with the check's number, without returning into the test runner or running
    // exit handlers copied from the parent.
    _exit(replicaMain(fds[1]));
  }
  close(fds[1]);

  auto dir = counterDescriptorDirFactory(Kiv::Name("catalogue"));
  auto drops = dir->descriptorIs(U32{7}, Kiv::String8("rxDrops"), U32{48}, U32{2}, U32{0x1000},
                                 fetchTypeIncrement, displayTypeDoubleTimestamp,
                                 Kiv::String8("receive drops"));
  dir->descriptorIs(U32{8}, Kiv::String8("txDrops"), U32{32}, U32{2}, U32{0x1004}, fetchTypeSet,
                    displayTypeDoubleTimestamp, Kiv::String8("transmit drops"));
  {
    // The state so far goes as one snapshot; what follows goes change by change.
    Kiv::AttributeLogWriter writer(dir, [&](std::string const& m) { sendFrame(fds[0], m); });
    drops->fieldIs(U32{0}, Kiv::String8("count"), Kiv::String8("drop count"), U32{0}, U32{47});
    drops->counterTypeIs(counterTypeDrop);
    drops->maskIs(0xFFFFFFFFFFFFull);
    // Adding a descriptor does not fill the name or block indexes, so each entry in them is made
    // explicitly.
    dir->nameToDescriptorIs(drops);
    dir->blockToDescriptorIs(Kiv::Name("ingress"))->descriptorIs(drops);
    dir->descriptorDel(U32{8});
    dir->descriptorIs(U32{9}, Kiv::String8("rxBytes"), U32{64}, U32{2}, U32{0x1008},
                      fetchTypeIncrement, displayTypePacketBytes, Kiv::String8("receive bytes"));
    dir->descriptorCountIs(2);
    // The new... calls add members without notifying listeners. The replica must still receive the
    // descriptor and both index entries.
    auto quiet =
        dir->newDescriptor(U32{10}, Kiv::String8("rxQuiet"), U32{32}, U32{2}, U32{0x100c},
                           fetchTypeSet, displayTypeDoubleTimestamp, Kiv::String8("quiet"));
    dir->newNameToDescriptor(quiet);
    dir->blockToDescriptor(Kiv::Name("ingress"))->newDescriptor(quiet);
    // The returned pointer keeps the removed descriptor alive, so it can still be changed after
    // another one has taken index 9.
    auto replaced = dir->descriptorDel(U32{9});
    dir->descriptorIs(U32{9}, Kiv::String8("rxBytes2"), U32{64}, U32{2}, U32{0x1010},
                      fetchTypeIncrement, displayTypePacketBytes, Kiv::String8("bytes again"));
    // Changes an object that is no longer in the catalogue. Were this sent under index 9, the
    // replica's new descriptor would show mask 0xFF instead of all ones.
    replaced->maskIs(0xFF);
    replaced->counterTypeIs(counterTypeDrop);
  }
  // Closing is what ends the child's read loop, so it has to come before the wait; in the other
  // order both processes would block.
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the replica's check that failed";
}

}  // namespace
