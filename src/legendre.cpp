// clang-format off
#include "fp_strict.h"  // first: no contraction below
// clang-format on

#include <R_ext/Error.h>
#include <R_ext/Print.h>

#define R_NO_REMAP_RMATH
#include <Rmath.h>

#include <cstddef>

#include "korvane.h"
#include "simd.h"

namespace simd = korvane::simd;

namespace {

// Expanded closed forms, terms combined left to right; a square is (a*v)*v
// with the coefficient first, higher powers come from the host's R_pow_di.
// Degree 0 never reaches here, so its coordinate is never read.
double legendre(int g, double v) {
  switch (g) {
    case 1:
      return v;
    case 2:
      return ((3.0 * v) * v - 1.0) * 0.5;
    case 3:
      return (5.0 * R_pow_di(v, 3) - 3.0 * v) * 0.5;
    case 4:
      return (35.0 * R_pow_di(v, 4) - (30.0 * v) * v + 3.0) * 0.125;
    case 5:
      return (63.0 * R_pow_di(v, 5) - 70.0 * R_pow_di(v, 3) + 15.0 * v) * 0.125;
    case 6:
      return (231.0 * R_pow_di(v, 6) - 315.0 * R_pow_di(v, 4) +
              (105.0 * v) * v - 5.0) *
             0.0625;
    case 7:
      return (429.0 * R_pow_di(v, 7) - 693.0 * R_pow_di(v, 5) +
              315.0 * R_pow_di(v, 3) - 35.0 * v) *
             0.0625;
    case 8:
      return (6435.0 * R_pow_di(v, 8) - 12012.0 * R_pow_di(v, 6) +
              6930.0 * R_pow_di(v, 4) - (1260.0 * v) * v + 35.0) *
             0.0078125;
    case 9:
      return (12155.0 * R_pow_di(v, 9) - 25740.0 * R_pow_di(v, 7) +
              18018.0 * R_pow_di(v, 5) - 4620.0 * R_pow_di(v, 3) + 315.0 * v) *
             0.0078125;
    default:  // 10; the caller has rejected everything outside 0..10
      return (46189.0 * R_pow_di(v, 10) - 109395.0 * R_pow_di(v, 8) +
              90090.0 * R_pow_di(v, 6) - 30030.0 * R_pow_di(v, 4) +
              (3465.0 * v) * v - 63.0) *
             0.00390625;
  }
}

// Factors applied per sweep over the observations; a term with more
// nonzero degrees takes several sweeps, each continuing the running
// products left in result.
constexpr int kMaxFactors = 16;

#ifdef KORVANE_HAVE_VECTORS
// The host's R_pow_di(v, k), for finite v and k >= 1, is repeated squaring:
// xn = 1.0; for (;;) { if (k & 1) xn *= v; if (k >>= 1) v *= v; else break; }
// Unrolled, with s2 = v*v, s4 = s2*s2, s8 = s4*s4: v^3 = v*s2, v^4 = s4,
// v^5 = v*s4, v^6 = s2*s4, v^7 = (v*s2)*s4, v^8 = s8, v^9 = v*s8,
// v^10 = s2*s8; the products by the initial 1.0 are exact for finite
// values. A NaN or an infinity is not covered (R_pow_di returns a NaN as
// is and hands an infinity to R_pow): such lanes go back to the host.
// The brackets are those of legendre() above, term for term.
template <int G>
KORVANE_INLINE void legendre_finite(simd::vec &p, const simd::vec &v) {
  if constexpr (G == 1) {
    p = v;
  } else if constexpr (G == 2) {
    p = ((3.0 * v) * v - 1.0) * 0.5;
  } else {
    const simd::vec s2 = v * v;
    const simd::vec p3 = v * s2;
    if constexpr (G == 3) {
      p = (5.0 * p3 - 3.0 * v) * 0.5;
    } else {
      const simd::vec s4 = s2 * s2;
      if constexpr (G == 4) {
        p = (35.0 * s4 - (30.0 * v) * v + 3.0) * 0.125;
      } else if constexpr (G == 5) {
        p = (63.0 * (v * s4) - 70.0 * p3 + 15.0 * v) * 0.125;
      } else if constexpr (G == 6) {
        p = (231.0 * (s2 * s4) - 315.0 * s4 + (105.0 * v) * v - 5.0) * 0.0625;
      } else if constexpr (G == 7) {
        p = (429.0 * (p3 * s4) - 693.0 * (v * s4) + 315.0 * p3 - 35.0 * v) *
            0.0625;
      } else {
        const simd::vec s8 = s4 * s4;
        if constexpr (G == 8) {
          p = (6435.0 * s8 - 12012.0 * (s2 * s4) + 6930.0 * s4 -
               (1260.0 * v) * v + 35.0) *
              0.0078125;
        } else if constexpr (G == 9) {
          p = (12155.0 * (v * s8) - 25740.0 * (p3 * s4) + 18018.0 * (v * s4) -
               4620.0 * p3 + 315.0 * v) *
              0.0078125;
        } else {
          p = (46189.0 * (s2 * s8) - 109395.0 * s8 + 90090.0 * (s2 * s4) -
               30030.0 * s4 + (3465.0 * v) * v - 63.0) *
              0.00390625;
        }
      }
    }
  }
}
#endif

#ifdef KORVANE_HAVE_VECTORS
constexpr int kLanes = 4 * simd::kWidth;

// Observations [i, i + kLanes) of one sweep, in four vectors, kept in
// registers across the factors.
struct Lanes {
  simd::vec r0, r1, r2, r3;
  // Sum of x - x over the coordinates raised to a power: 0 while they are
  // all finite, NaN as soon as one is not.
  simd::vec bad;
};

// r = P_G(x) * r, the product in the order of the per-observation loop.
template <int G>
KORVANE_INLINE void times_one(simd::vec &r, simd::vec &bad, const double *x) {
  simd::vec v, p;
  simd::load(v, x);
  legendre_finite<G>(p, v);
  // Degrees 1 and 2 are plain arithmetic, exact for any v already.
  if (G >= 3) bad = bad + (v - v);
  r = p * r;
}

template <int G>
KORVANE_INLINE void times_factor(Lanes &l, const double *x) {
  times_one<G>(l.r0, l.bad, x);
  times_one<G>(l.r1, l.bad, x + simd::kWidth);
  times_one<G>(l.r2, l.bad, x + 2 * simd::kWidth);
  times_one<G>(l.r3, l.bad, x + 3 * simd::kWidth);
}

KORVANE_INLINE void times_degree(int g, Lanes &l, const double *x) {
  switch (g) {
    case 1:
      return times_factor<1>(l, x);
    case 2:
      return times_factor<2>(l, x);
    case 3:
      return times_factor<3>(l, x);
    case 4:
      return times_factor<4>(l, x);
    case 5:
      return times_factor<5>(l, x);
    case 6:
      return times_factor<6>(l, x);
    case 7:
      return times_factor<7>(l, x);
    case 8:
      return times_factor<8>(l, x);
    case 9:
      return times_factor<9>(l, x);
    default:
      return times_factor<10>(l, x);
  }
}
#endif

// result[i] = P_g[nf-1](col[nf-1][i]) * ( ... * (P_g[0](col[0][i]) * r)),
// for i in [i0, i1), with r = 1.0 if `first`, else the running product
// already in result[i]. Each factor through legendre(), the host's powers.
KORVANE_INLINE void sweep_scalar(const double *const *col, const int *g, int nf,
                                 bool first, double *result, std::ptrdiff_t i0,
                                 std::ptrdiff_t i1) {
  for (std::ptrdiff_t i = i0; i < i1; i++) {
    double r = first ? 1.0 : result[i];
    for (int f = 0; f < nf; f++) r = legendre(g[f], col[f][i]) * r;
    result[i] = r;
  }
}

// The same for i < n, vectorised across observations with the powers
// inlined; a group of observations in which a raised coordinate is not
// finite is done again by sweep_scalar, from the same starting values.
KORVANE_CLONES
void sweep_factors(const double *const *col, const int *g, int nf, bool first,
                   double *result, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
#ifdef KORVANE_HAVE_VECTORS
  for (; i + kLanes <= n; i += kLanes) {
    Lanes l{};
    if (first) {
      simd::splat(l.r0, 1.0);
      l.r1 = l.r0;
      l.r2 = l.r0;
      l.r3 = l.r0;
    } else {
      simd::load(l.r0, result + i);
      simd::load(l.r1, result + i + simd::kWidth);
      simd::load(l.r2, result + i + 2 * simd::kWidth);
      simd::load(l.r3, result + i + 3 * simd::kWidth);
    }
    simd::splat(l.bad, 0.0);
    for (int f = 0; f < nf; f++) times_degree(g[f], l, col[f] + i);
    if (simd::all_finite(l.bad)) {
      simd::store(result + i, l.r0);
      simd::store(result + i + simd::kWidth, l.r1);
      simd::store(result + i + 2 * simd::kWidth, l.r2);
      simd::store(result + i + 3 * simd::kWidth, l.r3);
    } else {
      sweep_scalar(col, g, nf, first, result, i, i + kLanes);
    }
  }
#endif
  sweep_scalar(col, g, nf, first, result, i, n);
}

// Observation 0 up to the bad variable jbad, exactly as the loop over
// variables leaves it, then the message and the error. Nothing with a
// destructor is alive here: Rf_error leaves by longjmp.
void bad_degree(const double *x, const int *degrees, int jbad, std::ptrdiff_t n,
                double *result) {
  result[0] = 1.0;
  for (int j = 0; j < jbad; j++) {
    const int g = degrees[j];
    const double p = g == 0 ? 1.0 : legendre(g, x[n * j]);
    result[0] = p * result[0];
  }
  Rprintf("degree=%d\n", degrees[jbad]);
  Rf_error("polleg2: bad argument struc\n");
}

}  // namespace

