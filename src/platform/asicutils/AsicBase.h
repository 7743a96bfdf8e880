#pragma once
// Chip descriptions: one object per register or table entry of a chip.
//
// An AsicBase knows the entry's kind (register or table entry), its size in 32-bit words and the
// layout of its counter fields inside the data area of a read response. After attachBuf() hands
// it a response's data area, fieldValue() reads each field from there. BcmAsicBase adds the
// S-channel address map: per variant, where the entry of one interface lives.
//
// The host owns the descriptions and keeps each alive as long as anything points at it. The
// attached buffer is not copied: it must stay valid until the next attachBuf().
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/kiv/Types.h"

namespace AsicUtils {

/// One counter field of an entry: its number, where it starts in the data area (bit 0 is bit 0
/// of the first data word) and its width in bits (1 to 64).
struct FieldLayout {
  U32 field = 0;
  U32 bitOffset = 0;
  U32 width = 0;
};

class AsicBase {
 public:
  /// Refuses, with the framework's range exception, a field of width 0 or above 64, one that
  /// runs past the entry's size or past the largest data area a response carries, and a field
  /// number given twice.
  AsicBase(std::string name, bool isTable, U16 sizeInWords, std::vector<FieldLayout> fields);
  virtual ~AsicBase() = default;
  AsicBase(AsicBase const&) = delete;
  AsicBase& operator=(AsicBase const&) = delete;

  /// The most data a read response carries: 21 words.
  static constexpr U32 maxDataBytes = 84;

  std::string const& name() const { return name_; }
  bool isTable() const { return isTable_; }
  /// The entry's size in 32-bit words.
  U32 sizeInWords() const { return sizeInWords_; }
  /// The width in bits of `field`; 0 for a field the entry does not have.
  U32 fieldWidth(U32 field) const;
  std::vector<FieldLayout> const& fields() const { return fields_; }

  /// Selects the variant that the following address queries use; kept until changed.
  void variantIs(U8 variant) { variant_ = variant; }
  U8 variant() const { return variant_; }

  /// Attaches a response's data area of `bytes` bytes; fieldValue() reads from it from now on.
  void attachBuf(U8* buf, U32 bytes) {
    attached_ = buf;
    attachedBytes_ = bytes;
  }

  /// How one field is read from a data area, compiled from its layout once. A copy serves a
  /// caller that reads the same field of many responses without going through the description;
  /// a field number that the entry does not have reads 0.
  class FieldReader {
   public:
    /// The field's value in the `bytes` bytes at `data`; bits past them read as 0.
    [[gnu::always_inline]] U64 read(U8 const* data, U32 bytes) const {
      if (quickBytes_ > bytes) [[unlikely]]
        return readShort(data, bytes);
      U64 value = (U64{loadWord(data, word_)} | U64{loadWord(data, word_ + 1)} << 32) >> shift_;
      if (threeWords_) value |= U64{loadWord(data, word_ + 2)} << (64 - shift_);
      return value & mask_;
    }

   private:
    friend class AsicBase;
    /// read for data shorter than the words the field spans.
    U64 readShort(U8 const* data, U32 bytes) const {
      auto const word = [&](U32 index) {
        return (index + 1) * 4 > bytes ? 0 : loadWord(data, index);
      };
      U64 value = (U64{word(word_)} | U64{word(word_ + 1)} << 32) >> shift_;
      if (threeWords_) value |= U64{word(word_ + 2)} << (64 - shift_);
      return value & mask_;
    }
    static U32 loadWord(U8 const* data, U32 index) {
      U32 word;
      std::memcpy(&word, data + index * 4, sizeof word);
      return word;
    }

    U32 word_ = 0;                                      // its first data word
    U32 shift_ = 0;                                     // its first bit in that word
    U32 quickBytes_ = std::numeric_limits<U32>::max();  // the bytes that a read of its two or
                                                        // three words needs
    bool threeWords_ = false;
    U64 mask_ = 0;
  };
  /// The reader of `field`; one that reads 0 for a field the entry does not have.
  FieldReader fieldReader(U32 field) const {
    return field < fieldReaders_.size() ? fieldReaders_[field] : FieldReader();
  }

  /// The value of `field` in the attached data; 0 for an unknown field or without data. Bits
  /// past the attached length read as 0. Asked for every field of every response: kept in line.
  [[gnu::always_inline]] U64 fieldValue(U32 field) const {
    if (field >= fieldReaders_.size() || !attached_) return 0;
    return fieldReaders_[field].read(attached_, attachedBytes_);
  }

 private:
  FieldLayout const* layout(U32 field) const {
    return field < byField_.size() && byField_[field] >= 0 ? &fields_[byField_[field]] : nullptr;
  }

  // What the decoding of each response reads comes first, together.
  bool isTable_;
  U32 sizeInWords_;
  U8 const* attached_ = nullptr;
  U32 attachedBytes_ = 0;
  std::vector<FieldReader> fieldReaders_;  // by field number
  std::string name_;
  std::vector<FieldLayout> fields_;
  std::vector<int> byField_;  // field number -> position in fields_, -1 when absent
  U8 variant_ = 0;
};

/// Where an entry lives on the S-channel for one variant. The address of interface `id`, table
/// row `tableEntry` and array element `arrayIndex` is
///   base + id * idStride + tableEntry * entryStride + arrayIndex * arrayStride  (modulo 2^32).
struct SchanLayout {
  U32 base = 0;
  U32 idStride = 0;
  U32 entryStride = 0;
  U32 arrayStride = 0;
  U8 srcBlk = 0;
  U8 dstBlk = 0;
};

/// The description of an entry of a chip served over the S-channel.
class BcmAsicBase : public AsicBase {
 public:
  using AsicBase::AsicBase;

  /// Gives variant `variant` its address layout, replacing any earlier one.
  void schanLayoutIs(U8 variant, SchanLayout const& layout);

  /// The S-channel address and blocks of the entry for the selected variant; false when that
  /// variant has no address layout (the outputs are then untouched).
  bool getSchanAddress(U32& offset, U8& srcBlk, U8& dstBlk, U16 id, U32 tableEntry,
                       U16 arrayIndex) const;

 private:
  struct VariantLayout {
    bool present = false;
    SchanLayout layout;
  };
  std::vector<VariantLayout> layouts_;  // indexed by variant
};

}  // namespace AsicUtils
