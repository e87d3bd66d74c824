// The inline cores of the fixed-column field renderers and their forms with the width and digit
// count known at compile time: render_int and render_real (fixed_width_render.cpp) are the cores
// out of line, and the per-layout record writer takes the compile-time forms, so that both are one
// code; the exact path of the F14.3 columns (f14_3_block.cpp) is the Fw.d core too. A value a core
// cannot render by itself goes to render_real_reference (field_render.cpp), which includes none of
// this. tests/real_render_equivalence_test.cpp holds the Fw.d core equal to render_real_reference
// over millions of doubles; tests/field_render_test.cpp holds both cores to exact columns, row by
// row.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "digit_text.hpp"
#include "field_render.hpp"
#include "wide_product.hpp"

namespace quorvel {

namespace render_detail {

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 uint128;
#endif

// scaled * 2^exponent rounded half to even, as render_real_core rounds it with a 128-bit integer,
// for scaled below 2^117 and an exponent from -117 to 10. False when the result is 10^19 or more.
// The form of the targets without one; tests/wide_product_test.cpp holds it to that rounding.
inline bool round_scaled_portable(WideProduct scaled, int exponent, std::uint64_t& rounded) {
  std::uint64_t q_high;
  std::uint64_t q_low;
  if (exponent >= 0) {
    q_high = exponent == 0 ? scaled.high : scaled.high << exponent | scaled.low >> (64 - exponent);
    q_low = scaled.low << exponent;
  } else {
    const int shift = -exponent;
    // The rest below the last decimal and the half of one, each as a high and a low word.
    std::uint64_t rest_high = 0;
    std::uint64_t rest_low = scaled.low;
    std::uint64_t half_high = 0;
    std::uint64_t half_low = 0;
    if (shift < 64) {
      q_high = scaled.high >> shift;
      q_low = scaled.low >> shift | scaled.high << (64 - shift);
      rest_low = scaled.low & ((1ULL << shift) - 1);
      half_low = 1ULL << (shift - 1);
    } else {
      const int high_shift = shift - 64;
      q_high = 0;
      q_low = scaled.high >> high_shift;
      rest_high = scaled.high & ((1ULL << high_shift) - 1);
      if (high_shift == 0) {
        half_low = 1ULL << 63;
      } else {
        half_high = 1ULL << (high_shift - 1);
      }
    }
    const bool above = rest_high > half_high || (rest_high == half_high && rest_low > half_low);
    const bool tie = rest_high == half_high && rest_low == half_low;
    const std::uint64_t up = above | (tie & (q_low & 1));
    q_low += up;
    q_high += q_low < up;
  }
  rounded = q_low;
  return q_high == 0 && q_low < kPow10[19];
}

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
#if defined(__SIZEOF_INT128__)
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
#else
    if (exponent < -117) {
      rounded = 0;  // below one half of the last decimal, and never exactly a half
    } else if (exponent > 10 ||
               !round_scaled_portable(multiply_wide_portable(mantissa, kPow10[decimals]), exponent,
                                      rounded)) [[unlikely]] {
      render_real_reference(dst, value, width, decimals);
      return;
    }
#endif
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

// I1: one column holds the digits 0 to 9; any other value needs more, or a sign.
[[gnu::always_inline]] inline char i1_text(std::int32_t value) {
  return static_cast<std::uint32_t>(value) <= 9 ? static_cast<char>('0' + value) : '*';
}
}  // namespace render_detail

// With kNextByteFree the byte after the field may be written too, whatever it holds: a field of
// three columns is then one 4-byte store.
template <int W, int M, bool kNextByteFree = false>
inline void render_int_fixed(char* dst, std::int32_t value) {
  using namespace render_detail;
  if constexpr (W == 1 && M == 1) {
    *dst = i1_text(value);
  } else if constexpr (W <= 3 && M <= W && std::endian::native == std::endian::little) {
    // The dates, counts and satellite numbers of the epoch lines: a value of at most W digits
    // and no sign takes its text from the table. Any other value is counted out in full.
    const auto v = static_cast<std::uint32_t>(value);
    if (v >= kPow10[W]) {
      render_int_core(dst, value, W, M);
      return;
    }
    std::memcpy(dst, &kSmallIntText<W, M>.text[v], W == 3 && kNextByteFree ? 4 : W);
  } else {
    render_int_core(dst, value, W, M);
  }
}

namespace render_detail {
// Fw.d with d from 4 to 9 and three columns before the point (the seconds of the epoch lines,
// F11.7), for the values from 2^-11 to below 1000: rounded half to even on the exact value, as
// render_real_core rounds, then the digits written straight into their columns. False, with
// nothing written, for the others. The product by 10^d in double is the exact product rounded
// once, below 2^40, where every k + 1/2 is a double: the rounding leaves it on the same side of
// each such half as the exact product, or puts it on the half itself. Only a product that lands
// on a half leaves the decision to the exact product (render_small_rounded).
template <int D>
[[gnu::noinline]] std::uint64_t render_small_rounded(std::uint64_t bits) {
  // value = mantissa * 2^-shift exactly, shift from 43 to 63; the rest below the last decimal
  // then fits the low half of the product.
  const int biased = static_cast<int>(bits >> 52);
  const std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  const int shift = 1075 - biased;
#if defined(__SIZEOF_INT128__)
  const uint128 scaled = static_cast<uint128>(mantissa) * kPow10[D];  // below 2^83
  const auto low = static_cast<std::uint64_t>(scaled);
  const auto high = static_cast<std::uint64_t>(scaled >> 64);
#else
  const auto [high, low] = multiply_wide_portable(mantissa, kPow10[D]);
#endif
  std::uint64_t rounded = (low >> shift) | (high << (64 - shift));
  const std::uint64_t rest = low & ((1ULL << shift) - 1);
  const std::uint64_t half = 1ULL << (shift - 1);
  rounded += (rest > half) | ((rest == half) & (rounded & 1));
  return rounded;
}

template <int W, int D>
[[gnu::always_inline]] inline bool render_small_fixed(char* dst, double value) {
  static_assert(D >= 4 && D <= 9 && W == D + 4);
  // Not a number, negatives and -0 fail the test too.
  if (!(value >= 0x1p-11 && value < 1024.0)) return false;
  const double product = value * static_cast<double>(kPow10[D]);
  const auto units = static_cast<std::int64_t>(product);
  // Exact: a multiple of the product's last place below 1.
  const double rest = product - static_cast<double>(units);
  std::uint64_t rounded = static_cast<std::uint64_t>(units) + (rest > 0.5 ? 1 : 0);
  if (rest == 0.5) [[unlikely]] {
    rounded = render_small_rounded<D>(std::bit_cast<std::uint64_t>(value));
  }
  const std::uint64_t whole = rounded / kPow10[D];
  if (whole >= 1000) return false;
  // The three columns of the integer part and the point as one word.
  const std::uint32_t head = kSmallIntText<3, 1>.text[whole] | std::uint32_t{'.'} << 24;
  const auto decimals = static_cast<std::uint32_t>(rounded - whole * kPow10[D]);
  if constexpr (D == 7) {
    // That word and the first three decimals in one store, then the last four over the byte after
    // them.
    const std::uint32_t upper = decimals / 10000;
    const std::uint64_t first = head | std::uint64_t{kSmallIntText<3, 3>.text[upper]} << 32;
    std::memcpy(dst, &first, 8);
    const std::uint32_t last = kFourDigitValues[decimals - upper * 10000] + kZeroBytes;
    std::memcpy(dst + 7, &last, 4);
  } else {
    std::memcpy(dst, &head, 4);
    digits_backward_n(dst + W, decimals, D);
  }
  return true;
}

// The general renderer for one width and decimal count, out of line: a copy per field that takes
// it, for the values its fast form leaves and for the fields that have none. Inlined into a caller
// that writes into an array of known size, the digits written backward from the end of the field
// look to g++ 12 as though they could run past its start (they cannot: the fit test comes first).
template <int W, int D>
[[gnu::noinline]] void render_real_out_of_line(char* dst, double value) {
  render_real_core(dst, value, W, D);
}
}  // namespace render_detail

template <int W, int D>
[[gnu::always_inline]] inline void render_real_fixed(char* dst, double value) {
  if constexpr (D >= 4 && D <= 9 && W == D + 4 && std::endian::native == std::endian::little) {
    if (render_detail::render_small_fixed<W, D>(dst, value)) return;
  }
  render_detail::render_real_out_of_line<W, D>(dst, value);
}

}  // namespace quorvel
