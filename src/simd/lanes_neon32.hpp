// The NEON lane type of 32-bit ARM (ARMv7, little-endian): two values to a register in 64-bit
// lanes, their 16-byte blocks of text one to a register, 16 bytes to a register for byte lanes.
// NEON is optional there (Debian's armhf baseline is VFPv3-D16 without it), so its files
// (..._neon32.cpp) put their code in a target region (target_begin.hpp with QUORVEL_TARGET
// "fpu=neon"); only they include this header, after every shared one.
//
// ARMv7 NEON has no arithmetic or compare of doubles, no compare of 64-bit lanes and no sum
// across a register: the doubles go lane by lane through the scalar unit (VFP), whose registers
// are the halves of the NEON ones and whose arithmetic is IEEE's, as every other unit's; a 64-bit
// compare is made of 32-bit ones or a saturating subtraction; a sum across, of pairwise ones.
#pragma once

#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "vector_unit.hpp"

namespace quorvel::neon32 {

struct Lanes {
  static constexpr VectorUnit kUnit = VectorUnit::neon32;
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
  template <class Constants>
  static const Constants& read(const Constants& c) {
    return c;
  }

  // 64-bit lanes.
  [[gnu::always_inline]] static Wide load(const double* values) {
    return vreinterpretq_u64_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(values)));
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
  // The sum of the doubles of each lane, by the scalar unit.
  [[gnu::always_inline]] static Wide add_as_doubles(Wide a, Wide b) {
    const auto sum = [](uint64x1_t x, uint64x1_t y) {
      return vcreate_u64(std::bit_cast<std::uint64_t>(double_of(x) + double_of(y)));
    };
    return vcombine_u64(sum(vget_low_u64(a), vget_low_u64(b)),
                        sum(vget_high_u64(a), vget_high_u64(b)));
  }
  // x > c: the saturating difference x - c is not 0.
  [[gnu::always_inline]] static Mask above(Wide x, Wide c) { return nonzero(vqsubq_u64(x, c)); }
  // Both 32-bit halves of each lane equal: their compares, each and'ed with the other's.
  [[gnu::always_inline]] static Mask equal(Wide x, Wide c) {
    const uint32x4_t halves = vceqq_u32(vreinterpretq_u32_u64(x), vreinterpretq_u32_u64(c));
    return vreinterpretq_u64_u32(vandq_u32(halves, vrev64q_u32(halves)));
  }
  // x <= c as doubles, by the scalar unit (false where either is not a number).
  [[gnu::always_inline]] static Mask at_most_as_doubles(Wide x, Wide c) {
    const auto at_most = [](uint64x1_t a, uint64x1_t b) {
      return vcreate_u64(double_of(a) <= double_of(b) ? ~std::uint64_t{0} : 0);
    };
    return vcombine_u64(at_most(vget_low_u64(x), vget_low_u64(c)),
                        at_most(vget_high_u64(x), vget_high_u64(c)));
  }
  [[gnu::always_inline]] static Mask mask_or(Mask a, Mask b) { return vorrq_u64(a, b); }
  // Any of the first `lanes` values; the others hold whatever the columns hold there. Two lanes:
  // the halves or'ed, then the larger 32-bit word of them.
  template <class Constants>
  [[gnu::always_inline]] static bool any(const Constants&, Mask m, std::size_t lanes) {
    const uint32x2_t low = vreinterpret_u32_u64(vget_low_u64(m));
    const uint32x2_t either =
        lanes == kValues ? vorr_u32(low, vreinterpret_u32_u64(vget_high_u64(m))) : low;
    return vget_lane_u32(vpmax_u32(either, either), 0) != 0;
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
  // The 16-bit lanes of value k, a's and b's in turn: one half of the zip of both.
  [[gnu::always_inline]] static Text interleave16(Wide a, Wide b, std::size_t k) {
    const uint16x8x2_t zipped = vzipq_u16(vreinterpretq_u16_u64(a), vreinterpretq_u16_u64(b));
    return vreinterpretq_u64_u16(k == 0 ? zipped.val[0] : zipped.val[1]);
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
  // The sum of the 64-bit lanes: the two halves added.
  [[gnu::always_inline]] static std::uint64_t total(Wide x) {
    return vget_lane_u64(vadd_u64(vget_low_u64(x), vget_high_u64(x)), 0);
  }

 private:
  [[gnu::always_inline]] static double double_of(uint64x1_t x) {
    return std::bit_cast<double>(vget_lane_u64(x, 0));
  }
  // All ones in each 64-bit lane that is not 0: the 32-bit halves' tests, each or'ed with the
  // other's.
  [[gnu::always_inline]] static Mask nonzero(Wide x) {
    const uint32x4_t halves = vtstq_u32(vreinterpretq_u32_u64(x), vreinterpretq_u32_u64(x));
    return vreinterpretq_u64_u32(vorrq_u32(halves, vrev64q_u32(halves)));
  }
};

}  // namespace quorvel::neon32
