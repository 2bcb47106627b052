// Native benchmark and bit check of the PLS kernels and the design matrix.
//   kernels check            fast kernels against the literal loops, bits
//   kernels time [smoke]     medians, one TSV line per measurement
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/korvane.h"
#include "../src/pls.h"
#include "bench.h"

namespace {

using Clock = std::chrono::steady_clock;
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
        ref_multXmoins(nrow, ncol, a2.data(), vr.data(), vc.data());
        compare(t_xm, a1.data(), a2.data(), size + 1);
        // Outputs start from garbage so that unwritten elements show up.
        std::vector<double> o1(nrow + ncol + 1, 7.0), o2 = o1;
        double r1 = multmat(A.data(), vc.data(), nrow, ncol, o1.data());
        double r2 = ref_multmat(A.data(), vc.data(), nrow, ncol, o2.data());
        compare(t_mm, o1.data(), o2.data(), o1.size());
        compare(t_ret, &r1, &r2, 1);
        std::fill(o1.begin(), o1.end(), 7.0);
        std::fill(o2.begin(), o2.end(), 7.0);
        r1 = multmat2(A.data(), vc.data(), s, nrow, ncol, o1.data());
        r2 = ref_multmat2(A.data(), vc.data(), s, nrow, ncol, o2.data());
        compare(t_mm2, o1.data(), o2.data(), o1.size());
        compare(t_ret, &r1, &r2, 1);
        std::fill(o1.begin(), o1.end(), 7.0);
        std::fill(o2.begin(), o2.end(), 7.0);
        r1 = multpps(A.data(), vr.data(), s, nrow, ncol, o1.data());
        r2 = ref_multpps(A.data(), vr.data(), s, nrow, ncol, o2.data());
        compare(t_pps, o1.data(), o2.data(), o1.size());
        compare(t_ret, &r1, &r2, 1);
        std::fill(o1.begin(), o1.end(), 7.0);
        std::fill(o2.begin(), o2.end(), 7.0);
        multppsc(A.data(), vr.data(), s, nrow, ncol, o1.data());
        ref_multppsc(A.data(), vr.data(), s, nrow, ncol, o2.data());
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

// Every multi-index of nvar degrees with total at most degree (and each
// entry at most 10), in no particular order.
std::vector<int> total_degree_terms(int nvar, int degree, int *nmono) {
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
        std::vector<double> x =
            draws(rng, static_cast<ptrdiff_t>(nobs) * nvar, 1.3, specials);
        std::vector<int> work(nvar);
        const size_t size = static_cast<size_t>(nobs) * nmono;
        std::vector<double> d1(size, 7.0), d2(size, 7.0);
        int nm = nmono, no = nobs, nv = nvar;
        TCpolleg2(x.data(), s.data(), &nm, &no, &nv, work.data(), d1.data());
        ref_TCpolleg2(x.data(), s.data(), nmono, nobs, nvar, d2.data());
        compare(t, d1.data(), d2.data(), size);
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
    std::vector<double> x =
        draws(rng, static_cast<ptrdiff_t>(nobs) * nvar, 1.1, true);
    std::vector<int> work(nvar);
    const size_t size = static_cast<size_t>(nobs) * nmono;
    std::vector<double> d1(size, 7.0), d2(size, 7.0);
    int nm = nmono, no = nobs, nv = nvar;
    TCpolleg2(x.data(), s.data(), &nm, &no, &nv, work.data(), d1.data());
    ref_TCpolleg2(x.data(), s.data(), nmono, nobs, nvar, d2.data());
    compare(t, d1.data(), d2.data(), size);
  }
  return report("TCpolleg2", t);
}

// --- timing ---------------------------------------------------------------

// Items timed round-robin, so that the load other programs put on the
// machine falls on all of them alike; the median over rounds of the time
// per call. Each call is repeated to last about min_ns; an item joins the
// first `rounds` rounds only (the slow literal loops join fewer).
struct Item {
  std::string what, variant;
  std::function<void()> f;
  int rounds;
  int reps = 1;
  std::vector<double> ns;
};

double seconds_of(const std::function<void()> &f, int reps) {
  auto a = Clock::now();
  for (int r = 0; r < reps; r++) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - a).count() /
         reps;
}

void run_items(std::vector<Item> &items, double min_ns) {
  int most = 0;
  for (auto &it : items) {
    it.f();  // warm up: page faults, caches, dispatch
    const double once = seconds_of(it.f, 1);
    it.reps = once >= min_ns ? 1 : static_cast<int>(min_ns / once) + 1;
    most = std::max(most, it.rounds);
  }
  for (int r = 0; r < most; r++) {
    for (auto &it : items) {
      if (r < it.rounds) it.ns.push_back(seconds_of(it.f, it.reps));
    }
  }
  for (auto &it : items) std::sort(it.ns.begin(), it.ns.end());
}

volatile double sink;
bool skip_literal = false;

void line(const char *what, int nrow, int ncol, const char *variant,
          double ns) {
  std::printf("time\t%s\t%dx%d\t%s\t%.1f\n", what, nrow, ncol, variant, ns);
  std::fflush(stdout);
}