// result[i] = P_g(nvar-1)(x) * ( ... * (P_g(0)(x) * 1.0)), the factors in
// increasing variable order for every observation. The degrees are checked
// before any observation is touched, which finds the same first bad degree
// at the same moment as checking them during observation 0 would. Then
// each observation's product is formed in a register across the
// variables, several observations per vector, and stored once.
//
// A variable of degree 0 is skipped: its factor is 1.0, and 1.0 * r == r
// bit for bit for every r except a signalling NaN. r is either the initial
// 1.0 or the result of a multiplication, which is never a signalling NaN,
// so dropping these products changes nothing.
extern "C" void Cpolleg2(double *x, int *degrees, int *nobs, int *nvar,
                         double *result) {
  const int nv = *nvar;
  if (*nobs <= 0) return;
  const std::ptrdiff_t n = *nobs;
  for (int j = 0; j < nv; j++) {
    const int g = degrees[j];
    if (g < 0 || g > 10) bad_degree(x, degrees, j, n, result);
  }
  const double *col[kMaxFactors];
  int g[kMaxFactors];
  int nf = 0;
  bool first = true;
  for (int j = 0; j < nv; j++) {
    if (degrees[j] == 0) continue;
    col[nf] = x + n * j;
    g[nf] = degrees[j];
    if (++nf == kMaxFactors) {
      sweep_factors(col, g, nf, first, result, n);
      first = false;
      nf = 0;
    }
  }
  if (nf > 0 || first) sweep_factors(col, g, nf, first, result, n);
}

extern "C" void TCpolleg2(double *x, int *structure, int *nmono, int *nobs,
                          int *nvar, int *work, double *design) {
  for (int i = 0; i < *nmono; i++) {
    for (int j = 0; j < *nvar; j++) {
      work[j] = structure[i + static_cast<std::ptrdiff_t>(*nmono) * j];
    }
    // With no observations nothing is written; keep the pointer in bounds.
    const std::ptrdiff_t col =
        *nobs > 0 ? static_cast<std::ptrdiff_t>(*nobs) * i : 0;
    Cpolleg2(x, work, nobs, nvar, design + col);
  }
}
