#pragma once
// The one way to keep a * b + c from becoming a fused multiply-add, which
// rounds once where the plain form rounds twice. Vector rows that must give
// the very bits of their scalar form, and whole files whose every function
// must (a kernel and the reference it is held to), are written between
// EXACT_FLOAT_BEGIN and EXACT_FLOAT_END: there every product stays a
// product, with either compiler and whatever the functions' targets. A file
// that is exact throughout opens the region before its includes (so the
// inline helpers it draws in are exact too) and closes it at its end.
// GCC 12's AVX-512 headers also warn about their own placeholder operands
// inside such rows; the region silences that warning as well.
#if defined(__clang__)
#define EXACT_FLOAT_BEGIN _Pragma("STDC FP_CONTRACT OFF")
#define EXACT_FLOAT_END _Pragma("STDC FP_CONTRACT ON")
#else
#define EXACT_FLOAT_BEGIN                                                                                \
    _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")") _Pragma("GCC diagnostic push") \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define EXACT_FLOAT_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif
