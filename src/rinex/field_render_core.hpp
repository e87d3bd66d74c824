// The inline cores of render_int and render_real (field_render.cpp), shared with the
// compile-time forms of fixed_width_render.hpp so that both are one code.
// tests/real_render_equivalence_test.cpp holds the Fw.d core equal to render_real_reference over
// millions of doubles; tests/field_render_test.cpp holds both cores to exact columns, row by row.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "digit_text.hpp"
#include "field_render.hpp"

namespace quorvel::render_detail {

__extension__ typedef unsigned __int128 uint128;

// The fit test comes first, from the value alone, so that the field is written in place: blanks,
// then the digits from the right.
[[gnu::always_inline]] inline void render_int_core(char* dst, std::int32_t value, int width,
                                                   int min_digits) {
  bool negative = value < 0;
  // The magnitude as unsigned, so the most negative value needs no special case.
  std::uint32_t magnitude =
      negative ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int room = width - negative;  // columns left for the digits
  // A magnitude has at most 10 digits: a room of 10 holds any of them.
  if (room < 1 || min_digits > room || (room < 10 && magnitude >= kPow10[room])) {
    std::memset(dst, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(dst, ' ', static_cast<std::size_t>(width));
  char* end = dst + width;
  char* p = digits_backward(end, magnitude);
  while (end - p < min_digits) *--p = '0';
  if (negative) *--p = '-';
}

[[gnu::always_inline]] inline void render_real_core(char* dst, double value, int width,
                                                    int decimals) {
  // value = mantissa * 2^exponent exactly; value * 10^d is then an integer over a power of two,
  // which 64- or 128-bit arithmetic rounds exactly for every case a fixed-column field can hold.
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  bool sign = (bits >> 63) != 0;
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t fraction = bits & ((1ULL << 52) - 1);
  if (biased == 0x7FF || decimals > 19) [[unlikely]] {
    render_real_reference(dst, value, width, decimals);
    return;
  }
  std::uint64_t mantissa = biased == 0 ? fraction : fraction | (1ULL << 52);
  int exponent = biased == 0 ? -1074 : biased - 1075;
  std::uint64_t rounded;
  if (decimals <= 3 && exponent < 0) {
    // mantissa * 10^d < 2^53 * 2^10: 64 bits suffice.
    std::uint64_t scaled = mantissa * kPow10[decimals];
    int shift = -exponent;
    if (shift >= 64) {
      rounded = 0;  // below one half of the last decimal, and never exactly a half
    } else {
      rounded = scaled >> shift;
      std::uint64_t rest = scaled - (rounded << shift);
      std::uint64_t half = 1ULL << (shift - 1);
      // Half to even. Bitwise, not short-circuit: the rest of a measured value is as often
      // above the half as below it, and a branch on it would be mispredicted half the time.
      rounded += (rest > half) | ((rest == half) & (rounded & 1));
    }
  } else {
    uint128 scaled = static_cast<uint128>(mantissa) * kPow10[decimals];  // < 2^117
    uint128 q;
    if (exponent >= 0) {
      if (exponent > 10) [[unlikely]] {
        render_real_reference(dst, value, width, decimals);
        return;
      }
      q = scaled << exponent;
    } else {
      int shift = -exponent;
      if (shift >= 118) {
        q = 0;  // below one half of the last decimal, and never exactly a half
      } else {
        q = scaled >> shift;
        uint128 rest = scaled - (q << shift);
        uint128 half = static_cast<uint128>(1) << (shift - 1);
        q += (rest > half) | ((rest == half) & static_cast<bool>(q & 1));
      }
    }
    if (q >= kPow10[19]) [[unlikely]] {
      render_real_reference(dst, value, width, decimals);
      return;
    }
    rounded = static_cast<std::uint64_t>(q);
  }
  std::uint64_t int_part = rounded / kPow10[decimals];
  std::uint64_t frac_part = rounded % kPow10[decimals];
  bool negative = sign & (rounded != 0);
  // Columns left for the integer digits once sign, point and decimals have theirs; with none
  // left the "0" before the point is dropped. int_part < 10^19 fits 19 or more columns.
  int room = width - decimals - 1 - negative;
  if (room < 0 || (room < 19 && int_part >= kPow10[room])) [[unlikely]] {
    std::memset(dst, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(dst, ' ', static_cast<std::size_t>(width));
  char* p = digits_backward_n(dst + width, frac_part, decimals);
  *--p = '.';
  if (int_part != 0) {
    p = digits_backward(p, int_part);
  } else if (room >= 1) {
    *--p = '0';
  }
  if (negative) *--p = '-';
}

}  // namespace quorvel::render_detail
