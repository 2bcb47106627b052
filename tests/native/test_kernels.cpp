// The column-major kernels: small cases worked by hand, the rules for empty
// counts and signed zeros, and bit-for-bit agreement with the reference
// loops on random data of many shapes (the guard for any faster rewrite).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pls.h"
#include "reference.h"
#include "support.h"

namespace {

using support::kSentinel;
using support::SameBits;
using support::Vec;

// INT_MIN is there for code that negates a count or subtracts from it, which would overflow.
const int kEmptyCounts[] = {0, -1, INT_MIN};

// A = [1 2 3; 4 5 6], column-major.
const Vec kA = {1, 4, 2, 5, 3, 6};

// Row one gives 1 * 1 + 2 * 0.5 - 3 = -1 and row two 4 + 2.5 - 6 = 0.5. The return value is the
// squared norm, 1 + 0.25, with no root taken. All numbers are exact in binary, so plain equality
// is enough.
TEST(KernelsByHand, Multmat) {
  Vec out(2);
  EXPECT_EQ(multmat(kA.data(), Vec{1, 0.5, -1}.data(), 2, 3, out.data()), 1.25);
  EXPECT_EQ(out, (Vec{-1, 0.5}));
}

// Dividing {2, 1, -2} by 2 gives the vector of the previous case, hence the same output and norm.
TEST(KernelsByHand, Multmat2DividesTheVectorFirst) {
  Vec out(2);
  EXPECT_EQ(multmat2(kA.data(), Vec{2, 1, -2}.data(), 2.0, 2, 3, out.data()),
            1.25);
  EXPECT_EQ(out, (Vec{-1, 0.5}));
}

// The vector divided by 3 is {1, -2}, and each column is summed against it: 1 - 8 = -7, 2 - 10 =
// -8, 3 - 12 = -9, with squares 49 + 64 + 81 = 194. multppsc must write the same values but
// returns no norm.
TEST(KernelsByHand, MultppsAndMultppsc) {
  Vec out(3), outc(3);
  const Vec v = {3, -6};
  EXPECT_EQ(multpps(kA.data(), v.data(), 3.0, 2, 3, out.data()), 194.0);
  EXPECT_EQ(out, (Vec{-7, -8, -9}));
  multppsc(kA.data(), v.data(), 3.0, 2, 3, outc.data());
  EXPECT_EQ(outc, out);
}

TEST(KernelsByHand, MultppsOneColumnIsAnInnerProduct) {
  Vec out(1);
  EXPECT_EQ(
      multpps(Vec{1, 2, 3}.data(), Vec{4, 5, 6}.data(), 0.5, 3, 1, out.data()),
      64.0 * 64.0);
  EXPECT_EQ(out[0], 64.0);  // (4 / 0.5) * 1 + (5 / 0.5) * 2 + (6 / 0.5) * 3
}

TEST(KernelsByHand, Multsom) {
  EXPECT_EQ(multsom(Vec{1, 2, 3}.data(), Vec{1, 1, 1}.data(), 0.5, 3), 8.75);
}

// Subtracts the outer product of {1, 2} and {1, 0, -1} in place. Column one loses {1, 2}, column
// two is unchanged, and column three gains {1, 2}, going from {3, 6} to {4, 8}.
TEST(KernelsByHand, MultXmoins) {
  Vec A = kA;
  multXmoins(2, 3, A.data(), Vec{1, 2}.data(), Vec{1, 0, -1}.data());
  EXPECT_EQ(A, (Vec{0, 2, 2, 5, 4, 8}));
}

TEST(KernelsByHand, MultXmoinsOneColumnDeflatesAVector) {
  support::Random random(11);
  const Vec y0 = random.Uniforms(9), t = random.Uniforms(9);
  const double c = 0.3;
  Vec y = y0;
  // With one column the last argument is read as an array of length one, so the address of a
  // scalar will do.
  multXmoins(9, 1, y.data(), t.data(), &c);
  for (int i = 0; i < 9; i++) EXPECT_TRUE(SameBits(y0[i] - t[i] * c, y[i]));
}

// An output of an empty inner sum is written as 0.0; an empty outer range
// writes nothing. Either way the returned norm is +0.0.
TEST(KernelCounts, EmptyInnerRangeWritesZero) {
  // Ones rather than zeros, so that a term summed by mistake would show in the output.
  const Vec A(12, 1.0), v(12, 1.0);
  for (int empty : kEmptyCounts) {
    SCOPED_TRACE(empty);
    Vec out(3, kSentinel);
    EXPECT_TRUE(
        SameBits(0.0, multmat(A.data(), v.data(), 3, empty, out.data())));
    EXPECT_TRUE(SameBits(Vec(3, 0.0), out));
    // Needed before each call: the zeros left by the previous kernel would hide one that writes
    // nothing.
    out.assign(3, kSentinel);
    EXPECT_TRUE(
        SameBits(0.0, multmat2(A.data(), v.data(), 2.0, 3, empty, out.data())));
    EXPECT_TRUE(SameBits(Vec(3, 0.0), out));
    out.assign(3, kSentinel);
    // The inner sum of multpps and multppsc runs down the rows, so here the row count is the empty
    // one; for multmat and multmat2 it is the column count.
    EXPECT_TRUE(
        SameBits(0.0, multpps(A.data(), v.data(), 2.0, empty, 3, out.data())));
    EXPECT_TRUE(SameBits(Vec(3, 0.0), out));
    out.assign(3, kSentinel);
    multppsc(A.data(), v.data(), 2.0, empty, 3, out.data());
    EXPECT_TRUE(SameBits(Vec(3, 0.0), out));
  }
}

TEST(KernelCounts, EmptyOuterRangeWritesNothing) {
  const Vec A(12, 1.0), v(12, 1.0);
  const Vec untouched(3, kSentinel);
  for (int empty : kEmptyCounts) {
    SCOPED_TRACE(empty);
    // Covers both counts empty as well as the outer one alone, where a kernel might still write
    // the 0.0 of an empty sum.
    for (int other : {empty, 3}) {
      // Not refilled between the kernels, because none of them may touch it.
      Vec out = untouched;
      EXPECT_TRUE(
          SameBits(0.0, multmat(A.data(), v.data(), empty, other, out.data())));
      EXPECT_TRUE(SameBits(
          0.0, multmat2(A.data(), v.data(), 2.0, empty, other, out.data())));
      EXPECT_TRUE(SameBits(
          0.0, multpps(A.data(), v.data(), 2.0, other, empty, out.data())));
      multppsc(A.data(), v.data(), 2.0, other, empty, out.data());
      EXPECT_TRUE(SameBits(untouched, out));
    }
    EXPECT_TRUE(SameBits(0.0, multsom(A.data(), v.data(), 2.0, empty)));
    Vec B = A;
    // Rows empty, columns empty, then both; B is compared once after all three, since any write
    // would remain visible.
    multXmoins(empty, 4, B.data(), v.data(), v.data());
    multXmoins(3, empty, B.data(), v.data(), v.data());
    multXmoins(empty, empty, B.data(), v.data(), v.data());
    EXPECT_TRUE(SameBits(A, B));
  }
}

// Every sum starts at +0.0, so products that are all -0.0 sum to +0.0.
TEST(KernelSignedZeros, SumsOfNegativeZerosArePositive) {
  // Each product is -0.0. Adding it to +0.0 gives +0.0, but a sum that started from its first
  // product would stay -0.0, a difference that == cannot see and SameBits can.
  const Vec A(6, -0.0), v(3, 1.0);
  Vec out(3, kSentinel);
  EXPECT_TRUE(SameBits(0.0, multmat(A.data(), v.data(), 2, 3, out.data())));
  // Two rows were written, so only the first two of the three entries are compared.
  EXPECT_TRUE(SameBits(Vec(2, 0.0), Vec(out.begin(), out.begin() + 2)));
  out.assign(3, kSentinel);
  EXPECT_TRUE(
      SameBits(0.0, multmat2(A.data(), v.data(), 4.0, 2, 3, out.data())));
  EXPECT_TRUE(SameBits(Vec(2, 0.0), Vec(out.begin(), out.begin() + 2)));
  out.assign(3, kSentinel);
  EXPECT_TRUE(
      SameBits(0.0, multpps(A.data(), v.data(), 4.0, 2, 3, out.data())));
  EXPECT_TRUE(SameBits(Vec(3, 0.0), out));
  out.assign(3, kSentinel);
  multppsc(A.data(), v.data(), 4.0, 2, 3, out.data());
  EXPECT_TRUE(SameBits(Vec(3, 0.0), out));
  EXPECT_TRUE(SameBits(0.0, multsom(A.data(), A.data(), 1.0, 6)));
}

// A zero divisor is IEEE division: +-inf, and NaN where it meets a zero.
TEST(KernelDivisor, ZeroDivisorGivesInfinitiesAndNaN) {
  const double inf = INFINITY;
  const Vec A = {1, -3, 0};
  const Vec v = {2};
  for (double zero : {0.0, -0.0}) {
    SCOPED_TRACE(zero);
    // signbit is needed because -0.0 < 0 is false.
    const double sign = std::signbit(zero) ? -1.0 : 1.0;
    // 2 / +0.0 is +inf, and times 1, -3 and 0 that gives +inf, -inf and NaN. The NaN entry then
    // makes the squared norm NaN as well.
    const Vec expected = {sign * inf, -sign * inf, NAN};
    Vec out(3);
    // One column scaled by v[0] / s ...
    EXPECT_TRUE(
        std::isnan(multmat2(A.data(), v.data(), zero, 3, 1, out.data())));
    EXPECT_TRUE(SameBits(expected, out));
    // ... and one row weighted by v[0] / s.
    EXPECT_TRUE(
        std::isnan(multpps(A.data(), v.data(), zero, 1, 3, out.data())));
    EXPECT_TRUE(SameBits(expected, out));
    multppsc(A.data(), v.data(), zero, 1, 3, out.data());
    EXPECT_TRUE(SameBits(expected, out));
  }
  // Finite products on both sides of the division by zero.
  Vec out(1);
  // No zero factor and no infinities of opposite sign, so the sum inf + inf and its square stay
  // infinite.
  EXPECT_EQ(multpps(Vec{1, 1}.data(), Vec{1, 1}.data(), 0.0, 2, 1, out.data()),
            inf);
  EXPECT_EQ(out[0], inf);
}

struct Shape {
  int nrow, ncol;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.nrow << " x " << s.ncol;
}

// Gives names such as r33_c7. GoogleTest allows only letters, digits and underscores in them, so
// the form used by PrintTo will not do.
std::string ShapeName(const ::testing::TestParamInfo<Shape>& info) {
  return "r" + std::to_string(info.param.nrow) + "_c" +
         std::to_string(info.param.ncol);
}

// Odd sizes, every remainder of a vector width up to 16 in both directions,
// and two large cases.
std::vector<Shape> Shapes() {
  // A set, because the loops below produce some pairs more than once, such as (1, 1), and
  // GoogleTest rejects duplicate test names.
  std::set<std::pair<int, int>> sizes;
  const int odd[] = {1, 2, 7, 33, 257};
  for (int r : odd) {
    for (int c : odd) sizes.insert({r, c});
  }
  for (int k = 1; k <= 17; k++) {
    for (int other : {1, 33}) {
      sizes.insert({k, other});
      sizes.insert({other, k});
    }
  }
  sizes.insert({1000, 37});
  sizes.insert({37, 1000});
  std::vector<Shape> shapes;
  for (const auto& [r, c] : sizes) shapes.push_back({r, c});
  return shapes;
}

// Extra room after each output, to catch a write past its end.
constexpr int kGuard = 8;

// Draws fresh operands for each shape, so that every kernel is compared on the same data and none
// sees the results of another.
class KernelGuard : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    const auto [r, c] = GetParam();
    // Column counts are far below the multiplier, so no two shapes share a seed: 1 x 2 gives
    // 1000005 and 2 x 1 gives 2000007.
    support::Random random(1000003u * r + c);
    A = random.Wides(static_cast<std::size_t>(r) * c, 20);
    B = random.Wides(A.size(), 20);
    vr = random.Wides(r, 20);
    vc = random.Wides(c, 20);
    // The magnitude lies in [0.125, 16), so the divisor is never zero; zero has its own test
    // above.
    s = random.Wide(3);
  }

  // An output buffer of n elements and its guard, all sentinels.
  static Vec Buffer(int n) { return Vec(n + kGuard, kSentinel); }

  // Splits the buffer at the length of expected: the front must match it, and the rest must be
  // exactly kGuard untouched sentinels. A wrong value is reported before a write past the end.
  static ::testing::AssertionResult Matches(const Vec& expected,
                                            const Vec& buffer) {
    const std::size_t n = expected.size();
    auto result = SameBits(expected, Vec(buffer.begin(), buffer.begin() + n));
    if (!result) return result;
    return SameBits(Vec(kGuard, kSentinel),
                    Vec(buffer.begin() + n, buffer.end()))
           << " (written past the end)";
  }

  Vec A, B, vr, vc;
  double s = 0;
};

