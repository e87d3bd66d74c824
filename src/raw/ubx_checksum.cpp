#include "ubx_checksum.hpp"

#include "../io/vector_unit.hpp"
#if QUORVEL_VECTOR
#include <immintrin.h>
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

#if QUORVEL_VECTOR
namespace {

std::array<std::uint8_t, 2> ubx_checksum_sse2(const unsigned char* bytes, std::size_t size) {
  if (size < 16) return ubx_checksum_reference(bytes, size);
  // Over bytes x_0..x_n-1, CK_A is the sum of x_i and CK_B the sum of (n - i) x_i. Read as blocks
  // b = 0..m-1 of 16 columns j, n - i = 16 (m - 1 - b) + (16 - j): CK_B is 16 times the sum of
  // W_j plus the sum of (16 - j) C_j, where C_j is the sum of column j and W_j the sum, over the
  // blocks, of the column's sum before each. Only their values mod 256 matter: byte lanes that
  // wrap hold them, two additions per block.
  const __m128i zero = _mm_setzero_si128();
  __m128i columns = zero;   // C_j
  __m128i weighted = zero;  // W_j
  const auto block = [bytes](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  };
  std::size_t i = 0;
  // Two blocks x, y at a time: W gains C, then C + x; C gains x + y.
  for (; i + 32 <= size; i += 32) {
    const __m128i x = block(i);
    const __m128i y = block(i + 16);
    weighted = _mm_add_epi8(weighted, _mm_add_epi8(_mm_add_epi8(columns, columns), x));
    columns = _mm_add_epi8(columns, _mm_add_epi8(x, y));
  }
  if (i + 16 <= size) {
    weighted = _mm_add_epi8(weighted, columns);
    columns = _mm_add_epi8(columns, block(i));
    i += 16;
  }
  // The last bytes: the 16 bytes that end the input, with those already added masked to zero.
  // The zeros in front count as bytes between the blocks and the last ones: each adds the sum of
  // all bytes before it to CK_B once, which is taken back below.
  const auto lane = [](__m128i v) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)); };
  const std::size_t tail = size - i;
  std::uint64_t a_before_tail = 0;
  if (tail > 0) {
    static constexpr unsigned char kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i sums = _mm_sad_epu8(columns, zero);
    a_before_tail = std::uint64_t{lane(sums)} + lane(_mm_srli_si128(sums, 8));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16));
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + tail));
    weighted = _mm_add_epi8(weighted, columns);
    columns = _mm_add_epi8(columns, _mm_and_si128(last, keep));
  }
  // Sums across the lanes: of C_j and W_j by sums of absolute differences from zero, of
  // (16 - j) C_j by products of 16-bit lanes added in pairs.
  const __m128i a_sums = _mm_sad_epu8(columns, zero);
  const __m128i w_sums = _mm_sad_epu8(weighted, zero);
  __m128i products = _mm_add_epi32(
      _mm_madd_epi16(_mm_unpacklo_epi8(columns, zero),
                     _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9)),
      _mm_madd_epi16(_mm_unpackhi_epi8(columns, zero), _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1)));
  products = _mm_add_epi32(products, _mm_srli_si128(products, 8));
  products = _mm_add_epi32(products, _mm_srli_si128(products, 4));
  const std::uint32_t a = lane(a_sums) + lane(_mm_srli_si128(a_sums, 8));
  std::uint64_t b =
      16 * std::uint64_t{lane(w_sums) + lane(_mm_srli_si128(w_sums, 8))} + lane(products);
  b -= (16 - tail) * a_before_tail;  // no tail: no bytes before it counted either
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}

// The same sums in 32 byte lanes: CK_B is 32 times the sum of W_j plus the sum of (32 - j) C_j.
[[gnu::target("avx2")]] std::array<std::uint8_t, 2> ubx_checksum_avx2(const unsigned char* bytes,
                                                                      std::size_t size) {
  if (size < 32) return ubx_checksum_sse2(bytes, size);
  const __m256i zero = _mm256_setzero_si256();
  __m256i columns = zero;   // C_j
  __m256i weighted = zero;  // W_j
  const auto block = [bytes](std::size_t at) {
    return reinterpret_cast<const __m256i*>(bytes + at);
  };
  std::size_t i = 0;
  // Two blocks x, y at a time: W gains C, then C + x; C gains x + y.
  for (; i + 64 <= size; i += 64) {
    const __m256i x = _mm256_loadu_si256(block(i));
    weighted = _mm256_add_epi8(weighted, _mm256_add_epi8(_mm256_add_epi8(columns, columns), x));
    columns = _mm256_add_epi8(columns, _mm256_add_epi8(x, _mm256_loadu_si256(block(i + 32))));
  }
  if (i + 32 <= size) {
    weighted = _mm256_add_epi8(weighted, columns);
    columns = _mm256_add_epi8(columns, _mm256_loadu_si256(block(i)));
    i += 32;
  }
  // The last bytes: the 32 bytes that end the input, with those already added masked to zero;
  // the zeros in front are taken back below, as in the SSE2 form.
  const std::size_t tail = size - i;
  __m256i a_before_tail = zero;  // sums of C_j before the last bytes, in 64-bit lanes
  if (tail > 0) {
    static constexpr unsigned char kTailMask[64] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    a_before_tail = _mm256_sad_epu8(columns, zero);
    const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + tail));
    weighted = _mm256_add_epi8(weighted, columns);
    columns =
        _mm256_add_epi8(columns, _mm256_and_si256(_mm256_loadu_si256(block(size - 32)), keep));
  }
  // Sums across the lanes, in 64-bit lanes: of C_j and W_j by sums of absolute differences from
  // zero, of (32 - j) C_j by products of byte pairs added into 16-bit lanes, then into 32-bit
  // ones, then pairs of those. CK_A and CK_B then from the four lanes of each at once.
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i products =
      _mm256_madd_epi16(_mm256_maddubs_epi16(columns, weights), _mm256_set1_epi16(1));
  const __m256i products64 = _mm256_add_epi64(
      _mm256_srli_epi64(products, 32), _mm256_and_si256(products, _mm256_set1_epi64x(0xFFFFFFFF)));
  const __m256i a_lanes = _mm256_sad_epu8(columns, zero);
  const __m256i b_lanes = _mm256_sub_epi64(
      _mm256_add_epi64(_mm256_slli_epi64(_mm256_sad_epu8(weighted, zero), 5), products64),
      _mm256_mul_epu32(a_before_tail,
                       _mm256_set1_epi64x(static_cast<long long>((32 - tail) % 32))));
  const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a_lanes, b_lanes),
                                      _mm256_unpackhi_epi64(a_lanes, b_lanes));
  const __m128i sums = _mm_add_epi64(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1));
  const auto a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums));
  const auto b = static_cast<std::uint64_t>(_mm_extract_epi64(sums, 1));
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}

}  // namespace

std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size) {
  return current_vector_unit() == VectorUnit::avx2 ? ubx_checksum_avx2(bytes, size)
                                                   : ubx_checksum_sse2(bytes, size);
}
#else
std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size) {
  return ubx_checksum_reference(bytes, size);
}
#endif

}  // namespace quorvel
