// What the memory allows: one read, one read-modify-write, one write of
// an array, vectorised like the kernels and dispatched the same way.
// clang-format off
#include "../src/fp_strict.h"  // first: no contraction below
// clang-format on

#include <cstddef>

#include "../src/simd.h"
#include "bench.h"

namespace simd = korvane::simd;

KORVANE_CLONES
double read_all(const double *a, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
  double total = 0.0;
#ifdef KORVANE_HAVE_VECTORS
  simd::vec s0 = {}, s1 = {}, s2 = {}, s3 = {};
  for (; i + 16 <= n; i += 16) {
    simd::vec x;
    simd::load(x, a + i);
    s0 = s0 + x;
    simd::load(x, a + i + 4);
    s1 = s1 + x;
    simd::load(x, a + i + 8);
    s2 = s2 + x;
    simd::load(x, a + i + 12);
    s3 = s3 + x;
  }
  const simd::vec s = (s0 + s1) + (s2 + s3);
  total = (s[0] + s[1]) + (s[2] + s[3]);
#endif
  for (; i < n; i++) total += a[i];
  return total;
}

KORVANE_CLONES
void rmw_all(double *a, std::ptrdiff_t n, double z) {
  std::ptrdiff_t i = 0;
#ifdef KORVANE_HAVE_VECTORS
  simd::vec zv;
  simd::splat(zv, z);
  for (; i + 4 <= n; i += 4) {
    simd::vec x;
    simd::load(x, a + i);
    simd::store(a + i, x + zv);
  }
#endif
  for (; i < n; i++) a[i] += z;
}

KORVANE_CLONES
void write_all(double *a, std::ptrdiff_t n, double z) {
  std::ptrdiff_t i = 0;
#ifdef KORVANE_HAVE_VECTORS
  simd::vec zv;
  simd::splat(zv, z);
  for (; i + 4 <= n; i += 4) simd::store(a + i, zv);
#endif
  for (; i < n; i++) a[i] = z;
}
