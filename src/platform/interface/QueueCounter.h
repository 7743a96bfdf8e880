#pragma once
// The per-queue counters of an interface, as entities: the interface's queue-counter directory
// holds its counters by name ("current"), and each counter holds the interface's queue-drop
// totals and one statistics entity per queue.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Interface {

KIV_ENUM(PktType, (pktTypeUnicast, 0), (pktTypeMulticast, 1));

/// The totals of one queue, cumulative and wrapping modulo 2^64.
class IntfQueueStatistics : public Kiv::Entity {
  KIV_TYPE(IntfQueueStatistics, Kiv::Entity)

 public:
  IntfQueueStatistics(U8 queueId, PktType pktType)
      : Entity(Kiv::Name(std::to_string(queueId))), queueId_(queueId), pktType_(pktType) {}
  struct NotifieeConst : Kiv::Reactor<IntfQueueStatistics const> {
    KIV_ATTRIBUTE_HOOK(Bytes);
    KIV_ATTRIBUTE_HOOK(Pkts);
    KIV_ATTRIBUTE_HOOK(BytesDropped);
    KIV_ATTRIBUTE_HOOK(PktsDropped);
  };
  KIV_CONSTANT(258, queueId, U8);
  KIV_CONSTANT(259, pktType, PktType);
  KIV_ATTRIBUTE(260, bytes, Bytes, U64, 0);
  KIV_ATTRIBUTE(261, pkts, Pkts, U64, 0);
  KIV_ATTRIBUTE(262, bytesDropped, BytesDropped, U64, 0);
  KIV_ATTRIBUTE(263, pktsDropped, PktsDropped, U64, 0);
  KIV_REPLICATED(U8, PktType);

  void bytesInc(U64 delta) { bytesIs(bytes() + delta); }
  void pktsInc(U64 delta) { pktsIs(pkts() + delta); }
  void bytesDroppedInc(U64 delta) { bytesDroppedIs(bytesDropped() + delta); }
  void pktsDroppedInc(U64 delta) { pktsDroppedIs(pktsDropped() + delta); }
};

/// One queue counter of an interface: its queue-drop totals and its queues in ascending id order.
/// queuesIs(id, pktType) creates a queue or returns it; asking for an existing queue with another
/// packet type is refused with the name-in-use exception.
class IntfQueueCounter : public Kiv::Entity {
  KIV_TYPE(IntfQueueCounter, Kiv::Entity)

 public:
  explicit IntfQueueCounter(Kiv::Name name) : Entity(std::move(name)) {}
  ~IntfQueueCounter() override { queuesDelAll(); }
  struct NotifieeConst : Kiv::Reactor<IntfQueueCounter const> {
    KIV_ATTRIBUTE_HOOK(InDroppedPkts);
    KIV_ATTRIBUTE_HOOK(InDroppedBytes);
    KIV_COLLECTION_HOOKS(Queues, U8);
  };
  KIV_ATTRIBUTE(258, inDroppedPkts, InDroppedPkts, U64, 0);
  KIV_ATTRIBUTE(259, inDroppedBytes, InDroppedBytes, U64, 0);
  KIV_ORDERED_INSTANTIATING_COLLECTION(260, queues, Queues, U8, IntfQueueStatistics, 0);
  KIV_REPLICATED();

  void inDroppedPktsInc(U64 delta) { inDroppedPktsIs(inDroppedPkts() + delta); }
  void inDroppedBytesInc(U64 delta) { inDroppedBytesIs(inDroppedBytes() + delta); }
};

/// The queue counters of one interface, by name; intfQueueCounterIs("current") creates one.
class IntfQueueCounterDir : public Kiv::Entity {
  KIV_TYPE(IntfQueueCounterDir, Kiv::Entity)

 public:
  explicit IntfQueueCounterDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~IntfQueueCounterDir() override { intfQueueCounterDelAll(); }
  struct NotifieeConst : Kiv::Reactor<IntfQueueCounterDir const> {
    KIV_COLLECTION_HOOKS(IntfQueueCounter, Kiv::Name);
  };
  KIV_INSTANTIATING_COLLECTION(258, intfQueueCounter, IntfQueueCounter, Kiv::Name, IntfQueueCounter,
                               0);
  KIV_REPLICATED();
};

/// Each interface's queue-counter directory. An entry means the interface's queue counters are
/// wanted; the directories are made by whoever publishes the entry.
class AllIntfQueueCounterPtrDir : public Kiv::Entity {
  KIV_TYPE(AllIntfQueueCounterPtrDir, Kiv::Entity)

 public:
  explicit AllIntfQueueCounterPtrDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<AllIntfQueueCounterPtrDir const> {
    KIV_COLLECTION_HOOKS(IntfQueueCounterDir, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;
  KIV_REFERENCE_COLLECTION(258, intfQueueCounterDir, IntfQueueCounterDir, Lanx::IntfId,
                           IntfQueueCounterDir);
  KIV_REPLICATED();
};

}  // namespace Interface
