// The NEON lane type (AArch64, little-endian): two values to a register in 64-bit lanes, their
// 16-byte blocks of text one to a register, 16 bytes to a register for byte lanes. Advanced SIMD
// is part of every AArch64, so its files (..._neon.cpp) need no target region; only they include
// this header.
#pragma once

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "vector_unit.hpp"

namespace quorvel::neon {

struct Lanes {
  static constexpr VectorUnit kUnit = VectorUnit::neon;
  static constexpr std::size_t kValues = 2;
  static constexpr std::size_t kTexts = 2;
  // One register type for every lane width: the operations take their view of it.
  using Wide = uint64x2_t;
  using Text = uint64x2_t;
  using Mask = uint64x2_t;

  // Constants, made at compile time.
  static constexpr Wide splat(std::uint64_t v) { return Wide{v, v}; }
  static constexpr Wide above_constant(std::uint64_t v) { return splat(v); }
  static constexpr Wide equal_constant(std::uint64_t v) { return splat(v); }
  static constexpr Text blocks(std::uint64_t low, std::uint64_t high) { return Text{low, high}; }
  // With 32 vector registers, constants stay in them across a loop.
  template <class Constants>
  static const Constants& read(const Constants& c) {
    return c;
  }

  // 64-bit lanes.
  [[gnu::always_inline]] static Wide load(const double* values) {
    return vreinterpretq_u64_f64(vld1q_f64(values));
  }
  [[gnu::always_inline]] static Wide bit_and(Wide a, Wide b) { return vandq_u64(a, b); }
  [[gnu::always_inline]] static Wide bit_or(Wide a, Wide b) { return vorrq_u64(a, b); }
  [[gnu::always_inline]] static Wide add(Wide a, Wide b) { return vaddq_u64(a, b); }
  [[gnu::always_inline]] static Wide subtract(Wide a, Wide b) { return vsubq_u64(a, b); }
  template <int N>
  [[gnu::always_inline]] static Wide shift_right(Wide a) {
    return vshrq_n_u64(a, N);
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_left(Wide a) {
    return vshlq_n_u64(a, N);
  }
  [[gnu::always_inline]] static Wide multiply_words(Wide a, Wide b) {
    return vmull_u32(vmovn_u64(a), vmovn_u64(b));
  }
  [[gnu::always_inline]] static Wide add_as_doubles(Wide a, Wide b) {
    return vreinterpretq_u64_f64(vaddq_f64(vreinterpretq_f64_u64(a), vreinterpretq_f64_u64(b)));
  }
  [[gnu::always_inline]] static Mask above(Wide x, Wide c) { return vcgtq_u64(x, c); }
  [[gnu::always_inline]] static Mask equal(Wide x, Wide c) { return vceqq_u64(x, c); }
  [[gnu::always_inline]] static Mask at_most_as_doubles(Wide x, Wide c) {
    return vcleq_f64(vreinterpretq_f64_u64(x), vreinterpretq_f64_u64(c));
  }
  [[gnu::always_inline]] static Mask mask_or(Mask a, Mask b) { return vorrq_u64(a, b); }
  // Any of the first `lanes` values; the others hold whatever the columns hold there.
  template <class Constants>
  [[gnu::always_inline]] static bool any(const Constants&, Mask m, std::size_t lanes) {
    return lanes == kValues ? vmaxvq_u32(vreinterpretq_u32_u64(m)) != 0 : vgetq_lane_u64(m, 0) != 0;
  }
  [[gnu::always_inline]] static Wide select(Mask m, Wide a, Wide b) { return vbslq_u64(m, b, a); }

  // 16-bit lanes. The high half of a product of values below 2^15: the doubling high half,
  // halved (the doubled product stays below 2^31, so nothing saturates).
  [[gnu::always_inline]] static Wide multiply_high16(Wide a, Wide b) {
    const int16x8_t doubled = vqdmulhq_s16(vreinterpretq_s16_u64(a), vreinterpretq_s16_u64(b));
    return vreinterpretq_u64_u16(vshrq_n_u16(vreinterpretq_u16_s16(doubled), 1));
  }
  [[gnu::always_inline]] static Wide multiply_low16(Wide a, Wide b) {
    return vreinterpretq_u64_u16(vmulq_u16(vreinterpretq_u16_u64(a), vreinterpretq_u16_u64(b)));
  }
  [[gnu::always_inline]] static Wide subtract16(Wide a, Wide b) {
    return vreinterpretq_u64_u16(vsubq_u16(vreinterpretq_u16_u64(a), vreinterpretq_u16_u64(b)));
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_right16(Wide a) {
    return vreinterpretq_u64_u16(vshrq_n_u16(vreinterpretq_u16_u64(a), N));
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_left16(Wide a) {
    return vreinterpretq_u64_u16(vshlq_n_u16(vreinterpretq_u16_u64(a), N));
  }
  // The 16-bit lanes of value k, a's and b's in turn.
  [[gnu::always_inline]] static Text interleave16(Wide a, Wide b, std::size_t k) {
    const uint16x8_t x = vreinterpretq_u16_u64(a);
    const uint16x8_t y = vreinterpretq_u16_u64(b);
    return vreinterpretq_u64_u16(k == 0 ? vzip1q_u16(x, y) : vzip2q_u16(x, y));
  }

  // 16-byte blocks.
  template <int N>
  [[gnu::always_inline]] static Text bytes_down(Text t) {
    return vreinterpretq_u64_u8(vextq_u8(vreinterpretq_u8_u64(t), vdupq_n_u8(0), N));
  }
  template <int N>
  [[gnu::always_inline]] static Text bytes_up(Text t) {
    return vreinterpretq_u64_u8(vextq_u8(vdupq_n_u8(0), vreinterpretq_u8_u64(t), 16 - N));
  }
  [[gnu::always_inline]] static Text bytes_or(Text a, Text b) { return vorrq_u64(a, b); }
  // Bytes 2 to 15 of t, then the two bytes of `word`, the low one first.
  [[gnu::always_inline]] static Text bytes_down_then(Text t, std::uint16_t word) {
    return vreinterpretq_u64_u8(
        vextq_u8(vreinterpretq_u8_u64(t), vreinterpretq_u8_u16(vdupq_n_u16(word)), 2));
  }
  [[gnu::always_inline]] static void store_bytes(char* dst, Text t) {
    vst1q_u8(reinterpret_cast<std::uint8_t*>(dst), vreinterpretq_u8_u64(t));
  }
  [[gnu::always_inline]] static Text select_bytes(Text m, Text a, Text b) {
    return vbslq_u64(m, b, a);
  }

  // Byte lanes, for the checksum: 16 bytes to a register.
  static constexpr std::size_t kBytes = 16;
  [[gnu::always_inline]] static Text load_bytes(const unsigned char* bytes) {
    return vreinterpretq_u64_u8(vld1q_u8(bytes));
  }
  [[gnu::always_inline]] static Text add_bytes(Text a, Text b) {
    return vreinterpretq_u64_u8(vaddq_u8(vreinterpretq_u8_u64(a), vreinterpretq_u8_u64(b)));
  }
  [[gnu::always_inline]] static Text subtract_bytes(Text a, Text b) {
    return vreinterpretq_u64_u8(vsubq_u8(vreinterpretq_u8_u64(a), vreinterpretq_u8_u64(b)));
  }
  // The sum of the bytes, in one part per 64-bit lane: pairs added into ever wider lanes.
  [[gnu::always_inline]] static Wide byte_sums(Text x) {
    return vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vreinterpretq_u8_u64(x))));
  }
  [[gnu::always_inline]] static Wide add16(Wide a, Wide b) {
    return vreinterpretq_u64_u16(vaddq_u16(vreinterpretq_u16_u64(a), vreinterpretq_u16_u64(b)));
  }
  // The sum of the 16-bit lanes, in one part per 64-bit lane (mod 2^16): pairwise additions.
  [[gnu::always_inline]] static Wide sums16(Wide x) {
    return vpaddlq_u32(vpaddlq_u16(vreinterpretq_u16_u64(x)));
  }
  // The sum of the 64-bit lanes.
  [[gnu::always_inline]] static std::uint64_t total(Wide x) { return vaddvq_u64(x); }
};

}  // namespace quorvel::neon