void time_kernels(bool smoke) {
  struct Shape {
    int nrow, ncol;
  };
  const std::vector<Shape> shapes =
      smoke ? std::vector<Shape>{{300, 40}, {2000, 300}}
            : std::vector<Shape>{
                  {1000, 100}, {10000, 500}, {100000, 200}, {2000, 20000}};
  std::mt19937_64 rng(7);
  for (const Shape &sh : shapes) {
    const int n = sh.nrow, m = sh.ncol;
    const ptrdiff_t size = static_cast<ptrdiff_t>(n) * m;
    std::vector<double> A = draws(rng, size, 1.0, false);
    std::vector<double> vr = draws(rng, n, 1.0, false);
    std::vector<double> vc = draws(rng, m, 1.0, false);
    std::vector<double> out(std::max(n, m));
    // Big matrices: few samples; the literal loops are slow there.
    const bool big = size * 8 > (64 << 20);
    const int fast_samples = smoke ? 5 : (big ? 15 : 31);
    const int ref_samples = smoke ? 3 : (big ? 3 : 11);
    const double min_ns = smoke ? 2e5 : 2e6;
    std::vector<Item> items;
    auto run = [&](const char *what, const char *variant, int samples,
                   const std::function<void()> &f) {
      if (skip_literal && std::strcmp(variant, "literal") == 0) return;
      items.push_back(Item{what, variant, f, samples, 1, {}});
    };
    run("read", "baseline", fast_samples,
        [&] { sink = read_all(A.data(), size); });
    run("rmw", "baseline", fast_samples, [&] { rmw_all(A.data(), size, 0.0); });
    const double s = 1.25;
    run("multmat", "fast", fast_samples,
        [&] { sink = multmat(A.data(), vc.data(), n, m, out.data()); });
    run("multmat", "literal", ref_samples,
        [&] { sink = ref_multmat(A.data(), vc.data(), n, m, out.data()); });
    run("multmat2", "fast", fast_samples,
        [&] { sink = multmat2(A.data(), vc.data(), s, n, m, out.data()); });
    run("multmat2", "literal", ref_samples,
        [&] { sink = ref_multmat2(A.data(), vc.data(), s, n, m, out.data()); });
    run("multpps", "fast", fast_samples,
        [&] { sink = multpps(A.data(), vr.data(), s, n, m, out.data()); });
    run("multpps", "literal", ref_samples,
        [&] { sink = ref_multpps(A.data(), vr.data(), s, n, m, out.data()); });
    run("multppsc", "fast", fast_samples,
        [&] { multppsc(A.data(), vr.data(), s, n, m, out.data()); });
    run("multppsc", "literal", ref_samples,
        [&] { ref_multppsc(A.data(), vr.data(), s, n, m, out.data()); });
    // Deflating by zero loadings keeps A's values while doing the work.
    std::vector<double> zero(m, 0.0);
    run("multXmoins", "fast", fast_samples,
        [&] { multXmoins(n, m, A.data(), vr.data(), zero.data()); });
    run("multXmoins", "literal", ref_samples,
        [&] { ref_multXmoins(n, m, A.data(), vr.data(), zero.data()); });
    run_items(items, min_ns);
    for (auto &it : items) {
      line(it.what.c_str(), n, m, it.variant.c_str(), it.ns[it.ns.size() / 2]);
    }
  }
}

void time_design(bool smoke) {
  struct Case {
    int nobs, nvar, degree;
  };
  const std::vector<Case> cases =
      smoke
          ? std::vector<Case>{{2000, 5, 3}, {500, 3, 10}}
          : std::vector<Case>{{100000, 10, 3}, {10000, 50, 2}, {20000, 4, 10}};
  std::mt19937_64 rng(11);
  for (const Case &c : cases) {
    int nmono = 0;
    std::vector<int> s = total_degree_terms(c.nvar, c.degree, &nmono);
    std::vector<double> x =
        draws(rng, static_cast<ptrdiff_t>(c.nobs) * c.nvar, 1.0, false);
    const ptrdiff_t size = static_cast<ptrdiff_t>(c.nobs) * nmono;
    std::vector<double> d(size);
    std::vector<int> work(c.nvar);
    int nm = nmono, no = c.nobs, nv = c.nvar;
    char what[64];
    std::snprintf(what, sizeof what, "TCpolleg2_d%d", c.degree);
    const int samples = smoke ? 3 : 7;
    const double min_ns = smoke ? 2e5 : 2e6;
    std::vector<Item> items;
    items.push_back(Item{what,
                         "write",
                         [&] { write_all(d.data(), size, 1.0); },
                         samples,
                         1,
                         {}});
    items.push_back(Item{what,
                         "fast",
                         [&] {
                           TCpolleg2(x.data(), s.data(), &nm, &no, &nv,
                                     work.data(), d.data());
                         },
                         samples,
                         1,
                         {}});
    items.push_back(Item{what,
                         "literal",
                         [&] {
                           ref_TCpolleg2(x.data(), s.data(), nmono, c.nobs,
                                         c.nvar, d.data());
                         },
                         3,
                         1,
                         {}});
    run_items(items, min_ns);
    for (auto &it : items) {
      line(it.what.c_str(), c.nobs, nmono, it.variant.c_str(),
           it.ns[it.ns.size() / 2]);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "check";
  if (mode == "check") {
    const int bad = check_kernels() + check_design();
    return bad == 0 ? 0 : 1;
  }
  const bool smoke = argc > 2 && std::string(argv[2]) == "smoke";
  const std::string which = argc > 3 ? argv[3] : "all";
  skip_literal = which == "fastonly";
  if (which != "design") time_kernels(smoke);
  if (which == "all" || which == "design") time_design(smoke);
  return 0;
}
