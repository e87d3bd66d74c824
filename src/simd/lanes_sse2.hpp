// The SSE2 lane type: two values to a register in 64-bit lanes, their 16-byte blocks of text one
// to a register, 16 bytes to a register for byte lanes. SSE2 is part of every x86-64, so its files
// (..._sse2.cpp) need no target region; only they include this header.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "vector_unit.hpp"

namespace quorvel::sse2 {

struct Lanes {
  static constexpr VectorUnit kUnit = VectorUnit::sse2;
  static constexpr std::size_t kValues = 2;
  static constexpr std::size_t kTexts = 2;
  using Wide = __m128i;
  using Text = __m128i;
  using Mask = __m128i;

  // Constants, made at compile time.
  static constexpr Wide splat(std::uint64_t v) {
    const auto x = static_cast<long long>(v);
    return Wide{x, x};
  }
  // SSE2 compares 32-bit lanes only. x > c is the high words' compare when c's low word is all
  // ones (the low words' compare then never passes); x == c, for x and c below 2^32, is the low
  // words' compare when c's high word is one x never has.
  static constexpr Wide above_constant(std::uint64_t v) {
    if ((v & 0xFFFFFFFF) != 0xFFFFFFFF) not_a_word_limit();
    return splat((v & ~std::uint64_t{0xFFFFFFFF}) | 0x7FFFFFFF);
  }
  static constexpr Wide equal_constant(std::uint64_t v) {
    return splat(v | ~std::uint64_t{0xFFFFFFFF});
  }
  static constexpr Text blocks(std::uint64_t low, std::uint64_t high) {
    return Text{static_cast<long long>(low), static_cast<long long>(high)};
  }
  // Read where they are used, through a pointer the compiler cannot see into: as memory operands,
  // rather than kept in registers for a while and made again.
  template <class Constants>
  [[gnu::always_inline]] static const Constants& read(const Constants& c) {
    const Constants* p = &c;
    asm("" : "+r"(p));
    return *p;
  }

  // 64-bit lanes.
  [[gnu::always_inline]] static Wide load(const double* values) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  }
  [[gnu::always_inline]] static Wide bit_and(Wide a, Wide b) { return _mm_and_si128(a, b); }
  [[gnu::always_inline]] static Wide bit_or(Wide a, Wide b) { return _mm_or_si128(a, b); }
  [[gnu::always_inline]] static Wide add(Wide a, Wide b) { return _mm_add_epi64(a, b); }
  [[gnu::always_inline]] static Wide subtract(Wide a, Wide b) { return _mm_sub_epi64(a, b); }
  template <int N>
  [[gnu::always_inline]] static Wide shift_right(Wide a) {
    return _mm_srli_epi64(a, N);
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_left(Wide a) {
    return _mm_slli_epi64(a, N);
  }
  [[gnu::always_inline]] static Wide multiply_words(Wide a, Wide b) { return _mm_mul_epu32(a, b); }
  [[gnu::always_inline]] static Wide add_as_doubles(Wide a, Wide b) {
    return _mm_castpd_si128(_mm_add_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b)));
  }
  [[gnu::always_inline]] static Mask above(Wide x, Wide c) { return _mm_cmpgt_epi32(x, c); }
  [[gnu::always_inline]] static Mask equal(Wide x, Wide c) { return _mm_cmpeq_epi32(x, c); }
  [[gnu::always_inline]] static Mask at_most_as_doubles(Wide x, Wide c) {
    return _mm_castpd_si128(_mm_cmple_pd(_mm_castsi128_pd(x), _mm_castsi128_pd(c)));
  }
  [[gnu::always_inline]] static Mask mask_or(Mask a, Mask b) { return _mm_or_si128(a, b); }
  // Any of the first `lanes` values; the others hold whatever the columns hold there.
  template <class Constants>
  [[gnu::always_inline]] static bool any(const Constants&, Mask m, std::size_t lanes) {
    return (_mm_movemask_epi8(m) & (lanes == kValues ? 0xFFFF : 0xFF)) != 0;
  }
  // b where m is set, else a; m is all ones or all zeros in each lane.
  [[gnu::always_inline]] static Wide select(Mask m, Wide a, Wide b) {
    return _mm_or_si128(_mm_and_si128(m, b), _mm_andnot_si128(m, a));
  }

  // 16-bit lanes.
  [[gnu::always_inline]] static Wide multiply_high16(Wide a, Wide b) {
    return _mm_mulhi_epu16(a, b);
  }
  [[gnu::always_inline]] static Wide multiply_low16(Wide a, Wide b) {
    return _mm_mullo_epi16(a, b);
  }
  [[gnu::always_inline]] static Wide subtract16(Wide a, Wide b) { return _mm_sub_epi16(a, b); }
  template <int N>
  [[gnu::always_inline]] static Wide shift_right16(Wide a) {
    return _mm_srli_epi16(a, N);
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_left16(Wide a) {
    return _mm_slli_epi16(a, N);
  }
  // The 16-bit lanes of value k, a's and b's in turn.
  [[gnu::always_inline]] static Text interleave16(Wide a, Wide b, std::size_t k) {
    return k == 0 ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
  }

  // 16-byte blocks.
  [[gnu::always_inline]] static Text bytes_or(Text a, Text b) { return _mm_or_si128(a, b); }
  // Bytes 2 to 15 of t, then the two bytes of `word`, the low one first.
  [[gnu::always_inline]] static Text bytes_down_then(Text t, std::uint16_t word) {
    return _mm_insert_epi16(_mm_srli_si128(t, 2), word, 7);
  }
  [[gnu::always_inline]] static void store_bytes(char* dst, Text t) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), t);
  }

  // Four 32-bit lanes in a 128-bit register, and the sum of them.
  using Quad = __m128i;
  [[gnu::always_inline]] static Quad quad_zero() { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static std::int32_t quad_sum(Quad q) {
    const __m128i pairs = _mm_add_epi32(q, _mm_unpackhi_epi64(q, q));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32)));
  }

  // Byte lanes, for the checksum: 16 bytes to a register.
  static constexpr std::size_t kBytes = 16;
  [[gnu::always_inline]] static Text load_bytes(const unsigned char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  [[gnu::always_inline]] static Text add_bytes(Text a, Text b) { return _mm_add_epi8(a, b); }
  [[gnu::always_inline]] static Text subtract_bytes(Text a, Text b) { return _mm_sub_epi8(a, b); }
  // The sum of the bytes, in one part per 64-bit lane.
  [[gnu::always_inline]] static Wide byte_sums(Text x) {
    return _mm_sad_epu8(x, _mm_setzero_si128());
  }
  [[gnu::always_inline]] static Wide add16(Wide a, Wide b) { return _mm_add_epi16(a, b); }
  // The sum of the 64-bit lanes.
  [[gnu::always_inline]] static std::uint64_t total(Wide x) {
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(x, _mm_unpackhi_epi64(x, x))));
  }

 private:
  // Not constexpr: reaching it while a constant is made stops the build.
  static void not_a_word_limit() {}
};

}  // namespace quorvel::sse2
