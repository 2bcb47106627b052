// Dense kernels and the NIPALS weight iteration behind boucleregpls.
// Exported under their plain names, not registered with the host.
// Matrices are column-major: element (i, j) of A is A[i + nrow * j].
// Every sum starts at +0.0 and adds its terms in increasing index order;
// a divisor s divides each vector element before the product, 1/s is
// never formed. `out` must not overlap A or v.
#ifndef KORVANE_PLS_H
#define KORVANE_PLS_H

extern "C" {

// sum_i (a[i] - b[i] * s)^2
double multsom(const double *a, const double *b, double s, int n);

// A[i + nrow * j] -= v[i] * p[j]
void multXmoins(int nrow, int ncol, double *A, const double *v,
                const double *p);

// out = A v; returns out'out
double multmat(const double *A, const double *v, int nrow, int ncol,
               double *out);

// out = A (v / s); returns out'out
double multmat2(const double *A, const double *v, double s, int nrow, int ncol,
                double *out);

// out = A' (v / s); returns out'out
double multpps(const double *A, const double *v, double s, int nrow, int ncol,
               double *out);

// out = A' (v / s)
void multppsc(const double *A, const double *v, double s, int nrow, int ncol,
              double *out);

// NIPALS inner loop for one component; returns t't of the last pass.
double bouclewhile(int nobs, int npred, double *X, double *y, double *w,
                   double *wold, double *c, double *u, double *t, double *dw,
                   double *uscale);

}  // extern "C"

#endif  // KORVANE_PLS_H
