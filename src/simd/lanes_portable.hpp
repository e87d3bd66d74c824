// The portable lane type: one value at a time in a 64-bit word, a 16-byte block of text as two
// words (bytes 0-7 in the first, byte 0 in its low bits) that go to memory in that order whatever
// the byte order of the processor. Every build has it, and the equivalence tests prove it with
// the same tables as the vector lane types (tests/observation_columns_test.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vector_unit.hpp"

namespace quorvel::portable {

struct Lanes {
  static constexpr VectorUnit kUnit = VectorUnit::portable;
  static constexpr std::size_t kValues = 1;  // values of a group
  static constexpr std::size_t kTexts = 1;   // text registers of a group
  using Wide = std::uint64_t;                // a value's 64 bits
  struct Text {
    std::uint64_t low, high;
  };
  using Mask = bool;

  // Constants, made at compile time.
  static constexpr Wide splat(std::uint64_t v) { return v; }
  static constexpr Wide above_constant(std::uint64_t v) { return v; }
  static constexpr Wide equal_constant(std::uint64_t v) { return v; }
  static constexpr Text blocks(std::uint64_t low, std::uint64_t high) { return {low, high}; }
  // Read where they are used: as immediates.
  template <class Constants>
  static const Constants& read(const Constants& c) {
    return c;
  }

  // 64-bit lanes.
  static Wide load(const double* values) {
    std::uint64_t bits;
    std::memcpy(&bits, values, 8);
    return bits;
  }
  static Wide bit_and(Wide a, Wide b) { return a & b; }
  static Wide bit_or(Wide a, Wide b) { return a | b; }
  static Wide add(Wide a, Wide b) { return a + b; }
  static Wide subtract(Wide a, Wide b) { return a - b; }
  template <int N>
  static Wide shift_right(Wide a) {
    return a >> N;
  }
  template <int N>
  static Wide shift_left(Wide a) {
    return a << N;
  }
  // a * b for a and b below 2^32.
  static Wide multiply_words(Wide a, Wide b) { return a * b; }
  static Wide add_as_doubles(Wide a, Wide b) {
    return std::bit_cast<std::uint64_t>(std::bit_cast<double>(a) + std::bit_cast<double>(b));
  }
  // x > c for x and c below 2^63; x == c for x and c below 2^32.
  static Mask above(Wide x, Wide c) { return x > c; }
  static Mask equal(Wide x, Wide c) { return x == c; }
  // x <= c as doubles, for c below zero: the order of the bits of the values at most c, which all
  // have the sign bit, is that of their magnitudes. (A not-a-number x gives either answer; the
  // kernel sends it to the exact path in any case.)
  static Mask at_most_as_doubles(Wide x, Wide c) { return x >= c; }
  static Mask mask_or(Mask a, Mask b) { return a || b; }
  template <class Constants>
  static bool any(const Constants&, Mask m, std::size_t) {
    return m;
  }
  static Wide select(Mask m, Wide a, Wide b) { return m ? b : a; }

  // 16-byte blocks.
  static Text bytes_or(Text a, Text b) { return {a.low | b.low, a.high | b.high}; }

  // The eight bytes of a word in the order of its bits, byte 0 first.
  static void store_word(char* dst, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(dst, &word, 8);
  }
};

}  // namespace quorvel::portable
