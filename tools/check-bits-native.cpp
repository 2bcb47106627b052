// The library's fast kernels and design matrix against the literal loops of
// the native tests' reference, bit for bit, on random data with every kind
// of special value and sizes around every block boundary. check-bits.sh
// links it with the library's objects of each build (this file itself is
// built with R's flags); one line per routine: compared, differ, nan_bits.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../bench/bench.h"
#include "../src/korvane.h"
#include "../src/pls.h"
#include "../tests/native/reference.h"

namespace {

using std::ptrdiff_t;

// --- bit comparison -------------------------------------------------------

struct Tally {
  long compared = 0;
  long differ = 0;    // different bits, at least one side not NaN
  long nan_bits = 0;  // both NaN, different payload or sign
};

void compare(Tally &t, const double *a, const double *b, ptrdiff_t n) {
  for (ptrdiff_t i = 0; i < n; i++) {
    t.compared++;
    if (std::memcmp(a + i, b + i, sizeof(double)) == 0) continue;
    if (std::isnan(a[i]) && std::isnan(b[i])) {
      t.nan_bits++;
    } else {
      t.differ++;
    }
  }
}

double signalling_nan() { return std::numeric_limits<double>::signaling_NaN(); }

// Mostly ordinary values, with every kind of special value sprinkled in.
double draw(std::mt19937_64 &rng, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  std::uniform_int_distribution<int> pick(0, 199);
  switch (pick(rng)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return -std::numeric_limits<double>::quiet_NaN();
    case 2:
      return signalling_nan();
    case 3:
      return std::numeric_limits<double>::infinity();
    case 4:
      return -std::numeric_limits<double>::infinity();
    case 5:
      return -0.0;
    case 6:
      return 0.0;
    case 7:
      return 4.9e-324 * (1 + pick(rng));
    case 8:
      return 1e300 * u(rng);
    case 9:
      return 1e-300 * u(rng);
    case 10:
      return 1e80 * u(rng);
    case 11:
      return 1.0;
    case 12:
      return -1.0;
    default:
      return u(rng);
  }
}

std::vector<double> draws(std::mt19937_64 &rng, ptrdiff_t n, double scale,
                          bool specials) {
  std::vector<double> x(n);
  std::uniform_real_distribution<double> u(-scale, scale);
  for (auto &e : x) e = specials ? draw(rng, scale) : u(rng);
  return x;
}

int report(const char *what, const Tally &t) {
  std::printf("check\t%s\t%ld\t%ld\t%ld\n", what, t.compared, t.differ,
              t.nan_bits);
  return t.differ == 0 ? 0 : 1;
}

int check_kernels() {
  std::mt19937_64 rng(20261221);
  const int rows[] = {0,  1,  2,  3,   4,    5,    7,    8,   15,
                      16, 17, 33, 100, 4095, 4096, 4097, 8195};
  const int cols[] = {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 19, 33, 511, 513};
  const double divisors[] = {1.7,
                             -0.3,
                             0.0,
                             -0.0,
                             4.9e-324,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  Tally t_xm, t_mm, t_mm2, t_pps, t_ppsc, t_ret;
  int round = 0;
  for (int nrow : rows) {
    for (int ncol : cols) {
      if (static_cast<long>(nrow) * ncol > 600000) continue;
      for (int specials = 0; specials < 2; specials++) {
        round++;
        const ptrdiff_t size = static_cast<ptrdiff_t>(nrow) * ncol;
        std::vector<double> A = draws(rng, size + 1, 2.0, specials);
        std::vector<double> vr = draws(rng, nrow + 1, 2.0, specials);
        std::vector<double> vc = draws(rng, ncol + 1, 2.0, specials);
        const double s = divisors[round % 7];
        // multXmoins on copies of A.
        std::vector<double> a1 = A, a2 = A;
        multXmoins(nrow, ncol, a1.data(), vr.data(), vc.data());
        ref::MultXmoins(nrow, ncol, a2, vr, vc);
        compare(t_xm, a1.data(), a2.data(), size + 1);
        // Outputs start from garbage so that unwritten elements show up.
        std::vector<double> o1(nrow + ncol + 1), o2(o1.size());
        auto both = [&](Tally &t, auto fast, auto literal) {
          std::fill(o1.begin(), o1.end(), 7.0);
          std::fill(o2.begin(), o2.end(), 7.0);
          double r1 = fast(), r2 = literal();
          compare(t, o1.data(), o2.data(), o1.size());
          compare(t_ret, &r1, &r2, 1);
        };
        both(
            t_mm,
            [&] { return multmat(A.data(), vc.data(), nrow, ncol, o1.data()); },
            [&] { return ref::Multmat(A, vc, nrow, ncol, o2); });
        both(
            t_mm2,
            [&] {
              return multmat2(A.data(), vc.data(), s, nrow, ncol, o1.data());
            },
            [&] { return ref::Multmat2(A, vc, s, nrow, ncol, o2); });
        both(
            t_pps,
            [&] {
              return multpps(A.data(), vr.data(), s, nrow, ncol, o1.data());
            },
            [&] { return ref::Multpps(A, vr, s, nrow, ncol, o2); });
        std::fill(o1.begin(), o1.end(), 7.0);
        std::fill(o2.begin(), o2.end(), 7.0);
        multppsc(A.data(), vr.data(), s, nrow, ncol, o1.data());
        ref::Multpps(A, vr, s, nrow, ncol, o2);  // the norm unused
        compare(t_ppsc, o1.data(), o2.data(), o1.size());
      }
    }
  }
  int bad = 0;
  bad += report("multXmoins", t_xm);
  bad += report("multmat", t_mm);
  bad += report("multmat2", t_mm2);
  bad += report("multpps", t_pps);
  bad += report("multppsc", t_ppsc);
  bad += report("norms", t_ret);
  return bad;
}

// TCpolleg2 on x and the structure s against the reference design (copies:
// the routine takes non-const pointers).
void compare_design(Tally &t, std::vector<double> x, std::vector<int> s,
                    int nmono, int nobs, int nvar) {
  std::vector<int> work(nvar);
  const size_t size = static_cast<size_t>(nobs) * nmono;
  std::vector<double> d1(size, 7.0);
  int nm = nmono, no = nobs, nv = nvar;
  TCpolleg2(x.data(), s.data(), &nm, &no, &nv, work.data(), d1.data());
  const std::vector<double> d2 = ref::Tpolleg(x, s, nmono, nobs, nvar);
  compare(t, d1.data(), d2.data(), size);
}

int check_design() {
  std::mt19937_64 rng(42);
  Tally t;
  const int nobs_list[] = {1, 2, 3, 4, 5, 9, 1023, 1024, 1025, 2053};
  const int nvar_list[] = {1, 2, 3, 5};
  for (int nobs : nobs_list) {
    for (int nvar : nvar_list) {
      for (int specials = 0; specials < 2; specials++) {
        const int degree = nvar <= 2 ? 10 : (nvar == 3 ? 6 : 4);
        int nmono = 0;
        std::vector<int> s = total_degree_terms(nvar, degree, &nmono);
        const std::vector<double> x =
            draws(rng, static_cast<ptrdiff_t>(nobs) * nvar, 1.3, specials);
        compare_design(t, x, s, nmono, nobs, nvar);
      }
    }
  }
  // Many variables of nonzero degree: more factors than one sweep takes.
  for (int nvar : {17, 40}) {
    const int nobs = 1037, nmono = 23;
    std::vector<int> s(static_cast<size_t>(nmono) * nvar);
    std::uniform_int_distribution<int> deg(0, 4);
    for (auto &e : s) e = deg(rng);
    for (int j = 0; j < nvar; j++) s[static_cast<size_t>(nmono) * j] = 1;
    const std::vector<double> x =
        draws(rng, static_cast<ptrdiff_t>(nobs) * nvar, 1.1, true);
    compare_design(t, x, s, nmono, nobs, nvar);
  }
  return report("TCpolleg2", t);
}

}  // namespace

int main() {
  const int bad = check_kernels() + check_design();
  return bad == 0 ? 0 : 1;
}
