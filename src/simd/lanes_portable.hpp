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

namespace quorvel::lanes {

struct Portable {
  static constexpr VectorUnit kUnit = VectorUnit::portable;
  static constexpr std::size_t kValues = 1;  // values of a group
  static constexpr std::size_t kTexts = 1;   // text registers of a group
  using Wide = std::uint64_t;                // a value's 64 bits
  struct Text {
    std::uint64_t low, high;
  };
  using Mask = bool;
  struct Extra {};

  // Constants, made at compile time.
  static constexpr Wide splat(std::uint64_t v) { return v; }
  static constexpr Wide above_constant(std::uint64_t v) { return v; }
  static constexpr Wide equal_constant(std::uint64_t v) { return v; }
  static constexpr Text blocks(std::uint64_t low, std::uint64_t high) { return {low, high}; }
  static constexpr Extra extra() { return {}; }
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

  // The digit values of whole * 10^4 + thousandths (whole below 10^9), held as the block takes
  // them: from the third on (the first two are 0 for every such value), bytes 14 and 15 left 0 for
  // the word after the block. Four groups of four digits: whole / 10^8 (one digit), whole / 10^4 %
  // 10^4, whole % 10^4 and the thousandths, each group's digits from the kernel's table of the
  // digit values of every group below 10^4, the first in the low byte.
  static void digit_values(Wide whole, Wide thousandths, Text (&digits)[kTexts],
                           const std::array<std::uint32_t, 10000>& group_digits) {
    // Below 10^9 and 10^4: 32-bit indexes into the table, whatever the width of size_t.
    const auto whole32 = static_cast<std::uint32_t>(whole);
    const std::uint32_t upper = whole32 / 10000;
    const std::uint32_t top = upper / 10000;
    const std::uint64_t third = group_digits[whole32 - upper * 10000];
    digits[0] = {
        top << 8 | std::uint64_t{group_digits[upper - top * 10000]} << 16 | third << 48,
        third >> 16 | std::uint64_t{group_digits[static_cast<std::uint32_t>(thousandths)]} << 16};
  }
  // The fill by the place of the first marked byte: the digits of columns 1 to 8 in one word, the
  // place its count of trailing zero bytes (8, the units, when they are all 0).
  template <class Fill>
  static Text fill_by_place(Text digits, Mask negative, std::size_t, const Fill& fills) {
    const std::uint64_t marked = digits.low >> 8 | digits.high << 56;
    const auto& fill = fills[static_cast<unsigned>(std::countr_zero(marked)) / 8][negative ? 1 : 0];
    return {fill.low, fill.high};
  }

  // 16-byte blocks.
  static Text bytes_or(Text a, Text b) { return {a.low | b.low, a.high | b.high}; }
  template <bool kBlankFirst>
  static std::uint64_t load_next(const Extra&, const std::uint16_t* next) {
    return kBlankFirst ? next[0] & 0xFF00U : next[0];
  }
  // The digits (from the third on), then the two bytes after the block.
  template <bool kBlankFirst>
  static Text after_block(const Extra&, Text digits, std::uint64_t word, std::size_t) {
    return {digits.low, digits.high | word << 48};
  }
  static void store_value(char* dst, const Text (&texts)[kTexts], std::size_t) {
    store_word(dst, texts[0].low);
    store_word(dst + 8, texts[0].high);
  }

  // The eight bytes of a word in the order of its bits, byte 0 first.
  static void store_word(char* dst, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(dst, &word, 8);
  }
};

}  // namespace quorvel::lanes
