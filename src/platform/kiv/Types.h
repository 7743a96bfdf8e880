#pragma once
// Fixed-width integer names used throughout the library and its platform.
#include <cstdint>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S8 = std::int8_t;
using S16 = std::int16_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

namespace Kiv {

/// Times are seconds of the framework clock; 0 means never.
using Seconds = double;

/// Names an attribute in the attribute log, in attributeString() and in exception notifications.
/// Entity attributes count from 258, those of local objects from 130.
using AttributeId = U32;

/// A pointer into a byte buffer (a ring's command or response area).
using BytePtr = U8*;

inline constexpr AttributeId firstEntityAttribute = 258;
inline constexpr AttributeId firstLocalAttribute = 130;
/// The identifier that reports an exception thrown from onZeroReferences().
inline constexpr AttributeId zeroReferencesAttribute = 5;

}  // namespace Kiv
