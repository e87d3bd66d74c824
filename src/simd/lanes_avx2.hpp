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

namespace quorvel::lanes {

struct Avx2 {
  static constexpr VectorUnit kUnit = VectorUnit::avx2;
  static constexpr std::size_t kValues = 4;
  static constexpr std::size_t kTexts = 2;
  using Wide = __m256i;
  using Text = __m256i;
  using Mask = __m256i;
  // The shuffles that take the words after the blocks to bytes 14 and 15 of each half (k = 0:
  // values 0 and 2, k = 1: values 1 and 3), without and with a blank for the first byte; and the
  // index of each 64-bit lane.
  struct Extra {
    __m256i next[2][2];
    __m256i lane;
  };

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
  static constexpr Extra extra() {
    Extra e{};
    for (int blank_first = 0; blank_first < 2; ++blank_first) {
      for (int k = 0; k < 2; ++k) {
        // Byte 0 of each half takes the low byte of its value's word, byte 1 the high one; an
        // index with its top bit set gives a zero byte.
        std::uint64_t low = 0;
        for (int b = 0; b < 2; ++b) {
          const int index = blank_first != 0 && b == 0 ? 0x80 : 2 * k + b;
          low |= static_cast<std::uint64_t>(index) << (8 * b);
        }
        low |= 0x8080'8080'8080'0000;
        const auto l = static_cast<long long>(low);
        const auto h = static_cast<long long>(0x8080'8080'8080'8080);
        // The high half's value is the third (k = 0) or fourth word: four bytes on.
        const std::uint64_t high_half = low + 0x0404;
        const auto l2 = static_cast<long long>(high_half);
        e.next[blank_first][k] = __m256i{l, h, l2, h};
      }
    }
    e.lane = __m256i{0, 1, 2, 3};
    return e;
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
  // Any of the first `lanes` values; the others hold whatever the columns hold there.
  template <class Constants>
  [[gnu::always_inline]] static bool any(const Constants& c, Mask m, std::size_t lanes) {
    if (lanes == kValues) return !_mm256_testz_si256(m, m);
    const __m256i first =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(lanes)), c.extra.lane);
    return !_mm256_testz_si256(m, first);
  }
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
  // Of each 8-byte half, the top bit of every byte from its lowest byte that is not 0 on: the two's
  // complement of its lowest set bit.
  [[gnu::always_inline]] static Text lowest_set_and_up(Text m) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sub_epi64(zero, _mm256_and_si256(m, _mm256_sub_epi64(zero, m)));
  }
  // b where the top bit of m's byte is set, else a. Written as a select of signed bytes rather
  // than by _mm256_blendv_epi8, which g++ 12 folds to its first operand under -funsigned-char.
  [[gnu::always_inline]] static Text select_bytes(Text m, Text a, Text b) {
    using Bytes = signed char __attribute__((vector_size(32)));
    return reinterpret_cast<__m256i>(reinterpret_cast<Bytes>(m) < 0 ? reinterpret_cast<Bytes>(b)
                                                                    : reinterpret_cast<Bytes>(a));
  }
  // A value's 64 bits in both halves of its block.
  [[gnu::always_inline]] static Text spread(Wide v, std::size_t k) {
    return k == 0 ? _mm256_unpacklo_epi64(v, v) : _mm256_unpackhi_epi64(v, v);
  }
  // The four words after the group's blocks, in every quarter.
  template <bool kBlankFirst>
  [[gnu::always_inline]] static __m256i load_next(const Extra&, const std::uint16_t* next) {
    return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(next)));
  }
  // Bytes 2 to 15 of the digits, then the two bytes after the block.
  template <bool kBlankFirst>
  [[gnu::always_inline]] static Text after_block(const Extra& e, Text digits, __m256i words,
                                                 std::size_t k) {
    return _mm256_alignr_epi8(_mm256_shuffle_epi8(words, e.next[kBlankFirst][k]), digits, 2);
  }
  [[gnu::always_inline]] static void store_value(char* dst, const Text (&texts)[kTexts],
                                                 std::size_t value) {
    const __m256i t = texts[value % 2];
    const __m128i block = value < 2 ? _mm256_castsi256_si128(t) : _mm256_extracti128_si256(t, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), block);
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
  // Byte 2i times weight 2i plus byte 2i + 1 times weight 2i + 1, in 16-bit lane i, for weights
  // below 64 (the pair's products then stay below 2^15).
  [[gnu::always_inline]] static Wide weighted_pairs(Text x, const unsigned char* weights) {
    return _mm256_maddubs_epi16(x, load_bytes(weights));
  }
  [[gnu::always_inline]] static Wide add16(Wide a, Wide b) { return _mm256_add_epi16(a, b); }
  // The sum of the 16-bit lanes mod 256 (the sum of their low bytes), in one part per 64-bit lane.
  [[gnu::always_inline]] static Wide sums16(Wide x) {
    return byte_sums(_mm256_and_si256(x, _mm256_set1_epi16(0xFF)));
  }
  // The sum of the 64-bit lanes.
  [[gnu::always_inline]] static std::uint64_t total(Wide x) {
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
  }
};

}  // namespace quorvel::lanes
