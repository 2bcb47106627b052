// The weight iteration bouclewhile, called directly: pass counts (one R_pow
// per pass), interrupt checks (one between passes, none after the last),
// abandonment at an interrupt, and the final state against the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_stub.h"
#include "pls.h"
#include "reference.h"
#include "support.h"

namespace {

using support::AllNaN;
using support::kSentinel;
using support::SameBits;
using support::Vec;

// The arrays of one call; outputs start as sentinels.
struct State {
  int n = 0, m = 0;
  Vec X, y, w, wold, c, u, t, dw;
  double uscale = 1.0;
};

// One generator draws X and then y, so shape and seed fix both. u is a copy of y at this moment;
// later changes to y do not reach it.
State Make(int n, int m, std::uint64_t seed) {
  support::Random random(seed);
  State s;
  s.n = n;
  s.m = m;
  s.X = random.Uniforms(static_cast<std::size_t>(n) * m);
  s.y = random.Uniforms(n);
  s.w = Vec(m, kSentinel);
  s.wold = Vec(m, 0.0);
  s.c = Vec(1, kSentinel);
  s.u = s.y;
  s.t = Vec(n, kSentinel);
  s.dw = Vec(m, kSentinel);
  return s;
}

// A response orthogonal to every column of X, but for rounding: the weights
// are rounding noise and the iteration does not settle.
State NearlyOrthogonal(std::uint64_t seed) {
  State s = Make(20, 3, seed);
  Vec q = s.X;  // orthonormal basis of the columns, by Gram-Schmidt
  auto col = [&](int j) { return q.data() + 20 * j; };
  auto dot = [](const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < 20; i++) sum += a[i] * b[i];
    return sum;
  };
  // Modified Gram-Schmidt: each projection uses column j as already reduced by the earlier ones.
  // No division is needed because columns before j already have unit length.
  for (int j = 0; j < 3; j++) {
    for (int k = 0; k < j; k++) {
      const double d = dot(col(k), col(j));
      for (int i = 0; i < 20; i++) col(j)[i] -= d * col(k)[i];
    }
    const double norm = std::sqrt(dot(col(j), col(j)));
    for (int i = 0; i < 20; i++) col(j)[i] /= norm;
  }
  // The first sweep leaves a rounding residue along the columns; the second projects that out too,
  // so only noise at the level of y's own rounding remains.
  for (int sweep = 0; sweep < 2; sweep++) {
    for (int k = 0; k < 3; k++) {
      const double d = dot(col(k), s.y.data());
      for (int i = 0; i < 20; i++) s.y[i] -= d * col(k)[i];
    }
  }
  // Make copied y into u before the projection, so u has to be copied again.
  s.u = s.y;
  return s;
}

// What one library call left behind. tt keeps the sentinel unless bouclewhile returns, which shows
// the interrupt tests that no value came back.
struct Outcome {
  host::Exit exit = host::Exit::kReturned;
  double tt = kSentinel;
  long passes = 0;
  int checks = 0;
};

// Runs the library on s in place. The reset precedes arming the interrupt, and the counts are read
// after the call.
Outcome Library(State& s, int interrupt_at = 0) {
  Outcome run;
  host::Reset();
  host::InterruptAtCheck(interrupt_at);
  double* tt = &run.tt;
  run.exit = host::Call([&] {
    *tt =
        bouclewhile(s.n, s.m, s.X.data(), s.y.data(), s.w.data(), s.wold.data(),
                    s.c.data(), s.u.data(), s.t.data(), s.dw.data(), &s.uscale);
  });
  run.passes = host::PowCalls();
  run.checks = host::Checks();
  return run;
}

// Runs the reference on s in place. A cap below the default stops a longer run early and so gives
// the state after exactly that many passes.
ref::Nipals Reference(State& s, int max_passes = 3001) {
  return ref::Bouclewhile(s.n, s.m, s.X, s.y, s.w, s.wold, s.c, s.u, s.t, s.dw,
                          s.uscale, max_passes);
}

