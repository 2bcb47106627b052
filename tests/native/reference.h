// Straightforward reference loops, written from the documented order of
// operations and independent of the library's code: every sum starts at +0.0
// and adds its terms in increasing index order, a divisor divides each
// element, and nothing is contracted into a fused multiply-add.
#ifndef KORVANE_TESTS_REFERENCE_H
#define KORVANE_TESTS_REFERENCE_H

#include "fp_strict.h"

#define R_NO_REMAP_RMATH
#include <Rmath.h>

#include <cstddef>
#include <vector>

namespace ref {

using Vec = std::vector<double>;

inline double At(const Vec& A, int nrow, int i, int j) {
  return A[i + static_cast<std::size_t>(nrow) * j];
}

inline double Multsom(const Vec& a, const Vec& b, double s, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const double d = a[i] - b[i] * s;
    sum += d * d;
  }
  return sum;
}

inline void MultXmoins(int nrow, int ncol, Vec& A, const Vec& v, const Vec& p) {
  for (int i = 0; i < nrow; i++) {
    for (int j = 0; j < ncol; j++) {
      A[i + static_cast<std::size_t>(nrow) * j] -= v[i] * p[j];
    }
  }
}

inline double SquaredNorm(const Vec& out, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; i++) norm += out[i] * out[i];
  return norm;
}

// out = A v
inline double Multmat(const Vec& A, const Vec& v, int nrow, int ncol,
                      Vec& out) {
  for (int i = 0; i < nrow; i++) {
    double sum = 0.0;
    for (int j = 0; j < ncol; j++) sum += At(A, nrow, i, j) * v[j];
    out[i] = sum;
  }
  return SquaredNorm(out, nrow);
}

// out = A (v / s)
inline double Multmat2(const Vec& A, const Vec& v, double s, int nrow, int ncol,
                       Vec& out) {
  for (int i = 0; i < nrow; i++) {
    double sum = 0.0;
    for (int j = 0; j < ncol; j++) sum += (v[j] / s) * At(A, nrow, i, j);
    out[i] = sum;
  }
  return SquaredNorm(out, nrow);
}

// out = A' (v / s)
inline double Multpps(const Vec& A, const Vec& v, double s, int nrow, int ncol,
                      Vec& out) {
  for (int j = 0; j < ncol; j++) {
    double sum = 0.0;
    for (int i = 0; i < nrow; i++) sum += (v[i] / s) * At(A, nrow, i, j);
    out[j] = sum;
  }
  return SquaredNorm(out, ncol);
}

// The weight iteration, stopped after at most max_passes passes; returns
// t't of the last pass and the number of passes run.
struct Nipals {
  double tt = 0.0;
  int passes = 0;
};

inline Nipals Bouclewhile(int n, int m, const Vec& X, const Vec& y, Vec& w,
                          Vec& wold, Vec& c, Vec& u, Vec& t, Vec& dw,
                          double uscale, int max_passes = 3001) {
  Nipals run;
  double s = uscale;
  for (int pass = 1; pass <= max_passes; pass++) {
    run.passes = pass;
    const double ww = Multpps(X, u, s, n, m, w);
    const double r = R_pow(ww, 0.5);
    for (int j = 0; j < m; j++) w[j] = w[j] / r;
    run.tt = Multmat(X, w, n, m, t);
    const double cc = Multpps(y, t, run.tt, n, 1, c);
    s = Multmat2(y, c, cc, n, 1, u);
    double change = 0.0;
    for (int j = 0; j < m; j++) {
      const double d = w[j] - wold[j];
      dw[j] = d;
      wold[j] = w[j];
      change += d * d;
    }
    if (change < 1e-12) break;
  }
  return run;
}

// Everything boucleregpls reads and writes, named after its arguments.
struct Component {
  int nobs = 0, npred = 0;
  Vec X, y, w, wold, c, u, t, p, dw, uscale, rss;
};

inline void Boucleregpls(Component& a) {
  const int n = a.nobs, m = a.npred;
  const double tt =
      Bouclewhile(n, m, a.X, a.y, a.w, a.wold, a.c, a.u, a.t, a.dw, a.uscale[0])
          .tt;
  Multpps(a.X, a.t, tt, n, m, a.p);
  Multpps(a.y, a.t, tt, n, 1, a.c);
  a.rss[0] = Multsom(a.y, a.t, a.c[0], n);
  MultXmoins(n, m, a.X, a.t, a.p);
  MultXmoins(n, 1, a.y, a.t, a.c);
}

inline void CalcHii(int stride, int k, int nobs, const Vec& T, const Vec& M,
                    Vec& h) {
  for (int i = 0; i < nobs; i++) {
    h[i] = 0.0;
    const std::size_t start = static_cast<std::size_t>(i) * stride;
    double total = 0.0;
    for (int j = 0; j < k; j++) {
      double s = 0.0;
      for (int l = 0; l < k; l++) s += T[start + l] * At(M, k, l, j);
      total += s * T[start + j];
      h[i] = total;
    }
  }
}

// The expanded closed forms, left to right, squares as (a*v)*v and higher
// powers from the host's R_pow_di.
inline double Legendre(int g, double v) {
  auto p = [v](int k) { return R_pow_di(v, k); };
  switch (g) {
    case 0:
      return 1.0;
    case 1:
      return v;
    case 2:
      return ((3 * v) * v - 1) * 0.5;
    case 3:
      return (5 * p(3) - 3 * v) * 0.5;
    case 4:
      return (35 * p(4) - (30 * v) * v + 3) * 0.125;
    case 5:
      return (63 * p(5) - 70 * p(3) + 15 * v) * 0.125;
    case 6:
      return (231 * p(6) - 315 * p(4) + (105 * v) * v - 5) * 0.0625;
    case 7:
      return (429 * p(7) - 693 * p(5) + 315 * p(3) - 35 * v) * 0.0625;
    case 8:
      return (6435 * p(8) - 12012 * p(6) + 6930 * p(4) - (1260 * v) * v + 35) *
             0.0078125;
    case 9:
      return (12155 * p(9) - 25740 * p(7) + 18018 * p(5) - 4620 * p(3) +
              315 * v) *
             0.0078125;
    default:
      return (46189 * p(10) - 109395 * p(8) + 90090 * p(6) - 30030 * p(4) +
              (3465 * v) * v - 63) *
             0.00390625;
  }
}

// result[i] = P_g(v) * result[i], variables in increasing order.
inline Vec Polleg(const Vec& x, const std::vector<int>& degrees, int nobs,
                  int nvar) {
  Vec result(nobs);
  for (int i = 0; i < nobs; i++) {
    result[i] = 1.0;
    for (int j = 0; j < nvar; j++) {
      const int g = degrees[j];
      const double factor = g == 0 ? 1.0 : Legendre(g, At(x, nobs, i, j));
      result[i] = factor * result[i];
    }
  }
  return result;
}

// The design matrix: column m is Polleg of row m of structure (nmono rows).
inline Vec Tpolleg(const Vec& x, const std::vector<int>& structure, int nmono,
                   int nobs, int nvar) {
  Vec design;
  design.reserve(static_cast<std::size_t>(nobs) * nmono);
  std::vector<int> degrees(nvar);
  for (int m = 0; m < nmono; m++) {
    for (int j = 0; j < nvar; j++) {
      degrees[j] = structure[m + static_cast<std::size_t>(nmono) * j];
    }
    const Vec column = Polleg(x, degrees, nobs, nvar);
    design.insert(design.end(), column.begin(), column.end());
  }
  return design;
}

}  // namespace ref

#endif  // KORVANE_TESTS_REFERENCE_H
