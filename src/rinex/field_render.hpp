// Renderers of single fixed-column fields. Each writes exactly `width` characters at dst: the
// right-justified value, or asterisks when it does not fit.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvel {

// Iw.m: at least m digits, a minus sign for negative values, never a plus sign.
void render_int(char* dst, std::int32_t value, int width, int min_digits);

// Fw.d: the exact binary value rounded half-to-even to d decimals; "0" before the point when
// it fits; no sign on a value that rounds to zero. Not-a-number and infinities are written as
// "NaN", "Infinity"/"-Infinity" or "Inf"/"-Inf", whichever fits.
void render_real(char* dst, double value, int width, int decimals);

// The same field through std::to_chars: the reference the fast path above is held to.
void render_real_reference(char* dst, double value, int width, int decimals);

namespace render_detail {

__extension__ typedef unsigned __int128 uint128;

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t kPow10[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};

// Digit blocks of fixed size, leading zeros included, written so that they end at `end`; each
// returns where its digits start. The two halves of a block do not wait on each other.
[[gnu::always_inline]] inline char* two_digits(char* end, std::uint32_t v) {  // v < 100
  std::memcpy(end - 2, kDigitPairs + std::size_t{2} * v, 2);
  return end - 2;
}
[[gnu::always_inline]] inline char* four_digits(char* end, std::uint32_t v) {  // v < 10^4
  two_digits(end, v % 100);
  return two_digits(end - 2, v / 100);
}
[[gnu::always_inline]] inline char* eight_digits(char* end, std::uint32_t v) {  // v < 10^8
  four_digits(end, v % 10000);
  return four_digits(end - 4, v / 10000);
}

// Writes exactly n digits of v < 10^n, leading zeros included, so that they end at `end`.
[[gnu::always_inline]] inline char* digits_backward_n(char* end, std::uint64_t v, int n) {
  char* p = end;
  for (; n >= 8; n -= 8) {
    p = eight_digits(p, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto u = static_cast<std::uint32_t>(v);
  if (n >= 4) {
    p = four_digits(p, u % 10000);
    u /= 10000;
    n -= 4;
  }
  if (n >= 2) {
    p = two_digits(p, u % 100);
    u /= 100;
    n -= 2;
  }
  if (n == 1) *--p = static_cast<char>('0' + u);
  return p;
}

// Writes the decimal digits of v (at least one) so that they end at `end`; returns where they
// start. Whole blocks are split off from the right first, so that few divisions wait on one
// another.
[[gnu::always_inline]] inline char* digits_backward(char* end, std::uint64_t v) {
  char* p = end;
  while (v >= 100000000) {
    p = eight_digits(p, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto u = static_cast<std::uint32_t>(v);
  if (u >= 10000) {
    p = four_digits(p, u % 10000);
    u /= 10000;
  }
  if (u >= 100) {
    p = two_digits(p, u % 100);
    u /= 100;
  }
  if (u >= 10) return two_digits(p, u);
  *--p = static_cast<char>('0' + u);
  return p;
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
  if (biased == 0x7FF || decimals > 19) {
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
      if (exponent > 10) {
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
    if (q >= kPow10[19]) {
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
  if (room < 0 || (room < 19 && int_part >= kPow10[room])) {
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

}  // namespace render_detail

// render_int and render_real with the width and digit count known at compile time: the same
// code, specialised by the compiler for the record writer's per-layout path.
template <int W, int M>
inline void render_int_fixed(char* dst, std::int32_t value) {
  render_detail::render_int_core(dst, value, W, M);
}

template <int W, int D>
inline void render_real_fixed(char* dst, double value) {
  render_detail::render_real_core(dst, value, W, D);
}

}  // namespace quorvel
