// clang-format off
#include "fp_strict.h"  // first: no contraction below
// clang-format on

#include <R_ext/Utils.h>

#define R_NO_REMAP_RMATH
#include <Rmath.h>

#include <cstddef>

#include "korvane.h"
#include "pls.h"
#include "simd.h"

using std::ptrdiff_t;
namespace simd = korvane::simd;

extern "C" double multsom(const double *a, const double *b, double s, int n) {
  // A chain of dependent additions: nothing to gain by reordering memory.
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const double d = a[i] - b[i] * s;
    sum += d * d;
  }
  return sum;
}

namespace {

// Rows of `out` kept in cache while the columns of A stream past them.
constexpr ptrdiff_t kRowBlock = 4096;
// Quotients v[j] / s computed once per j and kept on the stack.
constexpr int kQuotChunk = 512;
// Rows of the quotient v[i] / s computed once and reused by every column.
constexpr int kRowChunk = 4096;

// out[i] = sum over j of f_j * A[i + n * j], with f_j = v[j] (kQuot false,
// product A * v[j]) or f_j = v[j] / s (kQuot true, product (v[j] / s) * A).
// Each out[i] starts at +0.0 and adds its products in increasing j, as a
// row-by-row loop would; only the traversal differs: the columns are swept
// four at a time over a block of rows, so A is read contiguously.
// Returns sum of out[i]^2 in increasing i.
template <bool kQuot>
KORVANE_INLINE double sweep_columns(const double *A, const double *v, double s,
                                    int nrow, int ncol, double *out) {
  if (nrow <= 0) return 0.0;
  const ptrdiff_t n = nrow;
  for (ptrdiff_t i = 0; i < n; i++) out[i] = 0.0;
  double quot[kQuotChunk];
  for (int jc = 0; jc < ncol; jc += kQuotChunk) {
    const int nc = ncol - jc < kQuotChunk ? ncol - jc : kQuotChunk;
    const double *f = v + jc;
    if (kQuot) {
      for (int k = 0; k < nc; k++) quot[k] = v[jc + k] / s;
      f = quot;
    }
    for (ptrdiff_t i0 = 0; i0 < n; i0 += kRowBlock) {
      const ptrdiff_t i1 = n - i0 < kRowBlock ? n : i0 + kRowBlock;
      int k = 0;
      for (; k + 4 <= nc; k += 4) {
        const double *a0 = A + n * (jc + k);
        const double *a1 = a0 + n;
        const double *a2 = a1 + n;
        const double *a3 = a2 + n;
        ptrdiff_t i = i0;
#ifdef KORVANE_HAVE_VECTORS
        simd::vec f0, f1, f2, f3;
        simd::splat(f0, f[k]);
        simd::splat(f1, f[k + 1]);
        simd::splat(f2, f[k + 2]);
        simd::splat(f3, f[k + 3]);
        for (; i + simd::kWidth <= i1; i += simd::kWidth) {
          simd::vec o, a;
          simd::load(o, out + i);
          simd::load(a, a0 + i);
          o = o + (kQuot ? f0 * a : a * f0);
          simd::load(a, a1 + i);
          o = o + (kQuot ? f1 * a : a * f1);
          simd::load(a, a2 + i);
          o = o + (kQuot ? f2 * a : a * f2);
          simd::load(a, a3 + i);
          o = o + (kQuot ? f3 * a : a * f3);
          simd::store(out + i, o);
        }
#endif
        for (; i < i1; i++) {
          double o = out[i];
          o = o + (kQuot ? f[k] * a0[i] : a0[i] * f[k]);
          o = o + (kQuot ? f[k + 1] * a1[i] : a1[i] * f[k + 1]);
          o = o + (kQuot ? f[k + 2] * a2[i] : a2[i] * f[k + 2]);
          o = o + (kQuot ? f[k + 3] * a3[i] : a3[i] * f[k + 3]);
          out[i] = o;
        }
      }
      for (; k < nc; k++) {
        const double *a0 = A + n * (jc + k);
        ptrdiff_t i = i0;
#ifdef KORVANE_HAVE_VECTORS
        simd::vec f0;
        simd::splat(f0, f[k]);
        for (; i + simd::kWidth <= i1; i += simd::kWidth) {
          simd::vec o, a;
          simd::load(o, out + i);
          simd::load(a, a0 + i);
          simd::store(out + i, o + (kQuot ? f0 * a : a * f0));
        }
#endif
        for (; i < i1; i++) {
          out[i] = out[i] + (kQuot ? f[k] * a0[i] : a0[i] * f[k]);
        }
      }
    }
  }
  double norm = 0.0;
  for (ptrdiff_t i = 0; i < n; i++) norm += out[i] * out[i];
  return norm;
}

#ifdef KORVANE_HAVE_VECTORS
// Adds rows k .. k+3 of four columns (c, c + n, c + 2n, c + 3n) to acc, one
// column per lane: the products are formed in row lanes, moved to column
// lanes, then added one row at a time, so each column's sum still grows
// in increasing row order.
KORVANE_INLINE void add_four_rows(simd::vec &acc, const double *c, ptrdiff_t n,
                                  const simd::vec &q) {
  simd::vec c0, c1, c2, c3;
  simd::load(c0, c);
  simd::load(c1, c + n);
  simd::load(c2, c + 2 * n);
  simd::load(c3, c + 3 * n);
  const simd::vec p0 = q * c0;
  const simd::vec p1 = q * c1;
  const simd::vec p2 = q * c2;
  const simd::vec p3 = q * c3;
  simd::vec r0, r1, r2, r3;
  simd::transpose(r0, r1, r2, r3, p0, p1, p2, p3);
  acc = acc + r0;
  acc = acc + r1;
  acc = acc + r2;
  acc = acc + r3;
}

// The same for one row k of the four columns.
KORVANE_INLINE void add_one_row(simd::vec &acc, const double *c, ptrdiff_t n,
                                double q) {
  const simd::vec p = {q * c[0], q * c[n], q * c[2 * n], q * c[3 * n]};
  acc = acc + p;
}

// Sixteen (kGroups 4) or four (kGroups 1) column sums over the rows of one
// chunk: a holds row 0 of the chunk in the first column, q the chunk's
// quotients, out the running sums. Four independent accumulators keep the
// adder busy while each one waits on its own previous sum.
template <int kGroups>
KORVANE_INLINE void dot_columns(const double *a, ptrdiff_t n, const double *q,
                                int rows, double *out) {
  simd::vec acc0, acc1, acc2, acc3;
  simd::load(acc0, out);
  if (kGroups == 4) {
    simd::load(acc1, out + 4);
    simd::load(acc2, out + 8);
    simd::load(acc3, out + 12);
  }
  // Only sixteen-column groups have columns past the first four.
  const double *a1 = kGroups == 4 ? a + 4 * n : a;
  const double *a2 = kGroups == 4 ? a + 8 * n : a;
  const double *a3 = kGroups == 4 ? a + 12 * n : a;
  int k = 0;
  for (; k + 4 <= rows; k += 4) {
    simd::vec qv;
    simd::load(qv, q + k);
    add_four_rows(acc0, a + k, n, qv);
    if (kGroups == 4) {
      add_four_rows(acc1, a1 + k, n, qv);
      add_four_rows(acc2, a2 + k, n, qv);
      add_four_rows(acc3, a3 + k, n, qv);
    }
  }
  for (; k < rows; k++) {
    add_one_row(acc0, a + k, n, q[k]);
    if (kGroups == 4) {
      add_one_row(acc1, a1 + k, n, q[k]);
      add_one_row(acc2, a2 + k, n, q[k]);
      add_one_row(acc3, a3 + k, n, q[k]);
    }
  }
  simd::store(out, acc0);
  if (kGroups == 4) {
    simd::store(out + 4, acc1);
    simd::store(out + 8, acc2);
    simd::store(out + 12, acc3);
  }
}
#endif

// out[j] = sum over i of (v[i] / s) * A[i + n * j], each from +0.0 in
// increasing i. The rows are taken in chunks whose quotients are computed
// once; within a chunk many columns advance side by side, each sum in its
// own register lane, and the sums wait in out between chunks (the stored
// value is the running sum, so the bits are those of the column-by-column
// loop). Returns sum of out[j]^2 in increasing j.
KORVANE_INLINE double dot_all_columns(const double *A, const double *v,
                                      double s, int nrow, int ncol,
                                      double *out) {
  if (ncol <= 0) return 0.0;
  const ptrdiff_t n = nrow > 0 ? nrow : 0;
  for (int j = 0; j < ncol; j++) out[j] = 0.0;
  double quot[kRowChunk];
  for (ptrdiff_t i0 = 0; i0 < n; i0 += kRowChunk) {
    const int rows = n - i0 < kRowChunk ? static_cast<int>(n - i0) : kRowChunk;
    int k = 0;
#ifdef KORVANE_HAVE_VECTORS
    simd::vec sv;
    simd::splat(sv, s);
    for (; k + simd::kWidth <= rows; k += simd::kWidth) {
      simd::vec x;
      simd::load(x, v + i0 + k);
      simd::store(quot + k, x / sv);
    }
#endif
    for (; k < rows; k++) quot[k] = v[i0 + k] / s;
    const double *a = A + i0;
    int j = 0;
#ifdef KORVANE_HAVE_VECTORS
    for (; j + 16 <= ncol; j += 16) {
      dot_columns<4>(a + n * j, n, quot, rows, out + j);
    }
    for (; j + 4 <= ncol; j += 4) {
      dot_columns<1>(a + n * j, n, quot, rows, out + j);
    }
#endif
    for (; j < ncol; j++) {
      const double *c = a + n * j;
      double o = out[j];
      for (int r = 0; r < rows; r++) o = o + quot[r] * c[r];
      out[j] = o;
    }
  }
  double norm = 0.0;
  for (int j = 0; j < ncol; j++) norm += out[j] * out[j];
  return norm;
}

// Each element is updated exactly once, so walking the columns instead of
// the rows changes no bit (p is assumed not to lie inside A).
KORVANE_CLONES
void deflate_columns(int nrow, int ncol, double *A, const double *v,
                     const double *p) {
  if (nrow <= 0) return;
  const ptrdiff_t n = nrow;
  int j = 0;
  for (; j + 4 <= ncol; j += 4) {
    double *a0 = A + n * j;
    double *a1 = a0 + n;
    double *a2 = a1 + n;
    double *a3 = a2 + n;
    ptrdiff_t i = 0;
#ifdef KORVANE_HAVE_VECTORS
    simd::vec p0, p1, p2, p3;
    simd::splat(p0, p[j]);
    simd::splat(p1, p[j + 1]);
    simd::splat(p2, p[j + 2]);
    simd::splat(p3, p[j + 3]);
    for (; i + simd::kWidth <= n; i += simd::kWidth) {
      simd::vec vi, a;
      simd::load(vi, v + i);
      simd::load(a, a0 + i);
      simd::store(a0 + i, a - vi * p0);
      simd::load(a, a1 + i);
      simd::store(a1 + i, a - vi * p1);
      simd::load(a, a2 + i);
      simd::store(a2 + i, a - vi * p2);
      simd::load(a, a3 + i);
      simd::store(a3 + i, a - vi * p3);
    }
#endif
    for (; i < n; i++) {
      a0[i] -= v[i] * p[j];
      a1[i] -= v[i] * p[j + 1];
      a2[i] -= v[i] * p[j + 2];
      a3[i] -= v[i] * p[j + 3];
    }
  }
  for (; j < ncol; j++) {
    double *a0 = A + n * j;
    ptrdiff_t i = 0;
#ifdef KORVANE_HAVE_VECTORS
    simd::vec p0;
    simd::splat(p0, p[j]);
    for (; i + simd::kWidth <= n; i += simd::kWidth) {
      simd::vec vi, a;
      simd::load(vi, v + i);
      simd::load(a, a0 + i);
      simd::store(a0 + i, a - vi * p0);
    }
#endif
    for (; i < n; i++) a0[i] -= v[i] * p[j];
  }
}

// One clone per instruction set for each kernel; the exported kernels
// stay plain functions (the resolvers are internal).
KORVANE_CLONES
double mat_vec(const double *A, const double *v, int nrow, int ncol,
               double *out) {
  return sweep_columns<false>(A, v, 0.0, nrow, ncol, out);
}

KORVANE_CLONES
double mat_quot_vec(const double *A, const double *v, double s, int nrow,
                    int ncol, double *out) {
  return sweep_columns<true>(A, v, s, nrow, ncol, out);
}

KORVANE_CLONES
double tmat_quot_vec(const double *A, const double *v, double s, int nrow,
                     int ncol, double *out) {
  return dot_all_columns(A, v, s, nrow, ncol, out);
}

}  // namespace

