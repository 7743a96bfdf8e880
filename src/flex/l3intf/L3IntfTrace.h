#pragma once
// The traces of the L3-interface counters: each message goes to the facility
// "OrvaFlexCounterL3Intf" and, with its interface or feature id as the record's word, to the
// module's ring. Include only in the module's .cpp files, after KIV_TRACE_FACILITY.
#include "flex/l3intf/OrvaFlexCounterL3Intf.h"
#include "platform/ringlog/Ringlog.h"

namespace Orva::FlexCounter {

inline U64 l3RingWord(Lanx::IntfId intfId) { return intfId.value(); }
inline U64 l3RingWord(U64 number) { return number; }

}  // namespace Orva::FlexCounter

/// L3_TRACE(5, "handleL3FcAdd", " counter request for ", intfId, " pending") writes
/// "handleL3FcAdd counter request for Ethernet1 pending" and the ring record
/// "handleL3FcAdd counter request for  pending" with the interface's id.
#define L3_TRACE(level, function, before, argument, after)                               \
  do {                                                                                   \
    TRACE(level, function << before << argument << after);                               \
    ::Orva::FlexCounter::l3IntfRing().record(function before after,                      \
                                             ::Orva::FlexCounter::l3RingWord(argument)); \
  } while (false)

/// A message with several values: `message` goes to the facility, `label` and two words to the
/// ring.
#define L3_TRACE_WORDS(level, label, a, b, message)            \
  do {                                                         \
    TRACE(level, message);                                     \
    ::Orva::FlexCounter::l3IntfRing().record(label, (a), (b)); \
  } while (false)

/// A message of literal text only, to the facility and to the ring.
#define L3_TRACE_TEXT(level, text)                  \
  do {                                              \
    TRACE(level, text);                             \
    ::Orva::FlexCounter::l3IntfRing().record(text); \
  } while (false)
