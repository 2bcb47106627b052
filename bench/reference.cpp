// Literal loops, in the order the kernels are defined by: one output
// element at a time, rows of A walked with stride nrow. The benchmark
// times them and checks the library's kernels against them bit for bit.

#define R_NO_REMAP_RMATH
// clang-format off
#include "../src/fp_strict.h"  // first: no contraction below
// clang-format on

#include <R_ext/Error.h>
#include <Rmath.h>

#include <cstddef>

#include "bench.h"

using std::ptrdiff_t;

// Subtracts the outer product of v and p from A in place. Each element is changed once, so the
// order of the loops has no effect on the bits as long as v and p lie outside A.
void ref_multXmoins(int nrow, int ncol, double *A, const double *v,
                    const double *p) {
  for (int i = 0; i < nrow; i++) {
    for (int j = 0; j < ncol; j++) {
      // nrow is widened before the product: 100000 rows times column 30000 is 3e9, past the range
      // of a 32-bit int.
      A[i + static_cast<ptrdiff_t>(nrow) * j] -= v[i] * p[j];
    }
  }
}

// Each out[i] is the sum over row i from 0.0 in increasing j; the return value is the sum of
// squares of out, not its root. With no columns out is all zeros and the result 0.0.
double ref_multmat(const double *A, const double *v, int nrow, int ncol,
                   double *out) {
  double norm = 0.0;
  for (int i = 0; i < nrow; i++) {
    out[i] = 0.0;
    for (int j = 0; j < ncol; j++) {
      out[i] += A[i + static_cast<ptrdiff_t>(nrow) * j] * v[j];
    }
    norm += out[i] * out[i];
  }
  return norm;
}

double ref_multmat2(const double *A, const double *v, double s, int nrow,
                    int ncol, double *out) {
  double norm = 0.0;
  for (int i = 0; i < nrow; i++) {
    out[i] = 0.0;
    for (int j = 0; j < ncol; j++) {
      // The quotient is rounded before it is multiplied; dividing last could give other bits. With
      // v = (2, 4), s = 2 and a row (3, 5), out[i] is 1 * 3 + 2 * 5 = 13 and adds 169 to norm.
      out[i] += (v[j] / s) * A[i + static_cast<ptrdiff_t>(nrow) * j];
    }
    norm += out[i] * out[i];
  }
  return norm;
}

// The transposed product: v has nrow entries, out has ncol, and each column's sum grows in
// increasing i.
double ref_multpps(const double *A, const double *v, double s, int nrow,
                   int ncol, double *out) {
  double norm = 0.0;
  for (int j = 0; j < ncol; j++) {
    out[j] = 0.0;
    for (int i = 0; i < nrow; i++) {
      out[j] += (v[i] / s) * A[i + static_cast<ptrdiff_t>(nrow) * j];
    }
    norm += out[j] * out[j];
  }
  return norm;
}

void ref_multppsc(const double *A, const double *v, double s, int nrow,
                  int ncol, double *out) {
  for (int j = 0; j < ncol; j++) {
    out[j] = 0.0;
    for (int i = 0; i < nrow; i++) {
      out[j] += (v[i] / s) * A[i + static_cast<ptrdiff_t>(nrow) * j];
    }
  }
}

// A g outside 0..10 falls into the formula for 10, so callers must pass valid degrees. Every
// formula gives 1 at v = 1, a quick check on the coefficients: for g = 4, (35 - 30 + 3) * 0.125 =
// 1.
static double ref_legendre(int g, double v) {
  switch (g) {
    case 0:
      return 1.0;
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
    default:
      return (46189.0 * R_pow_di(v, 10) - 109395.0 * R_pow_di(v, 8) +
              90090.0 * R_pow_di(v, 6) - 30030.0 * R_pow_di(v, 4) +
              (3465.0 * v) * v - 63.0) *
             0.00390625;
  }
}

// Valid degrees only (the error path is exercised by the R tests).
void ref_TCpolleg2(const double *x, const int *structure, int nmono, int nobs,
                   int nvar, double *design) {
  for (int m = 0; m < nmono; m++) {
    double *result = design + static_cast<ptrdiff_t>(nobs) * m;
    for (int i = 0; i < nobs; i++) {
      // A row of structure that is all zeros leaves a column of ones.
      result[i] = 1.0;
      for (int j = 0; j < nvar; j++) {
        const int g = structure[m + static_cast<ptrdiff_t>(nmono) * j];
        const double p =
            ref_legendre(g, x[i + static_cast<ptrdiff_t>(nobs) * j]);
        // The running product is built in increasing variable order: degrees (2, 0, 1) at (0.5, 9,
        // 4) give -0.125, -0.125, then -0.5.
        result[i] = p * result[i];
      }
    }
  }
}