// X and y are compared too, so a stray write to an input fails. Runs ending in NaN also come here,
// where == would call identical NaNs different.
void ExpectSameState(const State& expected, const State& actual) {
  EXPECT_TRUE(SameBits(expected.X, actual.X)) << "X";
  EXPECT_TRUE(SameBits(expected.y, actual.y)) << "y";
  EXPECT_TRUE(SameBits(expected.w, actual.w)) << "w";
  EXPECT_TRUE(SameBits(expected.wold, actual.wold)) << "wold";
  EXPECT_TRUE(SameBits(expected.c, actual.c)) << "c";
  EXPECT_TRUE(SameBits(expected.u, actual.u)) << "u";
  EXPECT_TRUE(SameBits(expected.t, actual.t)) << "t";
  EXPECT_TRUE(SameBits(expected.dw, actual.dw)) << "dw";
  EXPECT_TRUE(SameBits(expected.uscale, actual.uscale)) << "uscale";
}

// Sets wold to the weights of the first pass from the state's start.
void WoldFromFirstPass(State& s) {
  // The pass runs on a copy, so only wold changes in s. Its weights come from u, so a setup must
  // change u before calling this.
  State first = s;
  Reference(first, 1);
  s.wold = first.w;
}

struct PassCase {
  std::string name;
  int n, m;
  std::function<void(State&)> setup;
  int min_passes, max_passes;  // the number of checks is one less
  bool nan_weights;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

std::vector<PassCase> PassCases() {
  std::vector<PassCase> cases;
  const std::pair<int, int> shapes[] = {{1, 1},  {2, 1},    {1, 3},    {7, 2},
                                        {33, 7}, {257, 17}, {1000, 37}};
  for (const auto& [n, m] : shapes) {
    const std::string size = "_" + std::to_string(n) + "x" + std::to_string(m);
    // u is a positive multiple of y and normalising removes the scale, so the first pass already
    // finds the final weights. wold starts at zero, so a second pass is needed to see that nothing
    // moves.
    cases.push_back({"u_multiple_of_y" + size, n, m,
                     [](State& s) {
                       for (double& v : s.u) v *= 2.5;
                       s.uscale = 1.7;
                     },
                     2, 2, false});
    // The two negative signs cancel: -0.75 / -3.25 is about +0.23, so the weights point the same
    // way as from y itself.
    cases.push_back({"u_negative_multiple_of_y" + size, n, m,
                     [](State& s) {
                       for (double& v : s.u) v *= -0.75;
                       s.uscale = -3.25;
                     },
                     2, 2, false});
    // The first weights come from an unrelated u, the second from a u rebuilt out of y, so a third
    // pass may be needed to confirm them. With m = 1 a normalised weight is 1 or -1, and two can
    // suffice.
    cases.push_back({"u_other" + size, n, m,
                     [](State& s) {
                       support::Random random(99);
                       s.u = random.Uniforms(s.n);
                       s.uscale = 0.6;
                     },
                     2, 3, false});
    cases.push_back({"u_and_wold_other" + size, n, m,
                     [](State& s) {
                       support::Random random(98);
                       s.u = random.Uniforms(s.n);
                       s.wold = random.Uniforms(s.m);
                       s.uscale = -4.0;
                     },
                     1, 3, false});
    cases.push_back(
        {"wold_is_first_pass" + size, n, m, WoldFromFirstPass, 1, 1, false});
  }
  // X[10] is row 3 of column 1. It spoils one weight directly and the others through the norm, and
  // a NaN difference never counts as settled.
  cases.push_back(
      {"nan_in_X", 7, 3, [](State& s) { s.X[10] = NAN; }, 3001, 3001, true});
  // u is still the clean copy taken by Make, so the first pass has finite weights; the NaN reaches
  // them in the second through c and u.
  cases.push_back({"nan_only_in_y", 7, 3, [](State& s) { s.y[4] = NAN; }, 3001,
                   3001, true});
  // The run stops after its first pass, before the NaN in y can come back to the weights through
  // u, so tt is not NaN.
  cases.push_back({"nan_only_in_y_wold_is_first_pass", 7, 3,
                   [](State& s) {
                     s.y[4] = NAN;
                     s.u = Vec(s.n, 1.0);
                     WoldFromFirstPass(s);
                   },
                   1, 1, false});
  // A zero u gives zero weights, and dividing them by their zero norm gives 0/0, which is NaN.
  // X_zero below ends the same way.
  cases.push_back({"u_zero", 7, 3, [](State& s) { s.u.assign(s.n, 0.0); }, 3001,
                   3001, true});
  cases.push_back({"X_zero", 7, 3, [](State& s) { s.X.assign(21, 0.0); }, 3001,
                   3001, true});
  cases.push_back({"uscale_zero", 7, 3, [](State& s) { s.uscale = 0.0; }, 3001,
                   3001, true});
  // No pass count is promised here; these two fixtures run to the cap under
  // the reference, and the library must make the same passes.
  for (int seed : {2, 3}) {
    // seed is captured by value because the setup runs after this loop has ended.
    cases.push_back({"y_nearly_orthogonal_" + std::to_string(seed), 20, 3,
                     [seed](State& s) { s = NearlyOrthogonal(seed); }, 3001,
                     3001, false});
  }
  return cases;
}

class Passes : public ::testing::TestWithParam<PassCase> {};

TEST_P(Passes, CountAndFinalStateMatchTheReference) {
  const PassCase& param = GetParam();
  State start = Make(param.n, param.m, 7 * param.n + param.m);
  param.setup(start);
  State expected = start, actual = start;
  const ref::Nipals reference = Reference(expected);
  const Outcome run = Library(actual);

  EXPECT_EQ(run.exit, host::Exit::kReturned);
  EXPECT_EQ(run.passes, reference.passes);
  EXPECT_GE(run.passes, param.min_passes);
  EXPECT_LE(run.passes, param.max_passes);
  EXPECT_EQ(run.checks, run.passes - 1);
  EXPECT_TRUE(SameBits(reference.tt, run.tt));
  ExpectSameState(expected, actual);
  if (param.nan_weights) {
    EXPECT_TRUE(AllNaN(actual.w));
    EXPECT_TRUE(std::isnan(run.tt));
  } else {
    EXPECT_FALSE(std::isnan(run.tt));
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, Passes, ::testing::ValuesIn(PassCases()),
                         [](const ::testing::TestParamInfo<PassCase>& info) {
                           return info.param.name;
                         });

TEST(Iteration, PositiveStartGivesPositiveLoading) {
  for (int n : {1, 7, 257}) {
    State s = Make(n, 3, n);
    // u = 3y over 0.25 keeps the weights a positive multiple of X'y, so c has the sign of y'XX'y,
    // a sum of squares.
    for (double& v : s.u) v *= 3.0;
    s.uscale = 0.25;
    Library(s);
    EXPECT_GT(s.c[0], 0.0) << n;
  }
}

// With wold zero, -uscale negates the whole run; exact zeros stay +0.0.
TEST(Iteration, NegatedDivisorNegatesTheRun) {
  State start = Make(7, 4, 5);
  for (int j = 0; j < 4; j++) start.X[3 + 7 * j] = 0.0;  // row 3 is zero
  for (int i = 0; i < 7; i++) start.X[i + 7 * 2] = 0.0;  // so is column 2
  start.y[5] = 0.0;
  start.u = start.y;
  start.uscale = 1.5;
  State positive = start, negative = start;
  negative.uscale = -1.5;
  const Outcome run_positive = Library(positive);
  const Outcome run_negative = Library(negative);

  // It takes a second pass for the flipped sign to travel through c and u into new weights.
  ASSERT_GE(run_positive.passes, 2);
  EXPECT_EQ(run_negative.passes, run_positive.passes);
  EXPECT_EQ(run_negative.checks, run_positive.checks);
  EXPECT_TRUE(SameBits(run_positive.tt, run_negative.tt));
  auto negated = [](Vec v) {
    // Zeros are left alone because -0.0 has other bits than the +0.0 expected in both runs.
    for (double& x : v) x = x == 0.0 ? x : -x;
    return v;
  };
  EXPECT_TRUE(SameBits(negated(positive.w), negative.w)) << "w";
  EXPECT_TRUE(SameBits(negated(positive.wold), negative.wold)) << "wold";
  EXPECT_TRUE(SameBits(negated(positive.dw), negative.dw)) << "dw";
  EXPECT_TRUE(SameBits(negated(positive.t), negative.t)) << "t";
  EXPECT_TRUE(SameBits(negated(positive.c), negative.c)) << "c";
  EXPECT_TRUE(SameBits(negated(positive.u), negative.u)) << "u";
  // The comparisons above would also pass if both runs held -0.0, so the sign is pinned here:
  // column 2 gives w[2], row 3 t[3] and y[5] u[5].
  for (const State* s : {&positive, &negative}) {
    EXPECT_TRUE(SameBits(0.0, s->w[2]));
    EXPECT_TRUE(SameBits(0.0, s->t[3]));
    EXPECT_TRUE(SameBits(0.0, s->u[5]));
  }
}

TEST(Iteration, NoPredictorsMakesOnePassAndWritesNoWeights) {
  for (int m : {0, -3}) {
    SCOPED_TRACE(m);
    State s = Make(5, 0, 3);
    s.m = m;
    // Room for three elements, so that a stray write would overwrite a sentinel and show.
    s.w = s.wold = s.dw = Vec(3, kSentinel);
    const Outcome run = Library(s);
    EXPECT_EQ(run.passes, 1);
    EXPECT_EQ(run.checks, 0);
    EXPECT_TRUE(SameBits(0.0, run.tt));
    EXPECT_TRUE(SameBits(Vec(3, kSentinel), s.w));
    EXPECT_TRUE(SameBits(Vec(3, kSentinel), s.wold));
    EXPECT_TRUE(SameBits(Vec(3, kSentinel), s.dw));
    EXPECT_TRUE(SameBits(Vec(5, 0.0), s.t));
    // t is zero in all five rows, so dividing by tt = 0 gives NaN in c, which u then takes over.
    EXPECT_TRUE(AllNaN(s.c));
    EXPECT_TRUE(AllNaN(s.u));
  }
}

TEST(Iteration, NoObservationsRunsAllPassesWithNaNWeights) {
  for (int n : {0, -2}) {
    SCOPED_TRACE(n);
    State s = Make(0, 4, 3);
    s.n = n;
    s.t = s.u = Vec(3, kSentinel);
    const Outcome run = Library(s);
    // Without rows the four weights are 0/0, so the run never settles and makes 3001 passes with
    // 3000 checks between them.
    EXPECT_EQ(run.passes, 3001);
    EXPECT_EQ(run.checks, 3000);
    EXPECT_TRUE(SameBits(0.0, run.tt));
    // No row adds a quotient to c, so it stays 0.0 here, unlike the NaN in the test without
    // predictors.
    EXPECT_TRUE(SameBits(0.0, s.c[0]));
    EXPECT_TRUE(SameBits(Vec(3, kSentinel), s.t));
    EXPECT_TRUE(SameBits(Vec(3, kSentinel), s.u));
    EXPECT_TRUE(AllNaN(s.w));
    EXPECT_TRUE(AllNaN(s.wold));
    EXPECT_TRUE(AllNaN(s.dw));
  }
}

// An interrupt at check k abandons the call with the state of pass k.
struct InterruptCase {
  std::string name;
  std::function<State()> make;
  int at;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, LeavesTheStateOfThePassJustFinished) {
  const State start = GetParam().make();
  const int at = GetParam().at;
  State expected = start, actual = start;
  // There is no check after the last pass, so an interrupt at check 3000 needs a run of 3001
  // passes.
  ASSERT_GT(Reference(expected).passes, at) << "the run must be longer";
  // The full run above changed expected, so it is set back before the capped one.
  expected = start;
  Reference(expected, at);

  const Outcome run = Library(actual, at);
  EXPECT_EQ(run.exit, host::Exit::kInterrupt);
  EXPECT_EQ(run.checks, at);
  EXPECT_EQ(run.passes, at);
  EXPECT_TRUE(SameBits(kSentinel, run.tt));  // nothing returned
  ExpectSameState(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Interrupt,
    ::testing::Values(InterruptCase{"other_start_at_1",
                                    [] {
                                      State s = Make(33, 7, 4);
                                      s.u = support::Random(5).Uniforms(33);
                                      return s;
                                    },
                                    1},
                      InterruptCase{"other_start_at_2",
                                    [] {
                                      State s = Make(33, 7, 4);
                                      s.u = support::Random(5).Uniforms(33);
                                      return s;
                                    },
                                    2},
                      InterruptCase{"nearly_orthogonal_at_3",
                                    [] { return NearlyOrthogonal(2); }, 3},
                      InterruptCase{"nearly_orthogonal_at_1000",
                                    [] { return NearlyOrthogonal(3); }, 1000},
                      InterruptCase{"nearly_orthogonal_at_3000",
                                    [] { return NearlyOrthogonal(2); }, 3000}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) {
      return info.param.name;
    });

}  // namespace
