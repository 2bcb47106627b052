// Test data and bit-level comparisons shared by the native tests.
#ifndef KORVANE_TESTS_SUPPORT_H
#define KORVANE_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace support {

using Vec = std::vector<double>;

// Stands for "not written by the call": no routine can produce it here.
constexpr double kSentinel = -777.25;

inline std::uint64_t Bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double FromBits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Identical bits, or both NaN: NaN payloads are not part of the contract.
inline bool Same(double a, double b) {
  return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
}

inline std::string Show(double x) {
  std::ostringstream out;
  out << std::hexfloat << x << " (" << std::defaultfloat << x << ")";
  return out.str();
}

inline ::testing::AssertionResult SameBits(double expected, double actual) {
  if (Same(expected, actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected " << Show(expected) << ", got " << Show(actual);
}

inline ::testing::AssertionResult SameBits(const Vec& expected,
                                           const Vec& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "lengths " << expected.size() << " and " << actual.size();
  }
  for (std::size_t i = 0; i < expected.size(); i++) {
    if (!Same(expected[i], actual[i])) {
      return ::testing::AssertionFailure()
             << "first difference at [" << i << "]: expected "
             << Show(expected[i]) << ", got " << Show(actual[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult AllNaN(const Vec& x) {
  for (std::size_t i = 0; i < x.size(); i++) {
    if (!std::isnan(x[i])) {
      return ::testing::AssertionFailure() << "[" << i << "] is " << Show(x[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// SplitMix64: the same stream on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  // Uniform on [-1, 1), in steps of 2^-52.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1p-52 - 1.0; }

  // Random sign, 53-bit mantissa and a binary exponent in [-spread, spread]:
  // sums of such terms round differently in almost any other order.
  double Wide(int spread) {
    const int e = static_cast<int>(Next() % (2 * spread + 1)) - spread;
    const double m = 1.0 + static_cast<double>(Next() >> 12) * 0x1p-52;
    return std::ldexp((Next() & 1) ? -m : m, e);
  }

  Vec Uniforms(std::size_t n) {
    Vec x(n);
    for (double& v : x) v = Uniform();
    return x;
  }

  Vec Wides(std::size_t n, int spread) {
    Vec x(n);
    for (double& v : x) v = Wide(spread);
    return x;
  }

 private:
  std::uint64_t state_;
};

}  // namespace support

#endif  // KORVANE_TESTS_SUPPORT_H
