#include "fp_strict.h"

#include <R_ext/Error.h>
#include <R_ext/Print.h>
#define R_NO_REMAP_RMATH
#include <Rmath.h>

#include <cstddef>

#include "korvane.h"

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
      return (63.0 * R_pow_di(v, 5) - 70.0 * R_pow_di(v, 3) + 15.0 * v) *
             0.125;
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
              18018.0 * R_pow_di(v, 5) - 4620.0 * R_pow_di(v, 3) +
              315.0 * v) *
             0.0078125;
    default:  // 10; the caller has rejected everything outside 0..10
      return (46189.0 * R_pow_di(v, 10) - 109395.0 * R_pow_di(v, 8) +
              90090.0 * R_pow_di(v, 6) - 30030.0 * R_pow_di(v, 4) +
              (3465.0 * v) * v - 63.0) *
             0.00390625;
  }
}

}  // namespace

extern "C" void Cpolleg2(double *x, int *degrees, int *nobs, int *nvar,
                         double *result) {
  const int n = *nobs;
  const int nv = *nvar;
  for (int i = 0; i < n; i++) {
    result[i] = 1.0;
    for (int j = 0; j < nv; j++) {
      const int g = degrees[j];
      if (g < 0 || g > 10) {
        Rprintf("degree=%d\n", g);
        Rf_error("polleg2: bad argument struc\n");
      }
      // Positions in 64 bits: the same values wherever 32 bits suffice.
      const double p =
          g == 0 ? 1.0 : legendre(g, x[i + static_cast<std::ptrdiff_t>(n) * j]);
      result[i] = p * result[i];
    }
  }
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
