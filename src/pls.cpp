#include "fp_strict.h"

#include <R_ext/Utils.h>
#define R_NO_REMAP_RMATH
#include <Rmath.h>

#include <cstddef>

#include "korvane.h"
#include "pls.h"

using std::ptrdiff_t;

extern "C" double multsom(const double *a, const double *b, double s, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const double d = a[i] - b[i] * s;
    sum += d * d;
  }
  return sum;
}

extern "C" void multXmoins(int nrow, int ncol, double *A, const double *v,
                           const double *p) {
  for (int i = 0; i < nrow; i++) {
    for (int j = 0; j < ncol; j++) {
      A[i + static_cast<ptrdiff_t>(nrow) * j] -= v[i] * p[j];
    }
  }
}

extern "C" double multmat(const double *A, const double *v, int nrow,
                          int ncol, double *out) {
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

extern "C" double multmat2(const double *A, const double *v, double s,
                           int nrow, int ncol, double *out) {
  double norm = 0.0;
  for (int i = 0; i < nrow; i++) {
    out[i] = 0.0;
    for (int j = 0; j < ncol; j++) {
      out[i] += (v[j] / s) * A[i + static_cast<ptrdiff_t>(nrow) * j];
    }
    norm += out[i] * out[i];
  }
  return norm;
}

extern "C" double multpps(const double *A, const double *v, double s,
                          int nrow, int ncol, double *out) {
  double norm = 0.0;
  for (int j = 0; j < ncol; j++) {
    const double *col = A + static_cast<ptrdiff_t>(nrow) * j;
    out[j] = 0.0;
    for (int i = 0; i < nrow; i++) {
      out[j] += (v[i] / s) * col[i];
    }
    norm += out[j] * out[j];
  }
  return norm;
}

extern "C" void multppsc(const double *A, const double *v, double s, int nrow,
                         int ncol, double *out) {
  multpps(A, v, s, nrow, ncol, out);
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
