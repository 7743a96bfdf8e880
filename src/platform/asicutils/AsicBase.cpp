/*
 * Compiles each field's layout into a FieldReader at construction, so that decoding a response
 * takes only word loads, shifts and a mask. For S-channel entries it also keeps one address layout
 * per variant, and getSchanAddress uses the one that variantIs selected beforehand.
 */
#include "platform/asicutils/AsicBase.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kiv/Exception.h"

namespace AsicUtils {

AsicBase::AsicBase(std::string name, bool isTable, U16 sizeInWords, std::vector<FieldLayout> fields)
    : isTable_(isTable),
      sizeInWords_(sizeInWords),
      name_(std::move(name)),
      fields_(std::move(fields)) {
  U32 const limit = std::min<U32>(sizeInWords_ * 32, maxDataBytes * 8);
  for (size_t i = 0; i < fields_.size(); ++i) {
    FieldLayout const& f = fields_[i];
    // The sum is taken in 64 bits, so a huge bitOffset cannot wrap round and pass the limit.
    if (f.width == 0 || f.width > 64 || U64{f.bitOffset} + f.width > limit)
      Kiv::throwRangeException(name_ + ": field " + std::to_string(f.field) +
                               " does not fit the entry");
    // Both arrays are indexed by field number. Fields 0 and 5 alone leave 1 to 4 at −1, with
    // readers that give 0.
    if (f.field >= byField_.size()) {
      byField_.resize(f.field + 1, -1);
      fieldReaders_.resize(f.field + 1);
    }
    if (byField_[f.field] >= 0)
      Kiv::throwRangeException(name_ + ": field " + std::to_string(f.field) + " given twice");
    byField_[f.field] = static_cast<int>(i);
    // A field of up to 64 bits spans at most three words.
    U32 const word = f.bitOffset / 32;
    U32 const shift = f.bitOffset % 32;
    bool const threeWords = shift + f.width > 64;
    FieldReader& reader = fieldReaders_[f.field];
    reader.word_ = word;
    reader.shift_ = shift;
    // Counts at least two words even when the field fits in one: a 32-bit field at bit 0 needs 8
    // bytes here, so a 4-byte response goes through readShort. At bit 40, width 64 has shift 8,
    // spans three words and needs 16 bytes.
    reader.quickBytes_ = (word + (threeWords ? 3 : 2)) * 4;
    reader.threeWords_ = threeWords;
    reader.mask_ = f.width == 64 ? ~U64{0} : (U64{1} << f.width) - 1;
  }
}

U32 AsicBase::fieldWidth(U32 field) const {
  FieldLayout const* f = layout(field);
  return f ? f->width : 0;
}

// Variants skipped by the resize stay not present, so getSchanAddress answers false for them.
void BcmAsicBase::schanLayoutIs(U8 variant, SchanLayout const& layout) {
  if (variant >= layouts_.size()) layouts_.resize(variant + 1);
  layouts_[variant] = {true, layout};
}

bool BcmAsicBase::getSchanAddress(U32& offset, U8& srcBlk, U8& dstBlk, U16 id, U32 tableEntry,
                                  U16 arrayIndex) const {
  if (variant() >= layouts_.size() || !layouts_[variant()].present) return false;
  SchanLayout const& l = layouts_[variant()].layout;
  offset =
      l.base + U32{id} * l.idStride + tableEntry * l.entryStride + U32{arrayIndex} * l.arrayStride;
  srcBlk = l.srcBlk;
  dstBlk = l.dstBlk;
  return true;
}

}  // namespace AsicUtils