extern "C" void multXmoins(int nrow, int ncol, double *A, const double *v,
                           const double *p) {
  deflate_columns(nrow, ncol, A, v, p);
}

extern "C" double multmat(const double *A, const double *v, int nrow, int ncol,
                          double *out) {
  return mat_vec(A, v, nrow, ncol, out);
}

extern "C" double multmat2(const double *A, const double *v, double s, int nrow,
                           int ncol, double *out) {
  return mat_quot_vec(A, v, s, nrow, ncol, out);
}

extern "C" double multpps(const double *A, const double *v, double s, int nrow,
                          int ncol, double *out) {
  return tmat_quot_vec(A, v, s, nrow, ncol, out);
}

extern "C" void multppsc(const double *A, const double *v, double s, int nrow,
                         int ncol, double *out) {
  tmat_quot_vec(A, v, s, nrow, ncol, out);
}

extern "C" double bouclewhile(int nobs, int npred, double *X, double *y,
                              double *w, double *wold, double *c, double *u,
                              double *t, double *dw, double *uscale) {
  const double tol = 1e-12;
  const int max_pass = 3001;
  double s = *uscale;
  for (int pass = 1;; pass++) {
    const double ww = multpps(X, u, s, nobs, npred, w);
    const double r = R_pow(ww, 0.5);
    for (int j = 0; j < npred; j++) w[j] /= r;
    const double tt = multmat(X, w, nobs, npred, t);
    const double cc = multpps(y, t, tt, nobs, 1, c);
    s = multmat2(y, c, cc, nobs, 1, u);
    double change = 0.0;
    for (int j = 0; j < npred; j++) {
      const double d = w[j] - wold[j];
      dw[j] = d;
      wold[j] = w[j];
      change += d * d;
    }
    // A NaN change never compares below the tolerance: it runs to the cap.
    if (change < tol || pass >= max_pass) return tt;
    R_CheckUserInterrupt();
  }
}

