#include "ubx_checksum.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

std::array<std::uint8_t, 2> ubx_checksum_reference(const unsigned char* bytes, std::size_t size) {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a = static_cast<std::uint8_t>(a + bytes[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  return {a, b};
}

#if defined(__SSE2__)
std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size) {
  if (size < 16) return ubx_checksum_reference(bytes, size);
  // A block of 16 bytes x_0..x_15 takes (A, B) to (A + sum x_j, B + 16 A + sum (16 - j) x_j).
  // Only the low 8 bits of B matter: a 16-bit lane holding x_2k + 256 x_2k+1, times a weight,
  // has (w x_2k) mod 256 in its low byte, and lanes may wrap.
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_even = _mm_setr_epi16(16, 14, 12, 10, 8, 6, 4, 2);
  const __m128i weights_odd = _mm_setr_epi16(15, 13, 11, 9, 7, 5, 3, 1);
  __m128i sums = zero;      // A so far, in two 64-bit lanes
  __m128i prefixes = zero;  // the A before each block, added up
  __m128i weighted = zero;  // the in-block weighted sums, in the low bytes of eight lanes
  auto add_block = [&](__m128i block) {
    prefixes = _mm_add_epi64(prefixes, sums);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(block, zero));
    __m128i even = _mm_mullo_epi16(block, weights_even);
    __m128i odd = _mm_mullo_epi16(_mm_srli_epi16(block, 8), weights_odd);
    weighted = _mm_add_epi16(weighted, _mm_add_epi16(even, odd));
  };
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    add_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
  }
  // The last bytes: the 16 bytes that end the input, with those already added masked to zero.
  // Each leading zero adds the A of the blocks before to B once, which is taken back below.
  const std::size_t tail = size - i;
  std::uint64_t a_before_tail = 0;
  if (tail > 0) {
    static constexpr unsigned char kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    a_before_tail = lanes[0] + lanes[1];
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16));
    __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + tail));
    add_block(_mm_and_si128(last, keep));
  }
  alignas(16) std::uint64_t sum_lanes[2];
  alignas(16) std::uint64_t prefix_lanes[2];
  alignas(16) std::uint16_t weighted_lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sum_lanes), sums);
  _mm_store_si128(reinterpret_cast<__m128i*>(prefix_lanes), prefixes);
  _mm_store_si128(reinterpret_cast<__m128i*>(weighted_lanes), weighted);
  const std::uint64_t a = sum_lanes[0] + sum_lanes[1];
  std::uint64_t b = 16 * (prefix_lanes[0] + prefix_lanes[1]);
  for (std::uint16_t lane : weighted_lanes) b += lane;
  b -= (16 - tail) % 16 * a_before_tail;
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}
#else
std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size) {
  return ubx_checksum_reference(bytes, size);
}
#endif

}  // namespace quorvel
