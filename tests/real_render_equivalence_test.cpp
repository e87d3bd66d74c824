// The fast Fw.d renderer and its compile-time forms against the std::to_chars reference, over
// several million doubles chosen where a shortcut would go wrong: every magnitude, exact and near
// halves, the edges of powers of ten and the values at which each field starts to overflow.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "rinex/field_render.hpp"
#include "rinex/fixed_width_render.hpp"
#include "support/neighbours.hpp"

namespace quorvel {
namespace {

struct Field {
  int width;
  int decimals;
};

// The fields the program writes, wider and longer ones, d = 0, and the narrow fields where the
// "0" before the point only sometimes fits.
constexpr Field kFields[] = {{14, 3}, {11, 7}, {13, 7}, {14, 4}, {20, 10}, {30, 19},
                             {8, 0},  {5, 3},  {4, 3},  {9, 7},  {2, 0}};

std::string describe(double value, Field field) {
  std::ostringstream os;
  os << "F" << field.width << "." << field.decimals << " of " << std::hexfloat << value
     << std::defaultfloat << " (" << value << ")";
  return os.str();
}

// Renders each value through both paths and records the first few disagreements.
class Comparer {
 public:
  void check(double value) {
    for (Field field : kFields) check(value, field);
    // The compile-time forms of the per-layout records: F11.7 of the epoch lines and fields of
    // its shape, which take a shortcut, and one that does not.
    check_fixed<11, 7>(value);
    check_fixed<13, 9>(value);
    check_fixed<14, 3>(value);
  }

  template <int W, int D>
  void check_fixed(double value) {
    char fast[kBufSize];
    char reference[kBufSize];
    std::memset(fast, '#', sizeof fast);
    std::memset(reference, '#', sizeof reference);
    render_real_fixed<W, D>(fast, value);
    render_real_reference(reference, value, W, D);
    if (std::memcmp(fast, reference, W) != 0 || fast[W] != '#') {
      ++mismatches_;
      if (mismatches_ <= kReported) {
        ADD_FAILURE() << "compile-time " << describe(value, {W, D}) << ": fast \""
                      << std::string(fast, W + 1) << "\" reference \""
                      << std::string(reference, W + 1) << "\"";
      }
    }
  }

  void check(double value, Field field) {
    char fast[kBufSize];
    char reference[kBufSize];
    std::memset(fast, '#', sizeof fast);
    std::memset(reference, '#', sizeof reference);
    render_real(fast, value, field.width, field.decimals);
    render_real_reference(reference, value, field.width, field.decimals);
    auto width = static_cast<std::size_t>(field.width);
    if (std::memcmp(fast, reference, width) != 0 || fast[width] != '#') {
      ++mismatches_;
      if (mismatches_ <= kReported) {
        ADD_FAILURE() << describe(value, field) << ": fast \"" << std::string(fast, width + 1)
                      << "\" reference \"" << std::string(reference, width + 1) << "\"";
      }
    }
  }

  // x and its n neighbours on each side, for both signs.
  void check_around(double x, int n) {
    test::for_each_neighbour(x, n, [this](double v) { check(v); });
  }

  long mismatches() const { return mismatches_; }

