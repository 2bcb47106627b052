// Cpolleg2 and TCpolleg2: Legendre products, the design matrix, and the
// console line, error and partial results of an invalid degree.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "host_stub.h"
#include "korvane.h"
#include "reference.h"
#include "support.h"

namespace {

using support::Bits;
using support::kSentinel;
using support::SameBits;
using support::Vec;
using Ints = std::vector<int>;

// What the host stub records: the printed line first, then the error. The line break after the
// number is part of the printed text, so the closing bracket starts the next line.
std::string BadDegreeTranscript(int degree) {
  return "Rprintf(degree=" + std::to_string(degree) +
         "\n)Rf_error(polleg2: bad argument struc\n)";
}

// Takes result by reference so that values written before an error can still be inspected. The
// reset makes the transcript cover this call alone.
host::Exit Polleg(Vec& x, Ints& degrees, int nobs, int nvar, Vec& result) {
  host::Reset();
  return host::Call(
      [&] { Cpolleg2(x.data(), degrees.data(), &nobs, &nvar, result.data()); });
}

// For calls that must succeed silently; it works on copies and returns the output. With no
// observations the result still has one sentinel, which shows whether anything was written.
Vec Polleg(Vec x, Ints degrees, int nobs, int nvar) {
  Vec result(nobs > 0 ? nobs : 1, kSentinel);
  EXPECT_EQ(Polleg(x, degrees, nobs, nvar, result), host::Exit::kReturned);
  EXPECT_EQ(host::Transcript(), "");
  return result;
}

// x is stored by variable, so the observations are (0.5, 2) and (-1, 3). The first gives P2(0.5) *
// P1(2) = -0.125 * 2 = -0.25, the second 1 * 3 = 3.
TEST(Polleg, SmallCase) {
  EXPECT_EQ(Polleg({0.5, -1, 2, 3}, {2, 1}, 2, 2), (Vec{-0.25, 3}));
}

class Degree : public ::testing::TestWithParam<int> {};

// Every Legendre polynomial is 1 at 1, and at -1 it is 1 for even and -1 for odd degrees. The
// comparison is by bits, with no tolerance for the rounding of coefficients.
TEST_P(Degree, ExactAtPlusAndMinusOne) {
  const int g = GetParam();
  EXPECT_TRUE(
      SameBits(Vec{1.0, g % 2 ? -1.0 : 1.0}, Polleg({1.0, -1.0}, {g}, 2, 1)));
}

// The closed forms as written, on [-1, 1], outside it, and at non-finite
// points, which go through the same formulas.
TEST_P(Degree, MatchesTheClosedFormBitForBit) {
  const int g = GetParam();
  Vec x = support::Random(g).Uniforms(200);
  // Magnitudes from 1/16 to just under 32, so most of these points lie outside [-1, 1].
  for (double v : support::Random(g + 50).Wides(50, 4)) x.push_back(v);
  for (double v : Vec{0.0, -0.0, 0.5, INFINITY, -INFINITY, NAN}) x.push_back(v);
  Vec expected;
  // The product over variables starts at 1.0, so the single factor is multiplied by it here as
  // well.
  for (double v : x) expected.push_back(ref::Legendre(g, v) * 1.0);
  EXPECT_TRUE(SameBits(expected, Polleg(x, {g}, x.size(), 1)));
}

// An independent check of the coefficients: the three-term recurrence
// (k + 1) P_{k+1} = (2k + 1) v P_k - k P_{k-1}. The expanded forms cancel
// terms up to about 430 in size, so they agree only to some 1e-13.
TEST_P(Degree, AgreesWithTheRecurrence) {
  const int g = GetParam();
  const Vec x = support::Random(g + 100).Uniforms(101);
  const Vec values = Polleg(x, {g}, x.size(), 1);
  for (std::size_t i = 0; i < x.size(); i++) {
    // Starts from P0 and P1, so degree 1 needs no step and degree 0 is set apart below. For degree
    // 2 the loop runs once, with k = 1, and gives (3 * v * v - 1) / 2.
    double previous = 1.0, current = x[i];
    if (g == 0) current = 1.0;
    for (int k = 1; k < g; k++) {
      const double next =
          ((2 * k + 1) * x[i] * current - k * previous) / (k + 1);
      previous = current;
      current = next;
    }
    EXPECT_NEAR(values[i], current, 1e-12) << "v = " << x[i];
  }
}

// Range leaves out its end, so the degrees are 0 to 10.
INSTANTIATE_TEST_SUITE_P(ZeroToTen, Degree, ::testing::Range(0, 11));

// Observation counts 1 to 17 cover every remainder of a vector width up to 16.
const int kObservationCounts[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                  10, 11, 12, 13, 14, 15, 16, 17, 100};

TEST(Polleg, ProductOverVariablesMatchesTheReference) {
  const int nvar = 5;
  support::Random random(17);
  for (int nobs : kObservationCounts) {
    const Vec x = random.Uniforms(nobs * nvar);
    for (int trial = 0; trial < 5; trial++) {
      Ints degrees(nvar);
      // The remainder lies in 0 to 10, so each drawn degree is valid.
      for (int& g : degrees) g = static_cast<int>(random.Next() % 11);
      EXPECT_TRUE(SameBits(ref::Polleg(x, degrees, nobs, nvar),
                           Polleg(x, degrees, nobs, nvar)))
          << nobs << " observations";
    }
  }
}

// A constant term computed as 0 * x would turn the NaN and infinite coordinates into NaN; the
// expected ones show that they do not enter.
TEST(Polleg, DegreesZeroReadNoCoordinate) {
  EXPECT_EQ(Polleg({NAN, INFINITY, NAN, 1e300}, {0, 0}, 2, 2), (Vec{1, 1}));
}

// An empty product is 1. The degree 11 would raise the error if it were looked at.
TEST(Polleg, NoVariablesGivesOne) {
  for (int nvar : {0, -1, INT_MIN}) {
    EXPECT_EQ(Polleg({2, 3, 4}, {11}, 3, nvar), (Vec{1, 1, 1})) << nvar;
  }
}

// Both degrees are invalid, yet the call must return normally: degrees are examined per
// observation, and there is none.
TEST(Polleg, NoObservationsExaminesNoDegree) {
  for (int nobs : {0, -1, INT_MIN}) {
    EXPECT_TRUE(SameBits(Vec{kSentinel}, Polleg({2}, {11, -1}, nobs, 2)))
        << nobs;
  }
}

class BadDegree : public ::testing::TestWithParam<int> {};

// The first invalid degree is printed, then the error is raised; result[0]
// holds the product of the factors before it, later entries are untouched.
TEST_P(BadDegree, PrintsThenFailsLeavingThePartialProduct) {
  const int bad = GetParam();
  Vec x = support::Random(3).Uniforms(3 * 4);
  // The last degree is invalid too, but the transcript may name only the first bad one.
  Ints degrees = {2, 3, bad, 12};
  Vec result(3, kSentinel);
  EXPECT_EQ(Polleg(x, degrees, 3, 4, result), host::Exit::kError);
  EXPECT_EQ(host::Transcript(), BadDegreeTranscript(bad));
  // Index 0 + 3 is the first observation of the second variable, as there are three observations.
  // The nesting follows the order in which the factors are multiplied, since another order could
  // round differently.
  const double partial =
      ref::Legendre(3, x[0 + 3]) * (ref::Legendre(2, x[0]) * 1.0);
  EXPECT_TRUE(SameBits(Vec{partial, kSentinel, kSentinel}, result));

  // With the bad degree in front, no factor has been applied and result[0] holds only the starting
  // 1.0.
  degrees = {bad, 1};
  result.assign(3, kSentinel);
  EXPECT_EQ(Polleg(x, degrees, 3, 2, result), host::Exit::kError);
  EXPECT_EQ(host::Transcript(), BadDegreeTranscript(bad));
  EXPECT_TRUE(SameBits(Vec{1.0, kSentinel, kSentinel}, result));
}

INSTANTIATE_TEST_SUITE_P(Invalid, BadDegree,
                         ::testing::Values(11, -1, 100, INT_MAX, INT_MIN));

// TCpolleg2 with its own copies of everything it touches.
struct Design {
  int nmono, nobs, nvar;
  Vec x;
  Ints structure, work;
  Vec design;
  host::Exit exit;
};

// Buffer sizes are passed apart from the counts, so that tests with zero or negative counts still
// have sentinels to inspect. The -99 in work is no valid degree and marks entries never filled.
Design Tpolleg(int nmono, int nobs, int nvar, Vec x, Ints structure,
               std::size_t design_size, std::size_t work_size) {
  Design d{nmono,
           nobs,
           nvar,
           std::move(x),
           std::move(structure),
           Ints(work_size, -99),
           Vec(design_size, kSentinel),
           host::Exit::kReturned};
  host::Reset();
  d.exit = host::Call([&] {
    TCpolleg2(d.x.data(), d.structure.data(), &d.nmono, &d.nobs, &d.nvar,
              d.work.data(), d.design.data());
  });
  return d;
}

// structure is column-major, one row per monomial: with four monomials, row 2 consists of entries
// 2 and 6.
Ints Row(const Ints& structure, int nmono, int nvar, int i) {
  Ints row(nvar);
  for (int j = 0; j < nvar; j++) row[j] = structure[i + nmono * j];
  return row;
}

TEST(Design, ColumnsMatchTheReferenceAndWorkEndsOnTheLastRow) {
  const int nmono = 8, nvar = 3;
  support::Random random(23);
  for (int nobs : kObservationCounts) {
    SCOPED_TRACE(::testing::Message() << nobs << " observations");
    const Vec x = random.Uniforms(nobs * nvar);
    Ints structure(nmono * nvar);
    for (int& g : structure) g = static_cast<int>(random.Next() % 11);
    // An all-zero row must give a column of exact ones, checked after the loop.
    for (int j = 0; j < nvar; j++) structure[3 + nmono * j] = 0;  // constant
    const Design d =
        Tpolleg(nmono, nobs, nvar, x, structure, nobs * nmono, nvar);
    ASSERT_EQ(d.exit, host::Exit::kReturned);
    EXPECT_EQ(host::Transcript(), "");
    for (int i = 0; i < nmono; i++) {
      EXPECT_TRUE(SameBits(
          ref::Polleg(x, Row(structure, nmono, nvar, i), nobs, nvar),
          Vec(d.design.begin() + nobs * i, d.design.begin() + nobs * (i + 1))))
          << "monomial " << i;
    }
    EXPECT_TRUE(SameBits(Vec(nobs, 1.0), Vec(d.design.begin() + nobs * 3,
                                             d.design.begin() + nobs * 4)));
    // work is refilled for each monomial, so the last row is what remains.
    EXPECT_EQ(d.work, Row(structure, nmono, nvar, nmono - 1));
  }
}

// Columns before the bad monomial complete, its column partial in the first
// row, work holding its row.
TEST(Design, BadDegreeStopsInItsMonomial) {
  const int nmono = 4, nobs = 3, nvar = 2;
  const Vec x = support::Random(29).Uniforms(nobs * nvar);
  // Rows: (1, 2), (3, 0), (4, 11), (2, 2).
  const Ints structure = {1, 3, 4, 2, 2, 0, 11, 2};
  const Design d = Tpolleg(nmono, nobs, nvar, x, structure, nobs * nmono, nvar);
  EXPECT_EQ(d.exit, host::Exit::kError);
  EXPECT_EQ(host::Transcript(), BadDegreeTranscript(11));
  // Six values of two finished columns, then the one factor stored before degree 11 stopped the
  // third; resize fills the remaining five places with sentinels.
  Vec expected = ref::Polleg(x, {1, 2}, nobs, nvar);
  for (double v : ref::Polleg(x, {3, 0}, nobs, nvar)) expected.push_back(v);
  expected.push_back(ref::Legendre(4, x[0]) * 1.0);
  expected.resize(nobs * nmono, kSentinel);
  EXPECT_TRUE(SameBits(expected, d.design));
  EXPECT_EQ(d.work, (Ints{4, 11}));
}

TEST(Design, NoObservationsFillsWorkButExaminesNoDegree) {
  for (int nobs : {0, -3}) {
    SCOPED_TRACE(nobs);
    // The rows are (1, 11), (-1, 2) and (5, 6). Two hold invalid degrees that pass unnoticed, and
    // work ends on the last row.
    const Design d = Tpolleg(3, nobs, 2, {0.5}, {1, -1, 5, 11, 2, 6}, 4, 2);
    EXPECT_EQ(d.exit, host::Exit::kReturned);
    EXPECT_EQ(host::Transcript(), "");
    EXPECT_TRUE(SameBits(Vec(4, kSentinel), d.design));
    EXPECT_EQ(d.work, (Ints{5, 6}));
  }
}

TEST(Design, NoVariablesGivesOnesAndLeavesWork) {
  for (int nvar : {0, -2}) {
    SCOPED_TRACE(nvar);
    // With no variables there is no row to copy, so work keeps its marks while all 2 * 3 products
    // are empty and equal 1.
    const Design d = Tpolleg(2, 3, nvar, {0.5}, {11}, 6, 2);
    EXPECT_EQ(d.exit, host::Exit::kReturned);
    EXPECT_TRUE(SameBits(Vec(6, 1.0), d.design));
    EXPECT_EQ(d.work, (Ints{-99, -99}));
  }
}

TEST(Design, NoMonomialsWritesNothing) {
  for (int nmono : {0, -1}) {
    const Design d = Tpolleg(nmono, 3, 2, Vec(6, 0.5), {11, 11}, 6, 2);
    EXPECT_EQ(d.exit, host::Exit::kReturned);
    EXPECT_TRUE(SameBits(Vec(6, kSentinel), d.design)) << nmono;
    EXPECT_EQ(d.work, (Ints{-99, -99})) << nmono;
  }
}

// Degree 1 on variable j alone copies the sample's column j, each value
// multiplied by 1.0: a signalling NaN comes out quiet, all else unchanged.
TEST(Design, UnitRowCopiesTheSampleColumn) {
  // The top mantissa bit, which separates quiet from signalling NaNs. Arithmetic on a signalling
  // NaN sets it and here must keep the payload: 0x7FF0000000000123 becomes 0x7FF8000000000123.
  const std::uint64_t quiet = 0x0008000000000000u;
  const double signalling = support::FromBits(0x7FF0000000000123u);
  ASSERT_TRUE(std::isnan(signalling));
  const Vec column = {0.25,   -0.0, 0.0,        INFINITY, -INFINITY,
                      5e-324, NAN,  signalling, -3e300,   1.0 / 3};
  const int nobs = column.size();
  Vec x(nobs, 7.0);  // variable 0 is never read
  x.insert(x.end(), column.begin(), column.end());
  const Design d = Tpolleg(1, nobs, 2, x, {0, 1}, nobs, 2);
  ASSERT_EQ(d.exit, host::Exit::kReturned);
  for (int i = 0; i < nobs; i++) {
    const std::uint64_t want =
        Bits(column[i]) | (std::isnan(column[i]) ? quiet : 0);
    // Compares raw bits because SameBits accepts any two NaNs and would miss a changed payload.
    EXPECT_EQ(Bits(d.design[i]), want) << i;
  }
}

}  // namespace
