// render_int and render_real with the width and digit count known at compile time: the same
// code, specialised by the compiler for the record writer's per-layout path.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "digit_text.hpp"
#include "field_render_core.hpp"

namespace quorvel {

namespace render_detail {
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
// render_real_core rounds, with the product of the mantissa and 10^d shifted in two 64-bit halves,
// then the digits written straight into their columns. False, with nothing written, for the
// others.
template <int W, int D>
[[gnu::always_inline]] inline bool render_small_fixed(char* dst, double value) {
  static_assert(D >= 4 && D <= 9 && W == D + 4);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>(bits >> 52);  // the sign bit makes it 2048 or more
  if (biased < 1075 - 63 || biased >= 1023 + 10) return false;
  // value = mantissa * 2^-shift exactly, shift from 43 to 63; the rest below the last decimal
  // then fits the low half of the product.
  const std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  const int shift = 1075 - biased;
  const uint128 scaled = static_cast<uint128>(mantissa) * kPow10[D];  // below 2^83
  const auto low = static_cast<std::uint64_t>(scaled);
  const auto high = static_cast<std::uint64_t>(scaled >> 64);
  std::uint64_t rounded = (low >> shift) | (high << (64 - shift));
  const std::uint64_t rest = low & ((1ULL << shift) - 1);
  const std::uint64_t half = 1ULL << (shift - 1);
  rounded += (rest > half) | ((rest == half) & (rounded & 1));
  const std::uint64_t whole = rounded / kPow10[D];
  if (whole >= 1000) return false;
  std::memcpy(dst, &kSmallIntText<3, 1>.text[whole], 3);
  dst[3] = '.';
  digits_backward_n(dst + W, rounded - whole * kPow10[D], D);
  return true;
}
}  // namespace render_detail

template <int W, int D>
[[gnu::always_inline]] inline void render_real_fixed(char* dst, double value) {
  if constexpr (D >= 4 && D <= 9 && W == D + 4 && std::endian::native == std::endian::little) {
    // The others by the general renderer, out of line.
    if (!render_detail::render_small_fixed<W, D>(dst, value)) render_real(dst, value, W, D);
  } else {
    render_detail::render_real_core(dst, value, W, D);
  }
}
}  // namespace quorvel