extern "C" void boucleregpls(int *nobs, int *npred, double *X, double *y,
                             double *w, double *wold, double *c, double *u,
                             double *t, double *p, double *dw, double *uscale,
                             double *rss) {
  const double tt =
      bouclewhile(*nobs, *npred, X, y, w, wold, c, u, t, dw, uscale);
  multppsc(X, t, tt, *nobs, *npred, p);  // loadings before deflation
  multppsc(y, t, tt, *nobs, 1, c);
  *rss = multsom(y, t, c[0], *nobs);
  multXmoins(*nobs, *npred, X, t, p);
  multXmoins(*nobs, 1, y, t, c);
}

extern "C" void calcHii(int *stride, int *ncomp, int *nobs, double *T,
                        double *M, double *h) {
  const int k = *ncomp;
  for (int i = 0; i < *nobs; i++) {
    h[i] = 0.0;
    if (k <= 0) continue;
    const double *ti = T + static_cast<ptrdiff_t>(i) * *stride;
    double total = 0.0;
    for (int j = 0; j < k; j++) {
      double s = 0.0;
      for (int l = 0; l < k; l++) {
        s += ti[l] * M[l + static_cast<ptrdiff_t>(k) * j];
      }
      total += s * ti[j];
      h[i] = total;
    }
  }
}
