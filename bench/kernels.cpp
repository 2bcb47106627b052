// Native benchmark of the PLS kernels and the design matrix against one
// pass over memory and the literal loops of the native tests' reference
// (their bits are checked by tools/check-bits.sh).
//   kernels time [smoke] [fastonly|design]   medians, one TSV line each
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../src/korvane.h"
#include "../src/pls.h"
#include "../tests/native/reference.h"
#include "bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::ptrdiff_t;

// Uniform on [-scale, scale].
std::vector<double> draws(std::mt19937_64 &rng, ptrdiff_t n, double scale) {
  // Filled in index order from the shared generator, so a fixed seed and an unchanged order of
  // draws calls reproduce the data; an extra draw shifts everything after it.
  std::vector<double> x(n);
  std::uniform_real_distribution<double> u(-scale, scale);
  for (auto &e : x) e = u(rng);
  return x;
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
  // One entry per round joined, in nanoseconds per call. run_items leaves it sorted, so the middle
  // entry is the median; rounds must be at least 1 for there to be one.
  std::vector<double> ns;
};

// Mean time of one call in nanoseconds, the unit of min_ns and Item::ns. The clock is read only
// before and after the batch, so its own cost is spread over reps, which must be at least 1.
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
    // Enough calls to pass min_ns: with min_ns 2e6 and one call at 3e5, the ratio 6.67 truncates
    // to 6 and 7 calls run, about 2.1e6 ns. A call that already lasts min_ns runs once per round.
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

// Volatile, so storing a sum or norm here counts as a side effect and the compiler has to produce
// the value.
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
    std::vector<double> A = draws(rng, size, 1.0);
    std::vector<double> vr = draws(rng, n, 1.0);
    std::vector<double> vc = draws(rng, m, 1.0);
    // Shared by the products of length n (multmat, multmat2) and of length m (multpps, multppsc),
    // hence the larger of the two.
    std::vector<double> out(std::max(n, m));
    // Big matrices: few samples; the literal loops are slow there.
    const bool big = size * 8 > (64 << 20);
    // The bound is 64 MiB of doubles: 10000x500 takes 40 MB and keeps 31 samples, 100000x200 takes
    // 160 MB and drops to 15. The counts are odd, so the middle sample is a true median.
    const int fast_samples = smoke ? 5 : (big ? 15 : 31);
    const int ref_samples = smoke ? 3 : (big ? 3 : 11);
    const double min_ns = smoke ? 2e5 : 2e6;
    std::vector<Item> items;
    // The Item keeps its own copy of f, but f refers to this iteration's arrays, so the items have
    // to run before the loop body ends.
    auto run = [&](const char *what, const char *variant, int samples,
                   const std::function<void()> &f) {
      if (skip_literal && std::strcmp(variant, "literal") == 0) return;
      items.push_back(Item{what, variant, f, samples, 1, {}});
    };
    run("read", "baseline", fast_samples,
        [&] { sink = read_all(A.data(), size); });
    // Adding 0.0 does the full read and write yet leaves the values of A equal for the items that
    // follow.
    run("rmw", "baseline", fast_samples, [&] { rmw_all(A.data(), size, 0.0); });
    const double s = 1.25;
    run("multmat", "fast", fast_samples,
        [&] { sink = multmat(A.data(), vc.data(), n, m, out.data()); });
    run("multmat", "literal", ref_samples,
        [&] { sink = ref::Multmat(A, vc, n, m, out); });
    run("multmat2", "fast", fast_samples,
        [&] { sink = multmat2(A.data(), vc.data(), s, n, m, out.data()); });
    run("multmat2", "literal", ref_samples,
        [&] { sink = ref::Multmat2(A, vc, s, n, m, out); });
    run("multpps", "fast", fast_samples,
        [&] { sink = multpps(A.data(), vr.data(), s, n, m, out.data()); });
    run("multpps", "literal", ref_samples,
        [&] { sink = ref::Multpps(A, vr, s, n, m, out); });
    run("multppsc", "fast", fast_samples,
        [&] { multppsc(A.data(), vr.data(), s, n, m, out.data()); });
    run("multppsc", "literal", ref_samples,
        [&] { sink = ref::Multpps(A, vr, s, n, m, out); });
    // Deflating by zero loadings keeps A's values while doing the work.
    std::vector<double> zero(m, 0.0);
    run("multXmoins", "fast", fast_samples,
        [&] { multXmoins(n, m, A.data(), vr.data(), zero.data()); });
    run("multXmoins", "literal", ref_samples,
        [&] { ref::MultXmoins(n, m, A, vr, zero); });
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
    // With no degree above 10 the number of terms is C(nvar + degree, degree): 10 variables at
    // degree 3 give C(13, 3) = 286 columns, so 100000 observations need 28.6 million doubles in d.
    std::vector<int> s = total_degree_terms(c.nvar, c.degree, &nmono);
    std::vector<double> x =
        draws(rng, static_cast<ptrdiff_t>(c.nobs) * c.nvar, 1.0);
    const ptrdiff_t size = static_cast<ptrdiff_t>(c.nobs) * nmono;
    std::vector<double> d(size);
    std::vector<int> work(c.nvar);
    int nm = nmono, no = c.nobs, nv = c.nvar;
    char what[64];
    std::snprintf(what, sizeof what, "TCpolleg2_d%d", c.degree);
    const int samples = smoke ? 3 : 7;
    const double min_ns = smoke ? 2e5 : 2e6;
    std::vector<Item> items;
    // The floor for the design: the cost of writing a matrix of this size with no polynomial
    // evaluated.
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
    // Assigning to d may replace its buffer, which is why the other items ask for d.data() inside
    // their lambdas, at each call.
    items.push_back(Item{what,
                         "literal",
                         [&] { d = ref::Tpolleg(x, s, nmono, c.nobs, c.nvar); },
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

// Arguments go by position: argv[1] is not examined, argv[2] picks the sizes, argv[3] the parts.
// With fastonly the kernels run without their literal loops and the design is left out; design
// runs the design alone.
int main(int argc, char **argv) {
  const bool smoke = argc > 2 && std::string(argv[2]) == "smoke";
  const std::string which = argc > 3 ? argv[3] : "all";
  skip_literal = which == "fastonly";
  if (which != "design") time_kernels(smoke);
  if (which == "all" || which == "design") time_design(smoke);
  return 0;
}
