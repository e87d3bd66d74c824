// The observation columns of the AVX2 unit: the generic kernels over the AVX2 lane type, and the
// satellite list and the digits by gathers, eight lines at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "observation_columns.hpp"
#include "observation_parts.hpp"

#if QUORVEL_X86_UNITS
#include <immintrin.h>

// Everything below is compiled for AVX2, after every header the rest of the program shares.
#define QUORVEL_TARGET "avx2"
#include "../simd/target_begin.hpp"
// The lane type and the kernels, inside the region.
#include "../simd/lanes_avx2.hpp"
#include "line_kernel.hpp"

namespace quorvel::avx2 {

// The lane type with the F14.3 column's own operations: the words after the blocks by shuffles, the
// fill by masks, the test of the first lanes by the index of each lane, and the stores of a block
// from either half.
struct TextLanes : Lanes {
  // The shuffles that take the words after the blocks to bytes 14 and 15 of each half (k = 0:
  // values 0 and 2, k = 1: values 1 and 3), without and with a blank for the first byte; and the
  // index of each 64-bit lane.
  struct Extra {
    __m256i next[2][2];
    __m256i lane;
  };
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
  // Any of the first `lanes` values; the others hold whatever the columns hold there.
  template <class Constants>
  [[gnu::always_inline]] static bool any(const Constants& c, Mask m, std::size_t lanes) {
    if (lanes == kValues) return !_mm256_testz_si256(m, m);
    const __m256i first =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(lanes)), c.extra.lane);
    return !_mm256_testz_si256(m, first);
  }
  // A value's 64 bits in both halves of its block.
  [[gnu::always_inline]] static Text spread(Wide v, std::size_t k) {
    return k == 0 ? _mm256_unpacklo_epi64(v, v) : _mm256_unpackhi_epi64(v, v);
  }
  // Of each 8-byte half, the top bit of every byte from its lowest byte that is not 0 on: the two's
  // complement of its lowest set bit.
  [[gnu::always_inline]] static Text lowest_set_and_up(Text m) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sub_epi64(zero, _mm256_and_si256(m, _mm256_sub_epi64(zero, m)));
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
};

namespace {

struct EpochConstants {
  __m256i lane32[2];   // 0 to 15
  __m256i entry_pack;  // four satellite entries of four bytes to twelve bytes, in each half
};
constexpr EpochConstants kEpochConstants = [] {
  EpochConstants c{};
  c.lane32[0] =
      __m256i{0x0000000100000000, 0x0000000300000002, 0x0000000500000004, 0x0000000700000006};
  c.lane32[1] =
      __m256i{0x0000000900000008, 0x0000000B0000000A, 0x0000000D0000000C, 0x0000000F0000000E};
  std::uint64_t pack[2] = {0, 0};
  for (unsigned at = 0; at < 16; ++at) {
    const std::uint64_t index = at < 12 ? at / 3 * 4 + at % 3 : 0x80;
    pack[at / 8] |= index << (8 * (at % 8));
  }
  const auto low = static_cast<long long>(pack[0]);
  const auto high = static_cast<long long>(pack[1]);
  c.entry_pack = __m256i{low, high, low, high};
  return c;
}();

// The lanes whose PRN is outside 1 to 32: PRN - 1 is 32 or more, as unsigned.
[[gnu::always_inline]] inline __m256i prn_outside(__m256i prn) {
  const __m256i below = _mm256_sub_epi32(prn, _mm256_set1_epi32(1));
  return _mm256_xor_si256(
      _mm256_cmpeq_epi32(_mm256_min_epu32(below, _mm256_set1_epi32(kMaxPrn - 1)), below),
      _mm256_set1_epi32(-1));
}

// The entries of eight PRNs at a time by a gather from the table, packed from four bytes to three
// within each 128-bit half and stored a half at a time. Any PRN outside 1 to 32 leaves the list
// to the portable form, which stops before it.
[[gnu::always_inline]] inline std::size_t satellite_list_avx2(char* dst, const std::int32_t* prn,
                                                              std::size_t count,
                                                              std::size_t& listed) {
  const EpochConstants& c = Lanes::read(kEpochConstants);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prn));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prn + 8));
  const __m256i lines = _mm256_set1_epi32(static_cast<int>(count));
  const __m256i outside = _mm256_or_si256(
      _mm256_and_si256(prn_outside(first), _mm256_cmpgt_epi32(lines, c.lane32[0])),
      _mm256_and_si256(prn_outside(second), _mm256_cmpgt_epi32(lines, c.lane32[1])));
  if (!_mm256_testz_si256(outside, outside)) {
    return columns::satellite_list_portable(dst, prn, count, listed);
  }
  listed = count;
  const auto* table = reinterpret_cast<const int*>(columns::kSatelliteEntries.data());
  const __m256i last = _mm256_set1_epi32(kMaxPrn);
  const __m256i entries0 = _mm256_shuffle_epi8(
      _mm256_i32gather_epi32(table, _mm256_min_epu32(first, last), 4), c.entry_pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(entries0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(entries0, 1));
  if (count <= 8) return 3 * count;
  const __m256i entries1 = _mm256_shuffle_epi8(
      _mm256_i32gather_epi32(table, _mm256_min_epu32(second, last), 4), c.entry_pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_castsi256_si128(entries1));
  if (count <= kSatellitesPerLine) return 3 * count;
  constexpr std::size_t kIndent = sizeof columns::kContinuation - 1;
  std::memcpy(dst + 3 * kSatellitesPerLine, columns::kContinuation, kIndent);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * kSatellitesPerLine + kIndent),
                   _mm256_extracti128_si256(entries1, 1));
  return 3 * count + kIndent;
}