TEST_P(KernelGuard, EveryKernelMatchesTheReference) {
  const auto [r, c] = GetParam();
  {
    SCOPED_TRACE("multmat");
    Vec expected(r), out = Buffer(r);
    const double norm = ref::Multmat(A, vc, r, c, expected);
    EXPECT_TRUE(SameBits(norm, multmat(A.data(), vc.data(), r, c, out.data())));
    EXPECT_TRUE(Matches(expected, out));
  }
  {
    SCOPED_TRACE("multmat2");
    Vec expected(r), out = Buffer(r);
    const double norm = ref::Multmat2(A, vc, s, r, c, expected);
    EXPECT_TRUE(
        SameBits(norm, multmat2(A.data(), vc.data(), s, r, c, out.data())));
    EXPECT_TRUE(Matches(expected, out));
  }
  // Shared by the next two blocks, as multpps and multppsc must write the same output.
  Vec expected(c);
  const double norm = ref::Multpps(A, vr, s, r, c, expected);
  {
    SCOPED_TRACE("multpps");
    Vec out = Buffer(c);
    EXPECT_TRUE(
        SameBits(norm, multpps(A.data(), vr.data(), s, r, c, out.data())));
    EXPECT_TRUE(Matches(expected, out));
  }
  {
    SCOPED_TRACE("multppsc");
    Vec out = Buffer(c);
    multppsc(A.data(), vr.data(), s, r, c, out.data());
    EXPECT_TRUE(Matches(expected, out));
  }
  // multsom takes the matrices as flat vectors of this length; the largest shape gives 37000.
  const int size = r * c;
  {
    SCOPED_TRACE("multsom");
    EXPECT_TRUE(SameBits(ref::Multsom(A, B, s, size),
                         multsom(A.data(), B.data(), s, size)));
  }
  {
    SCOPED_TRACE("multXmoins");
    Vec deflated = A;
    ref::MultXmoins(r, c, deflated, vr, vc);
    Vec out = A;
    // The data are updated in place, so the guard is appended behind the copy of A instead of
    // coming from Buffer.
    out.resize(size + kGuard, kSentinel);
    multXmoins(r, c, out.data(), vr.data(), vc.data());
    EXPECT_TRUE(Matches(deflated, out));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KernelGuard, ::testing::ValuesIn(Shapes()),
                         ShapeName);

// The guard data are sensitive to the order of operations: summing in
// another order, or multiplying by 1/s, changes some results.
TEST(KernelGuardData, TellOrdersApart) {
  const int r = 1000, c = 37;
  // Same seed and first draw as the fixture for this shape, so A is the fixture's matrix; v comes
  // straight after it and is not the fixture's vr.
  support::Random random(1000003u * r + c);
  const Vec A = random.Wides(static_cast<std::size_t>(r) * c, 20);
  const Vec v = random.Wides(r, 20);
  const double s = random.Wide(3);
  Vec in_order(c);
  ref::Multpps(A, v, s, r, c, in_order);

  int reversed_differ = 0, reciprocal_differ = 0;
  for (int j = 0; j < c; j++) {
    double reversed = 0.0, reciprocal = 0.0;
    for (int i = r - 1; i >= 0; i--)
      reversed += (v[i] / s) * ref::At(A, r, i, j);
    // Rounds twice, once for 1 / s and once for the product, where v[i] / s rounds once.
    for (int i = 0; i < r; i++)
      reciprocal += (v[i] * (1 / s)) * ref::At(A, r, i, j);
    reversed_differ += !support::Same(reversed, in_order[j]);
    reciprocal_differ += !support::Same(reciprocal, in_order[j]);
  }
  // c / 4 is 9, so at least 10 of the 37 columns must differ when reversed. The reciprocal changes
  // single terms by little, so one differing column is enough.
  EXPECT_GT(reversed_differ, c / 4);
  EXPECT_GT(reciprocal_differ, 0);
}

}  // namespace
