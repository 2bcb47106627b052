// boucleregpls: one component against the reference, chained over several
// components, its degenerate counts, and an interrupt inside the iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host_stub.h"
#include "korvane.h"
#include "reference.h"
#include "support.h"

namespace {

using ref::Component;
using support::AllNaN;
using support::kSentinel;
using support::SameBits;
using support::Vec;

// Gives the same component for the same arguments, since X and y come from one seeded stream.
// Arrays the call is to fill start as sentinels, so an unwritten one shows; wold starts at zero
// and u as a copy of y. Both counts size vectors, so tests of empty or negative counts build a
// positive shape first and then overwrite nobs or npred.
Component Make(int n, int m, std::uint64_t seed) {
  support::Random random(seed);
  Component a;
  a.nobs = n;
  a.npred = m;
  a.X = random.Uniforms(static_cast<std::size_t>(n) * m);
  a.y = random.Uniforms(n);
  a.w = a.dw = a.p = Vec(m, kSentinel);
  a.wold = Vec(m, 0.0);
  a.c = a.rss = Vec(1, kSentinel);
  a.u = a.y;
  a.t = Vec(n, kSentinel);
  a.uscale = Vec(1, 1.0);
  return a;
}

// What one library call leaves in the host stub: passes is the number of recorded pow calls, which
// the tests read as one per pass of the iteration, and checks is the number of interrupt checks.
struct Outcome {
  host::Exit exit;
  long passes;
  int checks;
};

// Works on the component in place and resets the host first, so both counters cover this call
// alone. With the default of 0 the tests expect the call to run to its end.
Outcome Library(Component& a, int interrupt_at = 0) {
  host::Reset();
  host::InterruptAtCheck(interrupt_at);
  const host::Exit exit = host::Call([&] {
    boucleregpls(&a.nobs, &a.npred, a.X.data(), a.y.data(), a.w.data(),
                 a.wold.data(), a.c.data(), a.u.data(), a.t.data(), a.p.data(),
                 a.dw.data(), a.uscale.data(), a.rss.data());
  });
  return {exit, host::PowCalls(), host::Checks()};
}

// Uses EXPECT throughout, so one run names every array that differs. Inputs are compared too, and
// a sentinel matches only where the other side also holds one.
void ExpectSame(const Component& expected, const Component& actual) {
  EXPECT_EQ(expected.nobs, actual.nobs);
  EXPECT_EQ(expected.npred, actual.npred);
  EXPECT_TRUE(SameBits(expected.X, actual.X)) << "X";
  EXPECT_TRUE(SameBits(expected.y, actual.y)) << "y";
  EXPECT_TRUE(SameBits(expected.w, actual.w)) << "w";
  EXPECT_TRUE(SameBits(expected.wold, actual.wold)) << "wold";
  EXPECT_TRUE(SameBits(expected.c, actual.c)) << "c";
  EXPECT_TRUE(SameBits(expected.u, actual.u)) << "u";
  EXPECT_TRUE(SameBits(expected.t, actual.t)) << "t";
  EXPECT_TRUE(SameBits(expected.p, actual.p)) << "p";
  EXPECT_TRUE(SameBits(expected.dw, actual.dw)) << "dw";
  EXPECT_TRUE(SameBits(expected.uscale, actual.uscale)) << "uscale";
  EXPECT_TRUE(SameBits(expected.rss, actual.rss)) << "rss";
}

double Dot(const double* a, const double* b, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += a[i] * b[i];
  return sum;
}

// A few ulps of the scale of an inner product.
constexpr double kFewUlps = 8 * 0x1p-52;

struct Shape {
  int n, m;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter as, say, 7x2
// instead of raw bytes.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.n << "x" << s.m; }

class Components : public ::testing::TestWithParam<Shape> {};

// Three components in a row, each on the arrays the previous one deflated,
// starting each from its response, as the package's R code may.
TEST_P(Components, ChainMatchesTheReferenceAndDeflates) {
  const auto [n, m] = GetParam();
  // The copy gives the reference and the library identical bits to start from.
  Component actual = Make(n, m, 31 * n + m), expected = actual;
  Vec t_first;
  // Shapes with fewer than three predictors stop early: 7x2 runs two components, 2x1 only one.
  for (int k = 0; k < 3 && k < m; k++) {
    SCOPED_TRACE("component " + std::to_string(k + 1));
    // Taken before the call, which deflates in place: the bounds below need the norms of the
    // columns as they were.
    const Vec X = actual.X, y = actual.y;
    ref::Boucleregpls(expected);
    const Outcome run = Library(actual);
    ASSERT_EQ(run.exit, host::Exit::kReturned);
    // A check falls between two passes, so the last pass has none after it.
    EXPECT_EQ(run.checks, run.passes - 1);
    ExpectSame(expected, actual);

    EXPECT_TRUE(SameBits(actual.w, actual.wold));
    // The residual sum belongs to y after deflation, not to the y that went in.
    EXPECT_TRUE(SameBits(ref::SquaredNorm(actual.y, n), actual.rss[0]));
    const double t_norm = std::sqrt(Dot(actual.t.data(), actual.t.data(), n));
    for (int j = 0; j < m; j++) {
      const double* before = X.data() + static_cast<std::size_t>(n) * j;
      const double* after = actual.X.data() + static_cast<std::size_t>(n) * j;
      // In exact arithmetic the product would be 0. Rounding leaves an error in proportion to the
      // column before deflation, not to the possibly tiny one after it, so the bound uses the
      // earlier norm.
      EXPECT_LE(std::abs(Dot(actual.t.data(), after, n)),
                kFewUlps * t_norm * std::sqrt(Dot(before, before, n)))
          << "column " << j;
    }
    EXPECT_LE(std::abs(Dot(actual.t.data(), actual.y.data(), n)),
              kFewUlps * t_norm * std::sqrt(Dot(y.data(), y.data(), n)));
    if (k == 0) {
      t_first = actual.t;
    } else if (k == 1) {
      // Follows from the first deflation: t of the second component is built from columns already
      // orthogonal to t_first.
      EXPECT_LE(std::abs(Dot(t_first.data(), actual.t.data(), n)),
                kFewUlps * std::sqrt(Dot(t_first.data(), t_first.data(), n)) *
                    t_norm);
    }
    // Both sides must restart from the same bits, or the next comparison would fail for a reason
    // of the test's own making.
    expected.u = expected.y;
    actual.u = actual.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Components,
                         ::testing::Values(Shape{1, 1}, Shape{2, 1},
                                           Shape{7, 2}, Shape{33, 7},
                                           Shape{257, 17}, Shape{1000, 37}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::to_string(info.param.n) + "x" +
                                  std::to_string(info.param.m);
                         });

TEST(Component, NoPredictorsLeavesXAndWeightsAndMakesYNaN) {
  for (int m : {0, -1}) {
    SCOPED_TRACE(m);
    // Arrays are sized for two predictors although the call is told of none, so a stray write to
    // p, w, wold or dw would change a value that is compared below.
    Component a = Make(6, 2, 8);
    a.npred = m;
    const Component start = a;
    const Outcome run = Library(a);
    EXPECT_EQ(run.passes, 1);
    EXPECT_EQ(run.checks, 0);
    EXPECT_TRUE(SameBits(Vec(6, 0.0), a.t));
    EXPECT_TRUE(AllNaN(a.c));
    EXPECT_TRUE(AllNaN(a.rss));
    // Zeros in t do not protect y: c is NaN, and 0 * NaN is NaN, so subtracting the product spoils
    // every entry.
    EXPECT_TRUE(AllNaN(a.y));
    EXPECT_TRUE(AllNaN(a.u));
    EXPECT_TRUE(SameBits(start.X, a.X));
    EXPECT_TRUE(SameBits(start.p, a.p));
    EXPECT_TRUE(SameBits(start.w, a.w));
    EXPECT_TRUE(SameBits(start.wold, a.wold));
    EXPECT_TRUE(SameBits(start.dw, a.dw));
  }
}

TEST(Component, NoObservationsGivesZeroLoadingsAndNaNWeights) {
  for (int n : {0, -4}) {
    SCOPED_TRACE(n);
    Component a = Make(3, 4, 9);  // X, y, t and u hold 3 values
    a.nobs = n;
    a.t = Vec(3, kSentinel);
    const Component start = a;
    const Outcome run = Library(a);
    // NaN weights satisfy no ordered comparison, so the iteration cannot converge and runs until
    // its pass limit.
    EXPECT_EQ(run.passes, 3001);
    EXPECT_EQ(run.checks, 3000);
    EXPECT_TRUE(SameBits(Vec(4, 0.0), a.p));
    EXPECT_TRUE(SameBits(0.0, a.c[0]));
    EXPECT_TRUE(SameBits(0.0, a.rss[0]));
    EXPECT_TRUE(SameBits(start.X, a.X));
    EXPECT_TRUE(SameBits(start.y, a.y));
    EXPECT_TRUE(SameBits(start.t, a.t));
    EXPECT_TRUE(SameBits(start.u, a.u));
    EXPECT_TRUE(AllNaN(a.w));
    EXPECT_TRUE(AllNaN(a.wold));
    EXPECT_TRUE(AllNaN(a.dw));
  }
}

// Abandoned in the iteration: no loading, no residual sum, no deflation.
TEST(Component, InterruptLeavesTheDataUndeflated) {
  Component a = Make(33, 5, 10);
  a.u = support::Random(12).Uniforms(33);  // takes more than one pass
  Component expected = a;
  // The iteration alone, with a final argument of 1, gives the state after the single pass that
  // the library completes before its first check.
  ref::Bouclewhile(33, 5, expected.X, expected.y, expected.w, expected.wold,
                   expected.c, expected.u, expected.t, expected.dw,
                   expected.uscale[0], 1);
  const Outcome run = Library(a, 1);
  EXPECT_EQ(run.exit, host::Exit::kInterrupt);
  EXPECT_EQ(run.passes, 1);
  ExpectSame(expected, a);  // p and rss are still sentinels
}

}  // namespace
