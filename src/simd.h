// Short vectors of doubles for the streaming loops. Every lane does exactly
// the operations the scalar loop would do on its element, so vectorising
// never changes a bit; only the order in which memory is visited changes.
// Include after fp_strict.h: contraction must already be off.
#ifndef KORVANE_SIMD_H
#define KORVANE_SIMD_H

#include <cstring>

// The finiteness tests below rely on x - x being NaN for an infinity.
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "korvane must not be compiled with -ffinite-math-only."
#endif

// Runtime dispatch: one clone per instruction set, chosen at load time by
// an ifunc resolver. Only where the toolchain and the C library provide
// ifunc; elsewhere the single portable build is used. fp_strict.h's
// pragma applies to every clone (checked by disassembly in bench/).
// A build may define KORVANE_CLONES itself to pin one target.
#if !defined(KORVANE_CLONES)
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (defined(__GNUC__) || defined(__clang__))
#define KORVANE_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KORVANE_CLONES
#endif
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KORVANE_INLINE inline __attribute__((always_inline))
#else
#define KORVANE_INLINE inline
#endif

namespace korvane {
namespace simd {

// KORVANE_SCALAR builds the plain loops that other compilers get.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(KORVANE_SCALAR)

constexpr int kWidth = 4;
// Four doubles; on a target without 256-bit registers the compiler splits
// each operation into narrower ones, lane by lane.
typedef double vec __attribute__((vector_size(32)));
typedef long long mask __attribute__((vector_size(32)));

KORVANE_INLINE void load(vec &x, const double *p) {
  std::memcpy(&x, p, sizeof x);
}
KORVANE_INLINE void store(double *p, const vec &x) {
  std::memcpy(p, &x, sizeof x);
}
KORVANE_INLINE void splat(vec &x, double a) { x = vec{a, a, a, a}; }

// r[k] = (p0[k], p1[k], p2[k], p3[k]): moves products from row lanes to
// column lanes; no arithmetic.
KORVANE_INLINE void transpose(vec &r0, vec &r1, vec &r2, vec &r3, const vec &p0,
                              const vec &p1, const vec &p2, const vec &p3) {
#if defined(__clang__)
  const vec t0 = __builtin_shufflevector(p0, p1, 0, 4, 2, 6);
  const vec t1 = __builtin_shufflevector(p0, p1, 1, 5, 3, 7);
  const vec t2 = __builtin_shufflevector(p2, p3, 0, 4, 2, 6);
  const vec t3 = __builtin_shufflevector(p2, p3, 1, 5, 3, 7);
  r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#else
  const vec t0 = __builtin_shuffle(p0, p1, mask{0, 4, 2, 6});
  const vec t1 = __builtin_shuffle(p0, p1, mask{1, 5, 3, 7});
  const vec t2 = __builtin_shuffle(p2, p3, mask{0, 4, 2, 6});
  const vec t3 = __builtin_shuffle(p2, p3, mask{1, 5, 3, 7});
  r0 = __builtin_shuffle(t0, t2, mask{0, 1, 4, 5});
  r1 = __builtin_shuffle(t1, t3, mask{0, 1, 4, 5});
  r2 = __builtin_shuffle(t0, t2, mask{2, 3, 6, 7});
  r3 = __builtin_shuffle(t1, t3, mask{2, 3, 6, 7});
#endif
}

// True when every lane is finite: x - x is 0 exactly for finite x and NaN
// for an infinity or a NaN.
KORVANE_INLINE bool all_finite(const vec &x) {
  const mask m = (x - x) == vec{0.0, 0.0, 0.0, 0.0};
  return (m[0] & m[1] & m[2] & m[3]) != 0;
}

#define KORVANE_HAVE_VECTORS 1

#endif  // vectors

}  // namespace simd
}  // namespace korvane

#endif  // KORVANE_SIMD_H
