#pragma once
// Preprocessor helpers for the declaration macros: a for-each over any number of arguments.

#define KIV_PARENS ()
#define KIV_EXPAND(...) KIV_EXPAND4(KIV_EXPAND4(KIV_EXPAND4(KIV_EXPAND4(__VA_ARGS__))))
#define KIV_EXPAND4(...) KIV_EXPAND3(KIV_EXPAND3(KIV_EXPAND3(KIV_EXPAND3(__VA_ARGS__))))
#define KIV_EXPAND3(...) KIV_EXPAND2(KIV_EXPAND2(KIV_EXPAND2(KIV_EXPAND2(__VA_ARGS__))))
#define KIV_EXPAND2(...) KIV_EXPAND1(KIV_EXPAND1(KIV_EXPAND1(KIV_EXPAND1(__VA_ARGS__))))
#define KIV_EXPAND1(...) __VA_ARGS__

/// KIV_FOR_EACH(M, d, a, b) expands to M(d, a) M(d, b).
#define KIV_FOR_EACH(macro, data, ...) \
  __VA_OPT__(KIV_EXPAND(KIV_FOR_EACH_STEP(macro, data, __VA_ARGS__)))
#define KIV_FOR_EACH_STEP(macro, data, first, ...) \
  macro(data, first) __VA_OPT__(KIV_FOR_EACH_AGAIN KIV_PARENS(macro, data, __VA_ARGS__))
#define KIV_FOR_EACH_AGAIN() KIV_FOR_EACH_STEP

#define KIV_UNPAREN(...) __VA_ARGS__
#define KIV_FIRST(a, ...) a
#define KIV_SECOND(a, b, ...) b
