#pragma once
// The counter descriptor model: a self-describing catalogue of hardware counters (what exists,
// how it is fetched and displayed, which bit fields make it up), with indexes by name and by
// block. The library defines it and never reads it; hosts and other processes use it through
// these operations, reflection, or a replica rebuilt from the attribute log.
//
// The indexes are kept by their writers: adding or removing a descriptor changes neither
// `descriptorCount`, `nameToDescriptor` nor any block.
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

KIV_ENUM(CounterFetchType, (fetchTypeIncrement, 0), (fetchTypeSet, 1), (fetchTypeMaxWatermark, 2),
         (fetchTypeMinWatermark, 3), (fetchTypeSplit, 4));
KIV_ENUM(CounterDisplayType, (displayTypeDoubleTimestamp, 0), (displayTypePacketBytes, 1));
KIV_ENUM(CounterType, (counterTypeUnknown, 0), (counterTypeDrop, 1));

/// One bit field of a counter.
class CounterFieldDescriptor : public Kiv::Entity {
  KIV_TYPE(CounterFieldDescriptor, Kiv::Entity)

 public:
  CounterFieldDescriptor(Kiv::Name name, U32 index, Kiv::String8 fieldName,
                         Kiv::String8 displayDescription, U32 lowestBit, U32 highestBit)
      : Entity(std::move(name)),
        index_(index),
        fieldName_(std::move(fieldName)),
        displayDescription_(std::move(displayDescription)),
        lowestBit_(lowestBit),
        highestBit_(highestBit) {}
  using NotifieeConst = Kiv::Reactor<CounterFieldDescriptor const, Kiv::Entity::NotifieeConst>;
  using Notifiee = NotifieeConst;

  KIV_CONSTANT(258, index, U32);
  KIV_CONSTANT(259, fieldName, Kiv::String8);
  KIV_CONSTANT(260, displayDescription, Kiv::String8);
  KIV_CONSTANT(261, lowestBit, U32);
  KIV_CONSTANT(262, highestBit, U32);
  U32 widthInBits() const { return highestBit_ + 1 - lowestBit_; }
  KIV_COMPUTED(263, widthInBits);
  KIV_REPLICATED(U32, Kiv::String8, Kiv::String8, U32, U32);
};

/// One hardware counter; owns its fields, which are named by their fieldName.
class CounterDescriptor : public Kiv::Entity {
  KIV_TYPE(CounterDescriptor, Kiv::Entity)

 public:
  CounterDescriptor(Kiv::Name name, U32 index, Kiv::String8 counterName, U32 width, U32 block,
                    U32 address, CounterFetchType fetchType, CounterDisplayType displayType,
                    Kiv::String8 displayDescription)
      : Entity(std::move(name)),
        index_(index),
        counterName_(std::move(counterName)),
        width_(width),
        block_(block),
        address_(address),
        fetchType_(fetchType),
        displayType_(displayType),
        displayDescription_(std::move(displayDescription)) {}
  ~CounterDescriptor() override { fieldDelAll(); }
  struct NotifieeConst : Kiv::Reactor<CounterDescriptor const, Kiv::Entity::NotifieeConst> {
    KIV_ATTRIBUTE_HOOK(CounterType);
    KIV_ATTRIBUTE_HOOK(Mask);
    KIV_COLLECTION_HOOKS(Field, Kiv::String8);
  };
  using Notifiee = NotifieeConst;

