// F14.3 as one 16-byte block, the L1, C1 and D1 columns of every observation line, and the table
// behind the C/No and quality columns. tests/observation_block_test.cpp holds both equal to
// render_real_reference over large random samples and every edge value; any value the block
// cannot decide goes to the reference.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digit_text.hpp"
#include "field_render.hpp"

namespace quorvel {

// render_real_reference(dst, value, 14, 3) with `next0` and `next1` after it: where the F14.3
// block below cannot decide.
[[gnu::cold]] void render_f14_3_block_reference(char* dst, double value, char next0, char next1);

namespace render_detail {

// What turns the leading zeros of an F14.3 block into blanks, the last of them into the minus
// sign of a negative value: subtracted from the block's two words, it takes 0x10 from each such
// '0' (giving ' ') or 0x03 (giving '-'). Indexed by sign and by the count of leading zeros among
// the nine digits that may be blank (the one before the point always shows).
struct LeadingCut {
  std::uint64_t word[2];
};
inline constexpr std::array<std::array<LeadingCut, 10>, 2> kLeadingCut = [] {
  std::array<std::array<LeadingCut, 10>, 2> cut{};
  for (std::size_t negative = 0; negative < 2; ++negative) {
    for (std::size_t zeros = 0; zeros < 10; ++zeros) {
      for (std::size_t b = 0; b < zeros; ++b) {
        std::uint64_t step = negative == 1 && b + 1 == zeros ? '0' - '-' : '0' - ' ';
        cut[negative][zeros].word[b / 8] |= step << (8 * (b % 8));
      }
    }
  }
  return cut;
}();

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

// F14.3 of every whole number from -128 to 127 (at index value & 0xFF), 14 columns and two spare
// bytes so that an entry is one 16-byte load. Made once, with render_real_reference.
struct alignas(16) ByteText {
  char text[16];
};
extern const std::array<ByteText, 256> kF14_3OfByte;

}  // namespace render_detail

// F14.3 written as 16 bytes with two 8-byte stores: the field's 14 columns, then `next0` and
// `next1` in the two columns after it (a record's blanks there, or anything that its later fields
// overwrite). The 14 columns are those render_real_reference(dst, value, 14, 3) writes. The path
// takes values of at most nine integer digits, which always fit, sign included; the reference
// writes the others, asterisks and all.
//
// Its time goes mostly in waiting for results, not in instructions: so the rare cases (a rounding
// that carries into the integer digits, a value that rounds to zero) are branches, which let the
// integer digits go ahead of the rounding of the fraction.
[[gnu::always_inline]] inline void render_f14_3_block(char* dst, double value, char next0,
                                                      char next1) {
  using namespace render_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t magnitude_bits = bits & ~(1ULL << 63);
  if (std::endian::native != std::endian::little ||
      !(magnitude_bits < std::bit_cast<std::uint64_t>(999999999.0))) {
    render_f14_3_block_reference(dst, value, next0, next1);
    return;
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
  // A rounding that carried into the integer digits leaves ".000" (the last entry) behind.
  if (thousandths == 1000) [[unlikely]] {
    ++whole;
  }
  // No sign on what rounds to zero.
  std::size_t negative = bits >> 63;
  if ((whole | thousandths) == 0) [[unlikely]] {
    negative = 0;
  }
  // The digits, leading zeros included: a '0' that always leads (ten integer columns), three
  // groups of three, the point and the decimals.
  const std::uint32_t thousands = whole / 1000;
  const std::uint32_t millions = thousands / 1000;
  const std::uint64_t last = kDigitTriples.digits[whole - thousands * 1000];
  std::uint64_t w0 = '0' | std::uint64_t{kDigitTriples.digits[millions]} << 8 |
                     std::uint64_t{kDigitTriples.digits[thousands - millions * 1000]} << 32 |
                     last << 56;
  std::uint64_t w1 = (last >> 8) | std::uint64_t{kDigitTriples.point_digits[thousandths]} << 16 |
                     static_cast<std::uint64_t>(static_cast<unsigned char>(next0)) << 48 |
                     static_cast<std::uint64_t>(static_cast<unsigned char>(next1)) << 56;
  // Their count against the width: the zeros in front of the integer part's own digits become
  // blanks.
  const std::size_t zeros = 10 - decimal_digits(whole);
  const LeadingCut& cut = kLeadingCut[negative][zeros];
  w0 -= cut.word[0];
  w1 -= cut.word[1];
  std::memcpy(dst, &w0, 8);
  std::memcpy(dst + 8, &w1, 8);
}

// The same for a ByteReal: a whole number from -128 to 127 comes from the table.
[[gnu::always_inline]] inline void render_f14_3_block(char* dst, ByteReal real, char next0,
                                                      char next1) {
  const double value = real.value;
  if (value >= -128.0 && value <= 127.0) {
    const auto whole = static_cast<std::int32_t>(value);
    if (static_cast<double>(whole) == value) {
      const auto& entry = render_detail::kF14_3OfByte[static_cast<std::uint8_t>(whole)];
      std::memcpy(dst, entry.text, 16);
      dst[14] = next0;
      dst[15] = next1;
      return;
    }
  }
  render_f14_3_block(dst, value, next0, next1);
}

}  // namespace quorvel