 private:
  static constexpr int kBufSize = 64;
  static constexpr long kReported = 10;
  long mismatches_ = 0;
};

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// A double with the given sign, unbiased exponent and 52 random fraction bits.
double with_exponent(std::mt19937_64& rng, int exponent) {
  std::uint64_t fraction = rng() & ((1ULL << 52) - 1);
  std::uint64_t sign = rng() & (1ULL << 63);
  auto biased = static_cast<std::uint64_t>(exponent + 1023);
  return from_bits(sign | (biased << 52) | fraction);
}

TEST(RealRenderEquivalenceTest, RandomBitPatterns) {
  // Every exponent equally likely: huge values, tiny ones, subnormals, infinities and NaNs.
  std::mt19937_64 rng(0x5eed0001);
  Comparer comparer;
  for (int i = 0; i < 200000; ++i) comparer.check(from_bits(rng()));
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, RandomValuesOfFieldMagnitude) {
  // Exponents from about 1e-22 to 1e13, where the fields show digits or round to zero.
  std::mt19937_64 rng(0x5eed0002);
  std::uniform_int_distribution<int> exponent(-73, 43);
  Comparer comparer;
  for (int i = 0; i < 1200000; ++i) comparer.check(with_exponent(rng, exponent(rng)));
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, SubnormalsAndSmallestNormals) {
  std::mt19937_64 rng(0x5eed0003);
  Comparer comparer;
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t sign = rng() & (1ULL << 63);
    std::uint64_t fraction = rng() >> (12 + rng() % 52);  // all bit lengths of the fraction
    comparer.check(from_bits(sign | fraction));
    comparer.check(from_bits(sign | (1ULL << 52) | fraction));
  }
  comparer.check_around(std::numeric_limits<double>::denorm_min(), 16);
  comparer.check_around(std::numeric_limits<double>::min(), 16);
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, ExactHalves) {
  // An exact half at d decimals is an odd multiple of 2^-(d+1): odd/16 at three decimals,
  // odd/256 at seven. Odd multipliers of every bit length reach up to field overflow and beyond.
  std::mt19937_64 rng(0x5eed0004);
  Comparer comparer;
  for (int decimals : {0, 3, 4, 7, 10, 19}) {
    for (int i = 0; i < 60000; ++i) {
      int bits = 1 + static_cast<int>(rng() % 53);
      std::uint64_t odd = (rng() >> (64 - bits)) | 1;
      double value = std::ldexp(static_cast<double>(odd), -(decimals + 1));
      comparer.check(rng() & 1 ? value : -value);
    }
  }
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, NearestDoublesToDecimalHalves) {
  // (2k+1)/2000 and (2k+1)/2e7 are halves in decimal but, mostly, not in binary: the double is
  // a hair above or below, and so are its neighbours.
  std::mt19937_64 rng(0x5eed0005);
  std::uniform_int_distribution<std::int64_t> k3(0, 20000000000000LL);
  std::uniform_int_distribution<std::int64_t> k7(0, 20000000000LL);
  Comparer comparer;
  for (int i = 0; i < 50000; ++i) {
    comparer.check_around(static_cast<double>(2 * k3(rng) + 1) / 2000.0, 1);
    comparer.check_around(static_cast<double>(2 * k7(rng) + 1) / 2e7, 1);
  }
  // Small numerators, where the halves are densest among the values the fields hold.
  for (int k = 0; k < 40000; ++k) {
    comparer.check(static_cast<double>(2 * k + 1) / 2000.0);
    comparer.check(static_cast<double>(2 * k + 1) / 2e7);
    comparer.check(static_cast<double>(2 * k + 1) / 2e4);
  }
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, PowersOfTenAndRoundingCarries) {
  Comparer comparer;
  for (int p = -20; p <= 20; ++p) {
    std::string text = "1e" + std::to_string(p);
    double power = std::strtod(text.c_str(), nullptr);
    comparer.check_around(power, 64);
    // Just below a power of ten, where rounding at d decimals carries into a new digit.
    for (Field field : kFields) {
      double below = power - 5.0 * std::pow(10.0, -(field.decimals + 1));
      comparer.check_around(below, 16);
    }
  }
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, SecondsOfEpochs) {
  // The seconds of the epoch lines: what the calendar conversion gives for whole, half and
  // millisecond times (a hair off the decimal value), and random values of a minute.
  std::mt19937_64 rng(0x5eed0006);
  Comparer comparer;
  for (int ms = 0; ms < 60000; ++ms) {
    const double seconds = static_cast<double>(ms) * 0.001;
    comparer.check_around(seconds, 2);
    comparer.check_around(seconds / 86400.0 * 24.0 * 60.0 * 60.0, 1);
  }
  for (int i = 0; i < 100000; ++i) {
    comparer.check(static_cast<double>(rng() >> 11) * 0x1p-53 * 60.0);
  }
  comparer.check_around(59.99999995, 64);
  comparer.check_around(9.99999995, 64);
  EXPECT_EQ(comparer.mismatches(), 0);
}

TEST(RealRenderEquivalenceTest, FieldOverflowEdges) {
  Comparer comparer;
  for (const char* edge : {"9999999999.9995", "999999999.9995", "9999999999.999", "10000000000",
                           "1000000000", "999.99999995", "99.99999995", "99999.99999995",
                           "9999.99999995", "999999999.99995", "99999999.99995"}) {
    comparer.check_around(std::strtod(edge, nullptr), 256);
  }
  // For every field: the largest value that fits, 10^(w-d-1) - 0.5*10^-d, and the most negative,
  // -(10^(w-d-2) - 0.5*10^-d).
  for (Field field : kFields) {
    double half_unit = 0.5 * std::pow(10.0, -field.decimals);
    comparer.check_around(std::pow(10.0, field.width - field.decimals - 1) - half_unit, 256);
    comparer.check_around(std::pow(10.0, field.width - field.decimals - 2) - half_unit, 256);
  }
  EXPECT_EQ(comparer.mismatches(), 0);
}

}  // namespace
}  // namespace quorvel
