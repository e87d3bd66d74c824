// The 128-bit product of two 64-bit integers from four 32-bit products, for the exact renderers
// where the compiler has no 128-bit integer (the 32-bit targets). tests/wide_product_test.cpp
// holds it to the compiler's product where there is one, and to a table of products everywhere.
#pragma once

#include <cstdint>

namespace quorvel {

struct WideProduct {
  std::uint64_t high;
  std::uint64_t low;
  friend constexpr bool operator==(const WideProduct&, const WideProduct&) = default;
};

constexpr WideProduct multiply_wide_portable(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow32 = 0xFFFFFFFFULL;
  const std::uint64_t a_low = a & kLow32;
  const std::uint64_t a_high = a >> 32;
  const std::uint64_t b_low = b & kLow32;
  const std::uint64_t b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low;
  const std::uint64_t low_high = a_low * b_high;
  const std::uint64_t high_high = a_high * b_high;
  // The column of bits 32 to 95: at most 2 * (2^32 - 1) + (2^32 - 1)^2 = 2^64 - 1, no carry out.
  const std::uint64_t middle = (low_low >> 32) + (high_low & kLow32) + low_high;
  return {high_high + (high_low >> 32) + (middle >> 32), middle << 32 | (low_low & kLow32)};
}

}  // namespace quorvel
