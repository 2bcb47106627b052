// calcHii: the quadratic form of every observation's score vector.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "korvane.h"
#include "reference.h"
#include "support.h"

namespace {

using support::kSentinel;
using support::SameBits;
using support::Vec;

// h carries the initial contents in and the results out, so a caller passing sentinels can see
// which entries were not written.
Vec Leverage(int stride, int k, int nobs, Vec T, Vec M, Vec h) {
  calcHii(&stride, &k, &nobs, T.data(), M.data(), h.data());
  return h;
}

// The vectors are (1, 2) and (3, 4), and M by columns is (2, 1), (0.5, 3). The first form is 2 * 1
// + 1.5 * 2 + 3 * 4 = 17, the second 2 * 9 + 1.5 * 12 + 3 * 16 = 84.
TEST(Leverage, SmallCase) {
  EXPECT_EQ(Leverage(2, 2, 2, {1, 2, 3, 4}, {2, 1, 0.5, 3}, Vec(2)),
            (Vec{17, 84}));
}

TEST(Leverage, EmptyCounts) {
  for (int empty : {0, -1, INT_MIN}) {
    SCOPED_TRACE(empty);
    // No observations: nothing written.
    EXPECT_TRUE(SameBits(
        Vec(3, kSentinel),
        Leverage(2, 2, empty, {1, 2, 3, 4}, {1, 0, 0, 1}, Vec(3, kSentinel))));
    // No components: every h is +0.0.
    EXPECT_TRUE(SameBits(
        Vec(3, 0.0), Leverage(1, empty, 3, {1, 2, 3}, {1}, Vec(3, kSentinel))));
  }
}

// For finite scores the off-diagonal zeros add nothing, so the match with the squared norm can be
// exact.
TEST(Leverage, IdentityGivesSquaredNorms) {
  const int k = 5, nobs = 4;
  Vec M(k * k, 0.0);
  for (int j = 0; j < k; j++) M[j + k * j] = 1.0;
  const Vec T = support::Random(3).Wides(k * nobs, 10);
  const Vec h = Leverage(k, k, nobs, T, M, Vec(nobs));
  for (int i = 0; i < nobs; i++) {
    EXPECT_TRUE(SameBits(
        ref::SquaredNorm(Vec(T.begin() + k * i, T.begin() + k * (i + 1)), k),
        h[i]));
  }
  // An infinite score meets the zeros of M: inf * 0 is NaN.
  EXPECT_TRUE(
      std::isnan(Leverage(2, 2, 1, {INFINITY, 1}, {1, 0, 0, 1}, Vec(1))[0]));
}

TEST(Leverage, StrideZeroRepeatsTheFirstVector) {
  // The stride is the distance between the starts of successive vectors; with 0, each observation
  // reads the first three values and the 99s must not matter.
  const Vec T = {0.5, -2, 3, 99, 99, 99};
  const Vec M = support::Random(4).Uniforms(9);
  const Vec one = Leverage(3, 3, 1, T, M, Vec(1));
  EXPECT_TRUE(SameBits(Vec(4, one[0]), Leverage(0, 3, 4, T, M, Vec(4))));
}

TEST(Leverage, LongStrideSkipsTheValuesBetween) {
  const int k = 3, nobs = 5, stride = 7;
  support::Random random(6);
  const Vec M = random.Uniforms(k * k);
  // The last vector needs no gap after it, so 4 * 7 + 3 = 31 values suffice and a read beyond them
  // leaves the array.
  Vec spread = random.Uniforms((nobs - 1) * stride + k), packed;
  for (int i = 0; i < nobs; i++) {
    for (int l = 0; l < k; l++) packed.push_back(spread[i * stride + l]);
  }
  EXPECT_TRUE(SameBits(Leverage(k, k, nobs, packed, M, Vec(nobs)),
                       Leverage(stride, k, nobs, spread, M, Vec(nobs))));
}

class LeverageGuard : public ::testing::TestWithParam<int> {};

TEST_P(LeverageGuard, MatchesTheReference) {
  const int k = GetParam();
  support::Random random(k);
  // An unsymmetric M can expose swapped row and column indices, which a symmetric one would hide.
  const Vec M = random.Wides(k * k, 10);  // not symmetric
  for (int nobs : {1, 4, 9}) {
    for (int stride : {0, k, k + 3}) {
      SCOPED_TRACE(::testing::Message()
                   << "nobs " << nobs << " stride " << stride);
      const Vec T = random.Wides((nobs - 1) * stride + k, 10);
      Vec expected(nobs);
      ref::CalcHii(stride, k, nobs, T, M, expected);
      EXPECT_TRUE(SameBits(
          expected, Leverage(stride, k, nobs, T, M, Vec(nobs, kSentinel))));
    }
  }
}

// Orders 1 to 17 cover every remainder of a vector width up to 16.
INSTANTIATE_TEST_SUITE_P(Orders, LeverageGuard,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                           12, 13, 14, 15, 16, 17, 33));

// M = (S'S)^-1 and S passed transposed: the diagonal of the hat matrix.
TEST(Leverage, HatMatrixDiagonalLiesInUnitIntervalAndSumsToRank) {
  const int nobs = 12, k = 3;
  const Vec S = support::Random(7).Uniforms(nobs * k);
  // [S'S | I] reduced by Gauss-Jordan to [I | (S'S)^-1].
  double a[k][2 * k] = {};
  for (int r = 0; r < k; r++) {
    for (int c = 0; c < k; c++) {
      // S holds one column per component, so this is the inner product of columns r and c.
      for (int i = 0; i < nobs; i++)
        a[r][c] += S[i + nobs * r] * S[i + nobs * c];
    }
    a[r][k + r] = 1.0;
  }
  for (int p = 0; p < k; p++) {
    // Copied first, because the division overwrites a[p][p]. No row exchange is needed: S'S is
    // positive definite when the columns of S are independent, so its pivots stay positive.
    const double pivot = a[p][p];
    for (double& v : a[p]) v /= pivot;
    for (int r = 0; r < k; r++) {
      if (r == p) continue;
      // Also copied, since the loop below clears a[r][p] while the later columns still need the
      // factor.
      const double f = a[r][p];
      for (int c = 0; c < 2 * k; c++) a[r][c] -= f * a[p][c];
    }
  }
  Vec M(k * k), T(k * nobs);
  for (int l = 0; l < k; l++) {
    for (int j = 0; j < k; j++) M[l + k * j] = a[l][k + j];
  }
  for (int i = 0; i < nobs; i++) {
    // Transposed so that the k scores of an observation lie next to each other, which makes the
    // stride k.
    for (int l = 0; l < k; l++) T[l + k * i] = S[i + nobs * l];
  }
  const Vec h = Leverage(k, k, nobs, T, M, Vec(nobs));
  double sum = 0.0;
  for (double v : h) {
    // Rounding of a well-conditioned 3 x 3 inverse: far below 1e-12.
    EXPECT_GE(v, -1e-12);
    EXPECT_LE(v, 1 + 1e-12);
    sum += v;
  }
  // The hat matrix is a projection, so its trace equals its rank, here 3.
  EXPECT_NEAR(sum, k, 1e-12);
}

}  // namespace