// The digits of eight lines at a time: the flags of their PRNs by gathers from the slip flags
// (four bytes from the flag on for the loss of lock, four bytes up to it for the half cycle, so
// that no read leaves the record; records.hpp holds the offsets), the I1 of the signal-strength
// digit by a compare.
[[gnu::always_inline]] inline void line_digits_avx2(std::uint16_t* digits, const std::int32_t* prn,
                                                    const std::int32_t* snr_digit,
                                                    std::size_t count,
                                                    const SlipFlagsRecord& flags) {
  const EpochConstants& c = Lanes::read(kEpochConstants);
  const auto* record = reinterpret_cast<const int*>(&flags);
  const __m256i last = _mm256_set1_epi32(kMaxPrn);
  const __m256i nine = _mm256_set1_epi32(9);
  const __m256i lines = _mm256_set1_epi32(static_cast<int>(count));
  const auto eight_lines = [&](std::size_t half) {
    const __m256i p = _mm256_min_epu32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prn + 8 * half)), last);
    const __m256i loss = _mm256_i32gather_epi32(
        record, _mm256_add_epi32(p, _mm256_set1_epi32(kSlipGatherLossOfLock)), 1);
    const __m256i half_cycle = _mm256_i32gather_epi32(
        record, _mm256_add_epi32(p, _mm256_set1_epi32(kSlipGatherHalfCycle)), 1);
    const __m256i lli =
        _mm256_or_si256(_mm256_and_si256(loss, _mm256_set1_epi32(1)),
                        _mm256_and_si256(_mm256_srli_epi32(half_cycle, 23), _mm256_set1_epi32(2)));
    const __m256i snr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(snr_digit + 8 * half));
    const __m256i snr_text =
        Lanes::select_bytes(_mm256_cmpeq_epi32(_mm256_min_epu32(snr, nine), snr),
                            _mm256_set1_epi32('*'), _mm256_add_epi32(snr, _mm256_set1_epi32('0')));
    const __m256i word = _mm256_or_si256(_mm256_add_epi32(lli, _mm256_set1_epi32('0')),
                                         _mm256_slli_epi32(snr_text, 8));
    return _mm256_and_si256(word, _mm256_cmpgt_epi32(lines, c.lane32[half]));
  };
  // Lines past the count get no digits: the second eight only when there are lines there.
  const __m256i words[2] = {eight_lines(0), count > 8 ? eight_lines(1) : _mm256_setzero_si256()};
  // Eight 16-bit words from each register, in line order.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(digits),
                      _mm256_permute4x64_epi64(_mm256_packus_epi32(words[0], words[1]), 0xD8));
}

}  // namespace

}  // namespace quorvel::avx2

QUORVEL_KERNEL_ROW(ColumnKernels,
                   avx2) = columns::column_kernel_row<avx2::TextLanes, avx2::satellite_list_avx2,
                                                      avx2::line_digits_avx2>();

#include "../simd/target_end.hpp"
#endif
