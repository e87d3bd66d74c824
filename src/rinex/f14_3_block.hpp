// F14.3 as one 16-byte block, one value at a time: the exact path of the F14.3 columns of the
// observation lines (observation_columns.hpp), which take it for the values their vector reading
// cannot decide, and the table behind the C/No and quality columns. The block's out-of-line parts
// are in f14_3_block.cpp. tests/observation_block_test.cpp holds the block equal to
// render_real_reference over large random samples and every edge value; any value the block
// cannot decide goes to the reference.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "field_render.hpp"

namespace quorvel {

// The two ways out of a fast path, with one signature: each writes the field as
// render_real_reference(dst, value, 14, 3) does, then the two bytes of `next`, the first in its
// low byte.
// The reference itself, for the values the one-value block below cannot decide:
[[gnu::cold]] void render_f14_3_block_reference(char* dst, double value, int next);
// The one-value block, for the values that the vector forms leave:
[[gnu::cold]] void render_f14_3_block_exact(char* dst, double value, int next);

namespace render_detail {

// The number of decimal digits of v (1 for 0), from its bit width: within one bit width the count
// changes at most once, at a power of ten, which adding the entry carries past bit 32.
inline constexpr std::array<std::uint64_t, 32> kDigitCountSteps = [] {
  std::array<std::uint64_t, 32> steps{};
  for (std::size_t bits = 1; bits <= 32; ++bits) {
    const std::uint64_t low = bits == 1 ? 0 : std::uint64_t{1} << (bits - 1);
    const std::uint64_t high = (std::uint64_t{1} << bits) - 1;
    std::uint64_t digits = 1;
    std::uint64_t power = 10;  // 10^digits
    while (power <= low) {
      ++digits;
      power *= 10;
    }
    steps[bits - 1] = power <= high ? ((digits + 1) << 32) - power : digits << 32;
  }
  return steps;
}();
[[gnu::always_inline]] inline std::uint64_t decimal_digits(std::uint32_t v) {
  return (v + kDigitCountSteps[std::bit_width(v | 1) - 1]) >> 32;
}

// An F14.3 value as the block writes it: rounded half to even to thousandths on its exact binary
// value, and split at the point.
struct F14_3Parts {
  std::uint32_t whole;        // below 10^9
  std::uint32_t thousandths;  // below 1000
  bool negative;              // a minus sign shows: below zero and not rounded to zero
};

// False for the values the block leaves to the reference: ten integer digits or more, which may
// not fit, not-a-number and the infinities; and every value where words are not stored
// little-endian.
//
// Its time goes mostly in waiting for results, not in instructions: so the rare cases (a rounding
// that carries into the integer digits, a value that rounds to zero) are branches, which let the
// integer digits go ahead of the rounding of the fraction.
[[gnu::always_inline]] inline bool split_f14_3(double value, F14_3Parts& parts) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t magnitude_bits = bits & ~(1ULL << 63);
  if (std::endian::native != std::endian::little ||
      !(magnitude_bits < std::bit_cast<std::uint64_t>(999999999.0))) {
    return false;
  }
  // The exact value is mantissa * 2^-shift, with shift >= 23 here.
  std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  int shift = 1075 - static_cast<int>(magnitude_bits >> 52);
  if (shift > 63) [[unlikely]] {
    mantissa = 0;  // below 2^-11, under half of 0.001: zero
    shift = 63;
  }
  // The fraction in thousandths, rounded half to even: the rest below them, plus just under half
  // of one (exactly half when the last digit is odd), reaches one only past the half.
  const std::uint64_t below = (1ULL << shift) - 1;
  const std::uint64_t scaled = (mantissa & below) * 1000;
  auto thousandths = static_cast<std::uint32_t>(scaled >> shift);
  thousandths +=
      static_cast<std::uint32_t>(((scaled & below) + (below >> 1) + (thousandths & 1)) >> shift);
  auto whole = static_cast<std::uint32_t>(mantissa >> shift);
  // A rounding that carried into the integer digits.
  if (thousandths == 1000) [[unlikely]] {
    ++whole;
    thousandths = 0;
  }
  // No sign on what rounds to zero.
  bool negative = (bits >> 63) != 0;
  if ((whole | thousandths) == 0) [[unlikely]] {
    negative = false;
  }
  parts = {whole, thousandths, negative};
  return true;
}

// The block's 14 columns hold the last 14 of the 16 digits (leading zeros included) of
// whole * 10^4 + thousandths: column 1 the tenth integer digit, always 0 here, columns 2-10 the
// nine integer digits, column 11 the 0 between them and the thousandths, columns 12-14 the
// thousandths. Adding the entry for the sign and the count of leading zeros to these digit values
// makes the text: '0' to every digit that shows, a blank or the minus sign to the leading zeros,
// and '.' to the 0 in column 11. The two bytes after the field are left 0 for the caller.
// Indexed by sign and by the count of leading zeros (10 less the integer part's digit count).
struct alignas(16) BlockText {
  std::uint8_t bytes[16];
};
inline constexpr std::array<std::array<BlockText, 16>, 2> kBlockText = [] {
  std::array<std::array<BlockText, 16>, 2> text{};
  for (std::size_t negative = 0; negative < 2; ++negative) {
    for (std::size_t zeros = 0; zeros <= 10; ++zeros) {
      std::uint8_t* b = text[negative][zeros].bytes;
      for (std::size_t c = 0; c < 14; ++c) b[c] = '0';
      for (std::size_t c = 0; c < zeros; ++c) b[c] = ' ';
      if (negative == 1 && zeros > 0) b[zeros - 1] = '-';
      b[10] = '.';
    }
  }
  return text;
}();

// Three 16-bit groups of four digits and the thousandths: whole / 10^8 (one digit),
// whole / 10^4 % 10^4, whole % 10^4 and thousandths, from the lowest bits up: the digits of
// whole * 10^4 + thousandths in reading order.
[[gnu::always_inline]] inline void f14_3_groups(const F14_3Parts& parts, std::uint32_t group[4]) {
  const std::uint32_t upper = parts.whole / 10000;  // below 10^5
  group[0] = upper / 10000;
  group[1] = upper - group[0] * 10000;
  group[2] = parts.whole - upper * 10000;
  group[3] = parts.thousandths;
}

// The digits of two groups below 10^4, one in each 32-bit half of v, as eight bytes of digit
// values (0 to 9) in reading order: the groups split into hundreds and the rest in 32-bit lanes,
// those into tens and ones in 16-bit lanes, by multiplications that no lane overflows.
[[gnu::always_inline]] inline std::uint64_t eight_digit_values(std::uint64_t v) {
  const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007FULL;  // g / 100
  const std::uint64_t pairs = hundreds | (v - hundreds * 100) << 16;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // p / 10
  return tens | (pairs - tens * 10) << 8;
}

// The block with plain 64-bit arithmetic, for any little-endian target.
[[gnu::always_inline]] inline void write_f14_3_portable(char* dst, const F14_3Parts& parts,
                                                        std::uint64_t next) {
  std::uint32_t group[4];
  f14_3_groups(parts, group);
  const std::uint64_t high = eight_digit_values(group[0] | std::uint64_t{group[1]} << 32);
  const std::uint64_t low = eight_digit_values(group[2] | std::uint64_t{group[3]} << 32);
  const BlockText& text = kBlockText[parts.negative][10 - decimal_digits(parts.whole)];
  std::uint64_t text0;
  std::uint64_t text1;
  std::memcpy(&text0, text.bytes, 8);
  std::memcpy(&text1, text.bytes + 8, 8);
  // No byte of a sum passes 0x7F: no carry runs into the next.
  const std::uint64_t w0 = ((high >> 16) | low << 48) + text0;
  const std::uint64_t w1 = ((low >> 16) | next << 48) + text1;
  std::memcpy(dst, &w0, 8);
  std::memcpy(dst + 8, &w1, 8);
}

// F14.3 of every whole number from -128 to 127 (at index value & 0xFF), 14 columns and two spare
// bytes so that an entry is one 16-byte load. Made once, with render_real_reference.
struct alignas(16) ByteText {
  char text[16];
};
extern const std::array<ByteText, 256> kF14_3OfByte;

// The two bytes after a field as one 16-bit word, the first in its low byte.
[[gnu::always_inline]] inline std::uint32_t byte_pair(char next0, char next1) {
  return static_cast<unsigned char>(next0) | std::uint32_t{static_cast<unsigned char>(next1)} << 8;
}

}  // namespace render_detail

// F14.3 written as 16 bytes: the field's 14 columns, then `next0` and `next1` in the two columns
// after it (a record's blanks there, the digits of the fields that follow, or anything that its
// later fields overwrite). The 14 columns are those render_real_reference(dst, value, 14, 3)
// writes. This form uses plain 64-bit arithmetic and serves every target; the block takes values
// of at most nine integer digits, which always fit, sign included; the reference writes the
// others, asterisks and all.
[[gnu::always_inline]] inline void render_f14_3_block_portable(char* dst, double value, char next0,
                                                               char next1) {
  render_detail::F14_3Parts parts;
  const std::uint32_t next = render_detail::byte_pair(next0, next1);
  if (!render_detail::split_f14_3(value, parts)) [[unlikely]] {
    render_f14_3_block_reference(dst, value, static_cast<int>(next));
    return;
  }
  render_detail::write_f14_3_portable(dst, parts, next);
}

}  // namespace quorvel
