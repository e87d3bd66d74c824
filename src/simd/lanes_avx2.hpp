// The AVX2 lane type: four values to a register in 64-bit lanes, their 16-byte blocks of text two
// to a register (values 0 and 2 in one, 1 and 3 in the other, a block in each 128-bit half), 32
// bytes to a register for byte lanes. Included only by the files compiled for AVX2
// (..._avx2.cpp), inside their target region, after every other header.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vector_unit.hpp"

namespace quorvel::avx2 {

struct Lanes {
  static constexpr VectorUnit kUnit = VectorUnit::avx2;
  static constexpr std::size_t kValues = 4;
  static constexpr std::size_t kTexts = 2;
  using Wide = __m256i;
  using Text = __m256i;
  using Mask = __m256i;

  // Constants, made at compile time.
  static constexpr Wide splat(std::uint64_t v) {
    const auto x = static_cast<long long>(v);
    return Wide{x, x, x, x};
  }
  static constexpr Wide above_constant(std::uint64_t v) { return splat(v); }
  static constexpr Wide equal_constant(std::uint64_t v) { return splat(v); }
  static constexpr Text blocks(std::uint64_t low, std::uint64_t high) {
    const auto l = static_cast<long long>(low);
    const auto h = static_cast<long long>(high);
    return Text{l, h, l, h};
  }
  // Read where they are used, through a pointer the compiler cannot see into: it would otherwise
  // keep some in registers and make the others again inside the loop, three instructions each,
  // and turn some of the multiplications by them into longer runs of shifts and additions.
  template <class Constants>
  [[gnu::always_inline]] static const Constants& read(const Constants& c) {
    const Constants* p = &c;
    asm("" : "+r"(p));
    return *p;
  }

  // 64-bit lanes.
  [[gnu::always_inline]] static Wide load(const double* values) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  }
  [[gnu::always_inline]] static Wide bit_and(Wide a, Wide b) { return _mm256_and_si256(a, b); }
  [[gnu::always_inline]] static Wide bit_or(Wide a, Wide b) { return _mm256_or_si256(a, b); }
  [[gnu::always_inline]] static Wide add(Wide a, Wide b) { return _mm256_add_epi64(a, b); }
  [[gnu::always_inline]] static Wide subtract(Wide a, Wide b) { return _mm256_sub_epi64(a, b); }
  template <int N>
  [[gnu::always_inline]] static Wide shift_right(Wide a) {
    return _mm256_srli_epi64(a, N);
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_left(Wide a) {
    return _mm256_slli_epi64(a, N);
  }
  [[gnu::always_inline]] static Wide multiply_words(Wide a, Wide b) {
    return _mm256_mul_epu32(a, b);
  }
  [[gnu::always_inline]] static Wide add_as_doubles(Wide a, Wide b) {
    return _mm256_castpd_si256(_mm256_add_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b)));
  }
  [[gnu::always_inline]] static Mask above(Wide x, Wide c) { return _mm256_cmpgt_epi64(x, c); }
  [[gnu::always_inline]] static Mask equal(Wide x, Wide c) { return _mm256_cmpeq_epi64(x, c); }
  [[gnu::always_inline]] static Mask at_most_as_doubles(Wide x, Wide c) {
    return _mm256_castpd_si256(
        _mm256_cmp_pd(_mm256_castsi256_pd(x), _mm256_castsi256_pd(c), _CMP_LE_OQ));
  }
  [[gnu::always_inline]] static Mask mask_or(Mask a, Mask b) { return _mm256_or_si256(a, b); }
  [[gnu::always_inline]] static Wide select(Mask m, Wide a, Wide b) {
    return select_bytes(m, a, b);
  }

  // 16-bit lanes.
  [[gnu::always_inline]] static Wide multiply_high16(Wide a, Wide b) {
    return _mm256_mulhi_epu16(a, b);
  }
  [[gnu::always_inline]] static Wide multiply_low16(Wide a, Wide b) {
    return _mm256_mullo_epi16(a, b);
  }
  [[gnu::always_inline]] static Wide subtract16(Wide a, Wide b) { return _mm256_sub_epi16(a, b); }
  template <int N>
  [[gnu::always_inline]] static Wide shift_right16(Wide a) {
    return _mm256_srli_epi16(a, N);
  }
  template <int N>
  [[gnu::always_inline]] static Wide shift_left16(Wide a) {
    return _mm256_slli_epi16(a, N);
  }
  // The 16-bit lanes of the values of text register k, a's and b's in turn.
  [[gnu::always_inline]] static Text interleave16(Wide a, Wide b, std::size_t k) {
    return k == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
  }

  // 16-byte blocks.
  template <int N>
  [[gnu::always_inline]] static Text bytes_down(Text t) {
    return _mm256_bsrli_epi128(t, N);
  }
  template <int N>
  [[gnu::always_inline]] static Text bytes_up(Text t) {
    return _mm256_bslli_epi128(t, N);
  }
  [[gnu::always_inline]] static Text bytes_or(Text a, Text b) { return _mm256_or_si256(a, b); }
  // b where the top bit of m's byte is set, else a. Written as a select of signed bytes rather
  // than by _mm256_blendv_epi8, which g++ 12 folds to its first operand under -funsigned-char.
  [[gnu::always_inline]] static Text select_bytes(Text m, Text a, Text b) {
    using Bytes = signed char __attribute__((vector_size(32)));
    return reinterpret_cast<__m256i>(reinterpret_cast<Bytes>(m) < 0 ? reinterpret_cast<Bytes>(b)
                                                                    : reinterpret_cast<Bytes>(a));
  }

  // Four 32-bit lanes in a 128-bit register, and the sum of them.
  using Quad = __m128i;
  [[gnu::always_inline]] static Quad quad_zero() { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static std::int32_t quad_sum(Quad q) {
    const __m128i pairs = _mm_add_epi32(q, _mm_unpackhi_epi64(q, q));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32)));
  }

  // Byte lanes, for the checksum: 32 bytes to a register.
  static constexpr std::size_t kBytes = 32;
  [[gnu::always_inline]] static Text load_bytes(const unsigned char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  }
  [[gnu::always_inline]] static Text add_bytes(Text a, Text b) { return _mm256_add_epi8(a, b); }
  [[gnu::always_inline]] static Text subtract_bytes(Text a, Text b) {
    return _mm256_sub_epi8(a, b);
  }
  // The sum of the bytes, in one part per 64-bit lane.
  [[gnu::always_inline]] static Wide byte_sums(Text x) {
    return _mm256_sad_epu8(x, _mm256_setzero_si256());
  }
  [[gnu::always_inline]] static Wide add16(Wide a, Wide b) { return _mm256_add_epi16(a, b); }
  // The sum of the 64-bit lanes.
  [[gnu::always_inline]] static std::uint64_t total(Wide x) {
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
  }
};

}  // namespace quorvel::avx2
