// Every result of this library is reproducible bit for bit, so each product
// and each sum must be rounded on its own: a*b+c may never be contracted
// into a fused multiply-add, whatever flags the host's compiler is given.
// Include this header first in every source file that does arithmetic.
#ifndef KORVANE_FP_STRICT_H
#define KORVANE_FP_STRICT_H

// -ffast-math reorders sums as well, which no pragma undoes portably.
#if defined(__FAST_MATH__)
#error "korvane must not be compiled with -ffast-math: its results depend on the order of floating-point operations."
#endif

// GCC honours the pragma even over -ffp-contract=fast; clang honours its own
// over its default (on), but not over an explicit -ffp-contract=fast.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#else
#pragma STDC FP_CONTRACT OFF
#endif

#endif  // KORVANE_FP_STRICT_H
