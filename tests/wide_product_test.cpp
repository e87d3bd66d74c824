// The 128-bit product and rounding that the exact renderers use where the compiler has no 128-bit
// integer, run on every target: held to a table of products and roundings worked out by hand
// (carries through every column, the halves at each word boundary, the edge of 10^19), and over
// many pseudo-random ones to a product of 16-bit digits and, where there is one, to the
// compiler's 128-bit integer.
#include "rinex/wide_product.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "rinex/fixed_width_render.hpp"

namespace {

using quorvel::multiply_wide_portable;
using quorvel::WideProduct;
using quorvel::render_detail::round_scaled_portable;

// The schoolbook product of 16-bit digits: another algorithm than the one under test.
WideProduct multiply_by_digits(std::uint64_t a, std::uint64_t b) {
  std::array<std::uint64_t, 8> column{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      column[static_cast<std::size_t>(i + j)] +=
          (a >> (16 * i) & 0xFFFF) * (b >> (16 * j) & 0xFFFF);
    }
  }
  std::uint64_t carry = 0;
  WideProduct product{0, 0};
  for (std::size_t k = 0; k < 8; ++k) {
    const std::uint64_t sum = column[k] + carry;
    const std::uint64_t digit = sum & 0xFFFF;
    carry = sum >> 16;
    if (k < 4) {
      product.low |= digit << (16 * k);
    } else {
      product.high |= digit << (16 * (k - 4));
    }
  }
  return product;
}

struct ProductRow {
  std::uint64_t a, b;
  WideProduct product;
};

constexpr ProductRow kProducts[] = {
    {0x0000000000000000ULL, 0x0000000000000000ULL, {0x0000000000000000ULL, 0x0000000000000000ULL}},
    {0x0000000000000001ULL, 0x0000000000000001ULL, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, {0xFFFFFFFFFFFFFFFEULL, 0x0000000000000001ULL}},
    {0xFFFFFFFFFFFFFFFFULL, 0x0000000000000001ULL, {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}},
    {0xFFFFFFFFFFFFFFFFULL, 0x0000000000000002ULL, {0x0000000000000001ULL, 0xFFFFFFFFFFFFFFFEULL}},
    {0x0000000100000000ULL, 0x0000000100000000ULL, {0x0000000000000001ULL, 0x0000000000000000ULL}},
    {0x00000000FFFFFFFFULL, 0x00000000FFFFFFFFULL, {0x0000000000000000ULL, 0xFFFFFFFE00000001ULL}},
    {0x8000000000000000ULL, 0x0000000000000002ULL, {0x0000000000000001ULL, 0x0000000000000000ULL}},
    {0x00000000FFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, {0x00000000FFFFFFFEULL, 0xFFFFFFFF00000001ULL}},
    {0xFFFFFFFF00000000ULL, 0xFFFFFFFF00000000ULL, {0xFFFFFFFE00000001ULL, 0x0000000000000000ULL}},
    {0x00000000FFFFFFFFULL, 0xFFFFFFFF00000000ULL, {0x00000000FFFFFFFEULL, 0x0000000100000000ULL}},
    {0x001FFFFFFFFFFFFFULL, 0x8AC7230489E80000ULL, {0x001158E460913CFFULL, 0x7538DCFB76180000ULL}},
    {0x0010000000000000ULL, 0x8AC7230489E80000ULL, {0x0008AC7230489E80ULL, 0x0000000000000000ULL}},
    {0x8000000080000000ULL, 0x8000000080000000ULL, {0x4000000080000000ULL, 0x4000000000000000ULL}},
    {0x00000001FFFFFFFFULL, 0x00000001FFFFFFFFULL, {0x0000000000000003ULL, 0xFFFFFFFC00000001ULL}},
    {0x8AC7230489E80000ULL, 0x8AC7230489E80000ULL, {0x4B3B4CA85A86C47AULL, 0x098A224000000000ULL}},
    {0x123456789ABCDEF0ULL, 0x0FEDCBA987654321ULL, {0x0121FA00AD77D742ULL, 0x2236D88FE5618CF0ULL}},
};

TEST(WideProduct, HardCases) {
  for (const ProductRow& row : kProducts) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.a << " * " << row.b);
    const WideProduct product = multiply_wide_portable(row.a, row.b);
    EXPECT_EQ(product.high, row.product.high);
    EXPECT_EQ(product.low, row.product.low);
    EXPECT_EQ(multiply_wide_portable(row.b, row.a), row.product);
    EXPECT_EQ(multiply_by_digits(row.a, row.b), row.product);
  }
}

// A value of a random number of bits, so that short and long factors, and words of all ones,
// come up as often as full-width ones.
std::uint64_t random_factor(std::mt19937_64& random) {
  const std::uint64_t bits = random();
  switch (random() % 4) {
    case 0: return bits >> (random() % 64);
    case 1: return ~(bits >> (random() % 64));
    default: return bits;
  }
}

TEST(WideProduct, PseudoRandomFactors) {
  std::mt19937_64 random(20270105);
  for (int i = 0; i < 2'000'000; ++i) {
    const std::uint64_t a = random_factor(random);
    const std::uint64_t b = random_factor(random);
    const WideProduct product = multiply_wide_portable(a, b);
    ASSERT_EQ(product, multiply_by_digits(a, b)) << std::hex << a << " * " << b;
#if defined(__SIZEOF_INT128__)
    __extension__ const unsigned __int128 wide = static_cast<unsigned __int128>(a) * b;
    ASSERT_EQ(product.high, static_cast<std::uint64_t>(wide >> 64)) << std::hex << a << " * " << b;
    ASSERT_EQ(product.low, static_cast<std::uint64_t>(wide)) << std::hex << a << " * " << b;
#endif
  }
}