  KIV_CONSTANT(258, index, U32);
  KIV_CONSTANT(259, counterName, Kiv::String8);
  KIV_CONSTANT(260, width, U32);
  /// The number of 32-bit words the counter spans.
  U32 widthInWords() const { return (width_ + 31) >> 5; }
  KIV_COMPUTED(261, widthInWords);
  KIV_CONSTANT(262, block, U32);
  KIV_CONSTANT(263, address, U32);
  KIV_CONSTANT(264, fetchType, CounterFetchType);
  KIV_CONSTANT(265, displayType, CounterDisplayType);
  KIV_CONSTANT(266, displayDescription, Kiv::String8);
  KIV_VIRTUAL_ATTRIBUTE(267, counterType, CounterType, Orva::Counters::CounterType,
                        counterTypeUnknown);
  KIV_VIRTUAL_ATTRIBUTE(268, mask, Mask, U64, ~U64{0});
  /// fieldIs creates the field or returns it; other constructor arguments than the stored ones
  /// raise the name-in-use exception. fieldIs, fieldDel and fieldNotify are virtual, and
  /// fieldDelAll removes through fieldDel(iterator).
  KIV_VIRTUAL_ORDERED_INSTANTIATING_COLLECTION(
      269, field, Field, Kiv::String8, CounterFieldDescriptor, 1,
      (U32 index, Kiv::String8 fieldName, Kiv::String8 displayDescription, U32 lowestBit,
       U32 highestBit),
      (index, fieldName, displayDescription, lowestBit, highestBit));
  KIV_REPLICATED(U32, Kiv::String8, U32, U32, U32, CounterFetchType, CounterDisplayType,
                 Kiv::String8);
};

/// The descriptors of one counter block, by counter name; they are owned elsewhere.
class CounterBlockDescriptorPtrDir : public Kiv::Entity {
  KIV_TYPE(CounterBlockDescriptorPtrDir, Kiv::Entity)

 public:
  explicit CounterBlockDescriptorPtrDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst
      : Kiv::Reactor<CounterBlockDescriptorPtrDir const, Kiv::Entity::NotifieeConst> {
    KIV_COLLECTION_HOOKS(Descriptor, Kiv::String8);
  };
  using Notifiee = NotifieeConst;

  KIV_ORDERED_KEYED_REFERENCE_COLLECTION(258, descriptor, Descriptor, Kiv::String8,
                                         CounterDescriptor const, counterName);
  KIV_REPLICATED();
};

/// The catalogue: descriptors by index (owned), an index by counter name, and the blocks.
class CounterDescriptorDir : public Kiv::Entity {
  KIV_TYPE(CounterDescriptorDir, Kiv::Entity)

 public:
  explicit CounterDescriptorDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~CounterDescriptorDir() override {
    descriptorDelAll();
    blockToDescriptorDelAll();
  }
  struct NotifieeConst : Kiv::Reactor<CounterDescriptorDir const, Kiv::Entity::NotifieeConst> {
    KIV_ATTRIBUTE_HOOK(DescriptorCount);
    KIV_COLLECTION_HOOKS(Descriptor, U32);
    KIV_COLLECTION_HOOKS(NameToDescriptor, Kiv::String8);
    KIV_COLLECTION_HOOKS(BlockToDescriptor, Kiv::Name);
  };
  using Notifiee = NotifieeConst;

  KIV_ATTRIBUTE(258, descriptorCount, DescriptorCount, U32, 0);
  /// descriptorIs(index, counterName, width, block, address, fetchType, displayType,
  /// displayDescription): create-or-return with the re-creation check.
  KIV_ORDERED_INSTANTIATING_COLLECTION(259, descriptor, Descriptor, U32, CounterDescriptor, 0);
  KIV_ORDERED_KEYED_REFERENCE_COLLECTION(260, nameToDescriptor, NameToDescriptor, Kiv::String8,
                                         CounterDescriptor const, counterName);
  KIV_INSTANTIATING_COLLECTION(261, blockToDescriptor, BlockToDescriptor, Kiv::Name,
                               CounterBlockDescriptorPtrDir, 0);
  KIV_REPLICATED();
};

Kiv::Ptr<CounterFieldDescriptor> counterFieldDescriptorFactory(Kiv::Name name, U32 index,
                                                               Kiv::String8 fieldName,
                                                               Kiv::String8 displayDescription,
                                                               U32 lowestBit, U32 highestBit);
Kiv::Ptr<CounterDescriptor> counterDescriptorFactory(Kiv::Name name, U32 index,
                                                     Kiv::String8 counterName, U32 width, U32 block,
                                                     U32 address, CounterFetchType fetchType,
                                                     CounterDisplayType displayType,
                                                     Kiv::String8 displayDescription);
Kiv::Ptr<CounterBlockDescriptorPtrDir> counterBlockDescriptorPtrDirFactory(Kiv::Name name);
Kiv::Ptr<CounterDescriptorDir> counterDescriptorDirFactory(Kiv::Name name);

}  // namespace Orva::Counters
