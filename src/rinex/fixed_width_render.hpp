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

template <int W, int M>
inline void render_int_fixed(char* dst, std::int32_t value) {
  using namespace render_detail;
  if constexpr (W == 1 && M == 1) {
    *dst = i1_text(value);
  } else if constexpr (W <= 3 && M <= W && std::endian::native == std::endian::little) {
    // The dates, counts and satellite numbers of the epoch lines: a value of at most W digits
    // and no sign takes its last W digits from the table, the zeros in front of its own digits
    // and of the M always shown becoming blanks. Any other value is counted out in full.
    const auto v = static_cast<std::uint32_t>(value);
    if (v >= kPow10[W]) {
      render_int_core(dst, value, W, M);
      return;
    }
    const int digits = 1 + (v >= 10) + (v >= 100);
    const int blanks = W - (digits > M ? digits : M);
    // The leading zeros become blanks by one subtraction: '0' (0x30) less 0x10 is ' ' (0x20), in
    // each of the first `blanks` bytes, and no byte borrows from the next.
    const std::uint32_t text =
        (kDigitTriples.digits[v] >> (8 * (3 - W))) - (0x101010U & ((1U << (8 * blanks)) - 1));
    std::memcpy(dst, &text, W);
  } else {
    render_int_core(dst, value, W, M);
  }
}

template <int W, int D>
inline void render_real_fixed(char* dst, double value) {
  render_detail::render_real_core(dst, value, W, D);
}
}  // namespace quorvel
