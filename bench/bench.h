// Literal reference loops and bandwidth baselines for bench/kernels.cpp.
#ifndef KORVANE_BENCH_H
#define KORVANE_BENCH_H

#include <cstddef>

void ref_multXmoins(int nrow, int ncol, double *A, const double *v,
                    const double *p);
double ref_multmat(const double *A, const double *v, int nrow, int ncol,
                   double *out);
double ref_multmat2(const double *A, const double *v, double s, int nrow,
                    int ncol, double *out);
double ref_multpps(const double *A, const double *v, double s, int nrow,
                   int ncol, double *out);
void ref_multppsc(const double *A, const double *v, double s, int nrow,
                  int ncol, double *out);
void ref_TCpolleg2(const double *x, const int *structure, int nmono, int nobs,
                   int nvar, double *design);

// One read of n doubles (the sum keeps the loads alive), an in-place
// read-modify-write, and a write of n doubles.
double read_all(const double *a, std::ptrdiff_t n);
void rmw_all(double *a, std::ptrdiff_t n, double z);
void write_all(double *a, std::ptrdiff_t n, double z);

#endif  // KORVANE_BENCH_H