struct RoundingRow {
  WideProduct scaled;
  int exponent;
  bool fits;  // below 10^19
  std::uint64_t rounded;
};

constexpr RoundingRow kRoundings[] = {
    {{0x0000000000000000ULL, 0x0000000000000003ULL}, -1, true, 2ULL},  // a half: to even, up
    {{0x0000000000000000ULL, 0x0000000000000005ULL}, -1, true, 2ULL},  // a half: to even, down
    {{0x0000000000000000ULL, 0x0000000000000007ULL}, -1, true, 4ULL},
    {{0x0000000000000000ULL, 0x000000000000000BULL}, -2, true, 3ULL},   // above the half
    {{0x0000000000000000ULL, 0x0000000000000009ULL}, -2, true, 2ULL},   // below the half
    {{0x0000000000000000ULL, 0x8000000000000000ULL}, -64, true, 0ULL},  // the half at a shift of 64
    {{0x0000000000000001ULL, 0x8000000000000000ULL}, -64, true, 2ULL},
    {{0x0000000000000001ULL, 0x8000000000000000ULL}, -64, true, 2ULL},
    {{0x0000000000000001ULL, 0x8000000000000001ULL}, -64, true, 2ULL},  // just above it
    {{0x0000000000000001ULL, 0x0000000000000000ULL},
     -65,
     true,
     0ULL},  // the half in the high word alone
    {{0x0000000000000003ULL, 0x0000000000000000ULL}, -65, true, 2ULL},
    {{0x0000000000000001ULL, 0x0000000000000001ULL}, -65, true, 1ULL},   // above it by the low word
    {{0x0010000000000000ULL, 0x0000000000000000ULL}, -117, true, 0ULL},  // the largest shift
    {{0x001FFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, -117, true, 1ULL},
    {{0x001FFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL},
     -60,
     true,
     144115188075855872ULL},  // bits from both words
    {{0x001FFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, -54, true, 9223372036854775808ULL},
    {{0x0000000000000000ULL, 0x8AC7230489E7FFFFULL},
     0,
     true,
     9999999999999999999ULL},                                          // the largest that fits
    {{0x0000000000000000ULL, 0x8AC7230489E80000ULL}, 0, false, 0ULL},  // the smallest that does not
    {{0x0000000000000001ULL, 0x158E460913CFFFFDULL}, -1, true, 9999999999999999998ULL},
    {{0x0000000000000001ULL, 0x158E460913CFFFFFULL}, -1, false, 0ULL},  // rounded up to 10^19
    {{0x0000000000000000ULL, 0x0022B1C8C12279FFULL},
     10,
     true,
     9999999999999998976ULL},  // the largest left shift
    {{0x0000000000000000ULL, 0x0022B1C8C1227A00ULL}, 10, false, 0ULL},
    {{0x0000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL}, 1, false, 0ULL},
    {{0x0000000000000001ULL, 0xFFFFFFFFFFFFFFFFULL},
     -1,
     false,
     0ULL},  // a carry out of the low word
    {{0x001FFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL},
     0,
     false,
     0ULL},  // the high word alone overflows
};

TEST(WideProduct, RoundingHardCases) {
  for (const RoundingRow& row : kRoundings) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.scaled.high << ":" << row.scaled.low
                                      << std::dec << " * 2^" << row.exponent);
    std::uint64_t rounded = 0;
    ASSERT_EQ(round_scaled_portable(row.scaled, row.exponent, rounded), row.fits);
    if (row.fits) {
      EXPECT_EQ(rounded, row.rounded);
    }
  }
}

#if defined(__SIZEOF_INT128__)
// The rounding of render_real_core with the compiler's 128-bit integer, over the products of
// mantissas and powers of ten it meets and every exponent.
TEST(WideProduct, RoundingAgreesWithTheCompilersIntegers) {
  __extension__ typedef unsigned __int128 uint128;
  std::mt19937_64 random(20270106);
  for (int i = 0; i < 1'000'000; ++i) {
    const std::uint64_t mantissa = random() >> (11 + random() % 53);
    const auto decimals = static_cast<std::size_t>(random() % 20);
    const int exponent = static_cast<int>(random() % 128) - 117;
    const uint128 scaled =
        static_cast<uint128>(mantissa) * quorvel::render_detail::kPow10[decimals];
    uint128 q;
    if (exponent >= 0) {
      q = scaled << exponent;
    } else {
      const int shift = -exponent;
      q = scaled >> shift;
      const uint128 rest = scaled - (q << shift);
      const uint128 half = static_cast<uint128>(1) << (shift - 1);
      q += (rest > half) | ((rest == half) & static_cast<bool>(q & 1));
    }
    std::uint64_t rounded = 0;
    const bool fits = round_scaled_portable(
        {static_cast<std::uint64_t>(scaled >> 64), static_cast<std::uint64_t>(scaled)}, exponent,
        rounded);
    ASSERT_EQ(fits, q < quorvel::render_detail::kPow10[19])
        << std::hex << mantissa << std::dec << " * 10^" << decimals << " * 2^" << exponent;
    if (fits) {
      ASSERT_EQ(rounded, static_cast<std::uint64_t>(q))
          << std::hex << mantissa << std::dec << " * 10^" << decimals << " * 2^" << exponent;
    }
  }
}
#endif

}  // namespace
