// Bandwidth baselines for bench/kernels.cpp, and the terms of a total
// degree that it and tools/check-bits-native.cpp build design matrices of.
#ifndef KORVANE_BENCH_H
#define KORVANE_BENCH_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

// One read of n doubles (the sum keeps the loads alive), an in-place
// read-modify-write, and a write of n doubles.
double read_all(const double *a, std::ptrdiff_t n);
void rmw_all(double *a, std::ptrdiff_t n, double z);
void write_all(double *a, std::ptrdiff_t n, double z);

// Every multi-index of nvar degrees with total at most degree (and each
// entry at most 10), in no particular order.
inline std::vector<int> total_degree_terms(int nvar, int degree, int *nmono) {
  std::vector<std::vector<int>> rows;
  std::vector<int> cur(nvar, 0);
  std::function<void(int, int)> rec = [&](int j, int left) {
    if (j == nvar) {
      rows.push_back(cur);
      return;
    }
    for (int g = 0; g <= std::min(left, 10); g++) {
      cur[j] = g;
      rec(j + 1, left - g);
    }
    cur[j] = 0;
  };
  rec(0, degree);
  *nmono = static_cast<int>(rows.size());
  std::vector<int> s(static_cast<size_t>(*nmono) * nvar);
  for (int m = 0; m < *nmono; m++) {
    for (int j = 0; j < nvar; j++)
      s[m + static_cast<size_t>(*nmono) * j] = rows[m][j];
  }
  return s;
}

#endif  // KORVANE_BENCH_H
