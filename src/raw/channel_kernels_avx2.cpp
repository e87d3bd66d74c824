// The kernels of a raw-measurement message in the AVX2 unit: the checksum by the generic body
// over the AVX2 lane type, the decoder four channels at a time by gathers and shuffles.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "ubx_checksum.hpp"

#if QUORVEL_X86_UNITS
#include <immintrin.h>

// Everything below is compiled for AVX2, after every header the rest of the program shares.
#define QUORVEL_TARGET "avx2"
#include "../simd/target_begin.hpp"
// The lane type and the kernels, inside the region.
#include "../simd/lanes_avx2.hpp"
#include "checksum_kernel.hpp"
#include "message_kernel.hpp"

namespace quorvel::avx2 {

// The step of the decoder below: four channels into their columns.
struct Four {
  [[gnu::always_inline]] static bool columns(const channels::FourChannels& four,
                                             __m128i& valid_lanes) {
    const auto& [blocks, k, epoch, flags] = four;
    using namespace channel_block;
    static_assert(sizeof channels::kSnrDigitOfByte[0] == 4);
    const auto block_at = [phases = blocks + kPhase](std::size_t i) {
      return reinterpret_cast<const double*>(phases + i * kSize);
    };
    // Shuffles that take byte 0, 1 or 2 of each 32-bit lane to the low four bytes, the others 0
    // (an index with its top bit set gives a zero byte).
    const __m128i byte0 = _mm_setr_epi32(0x0C080400, -1, -1, -1);
    const __m128i byte1 = _mm_setr_epi32(0x0D090501, -1, -1, -1);
    const __m128i byte2 = _mm_setr_epi32(0x0E0A0602, -1, -1, -1);
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(block_at(k))),
                                              _mm_loadu_pd(block_at(k + 2)), 1);
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(block_at(k + 1))),
                                             _mm_loadu_pd(block_at(k + 3)), 1);
    _mm256_store_pd(epoch.phase.data() + k, _mm256_unpacklo_pd(even, odd));
    _mm256_store_pd(epoch.pseudorange.data() + k, _mm256_unpackhi_pd(even, odd));
    const __m256i tails =
        _mm256_i64gather_epi64(reinterpret_cast<const long long*>(blocks + k * kSize + kDoppler),
                               _mm256_setr_epi64x(0, kSize, 2 * kSize, 3 * kSize), 1);
    // The four Doppler values in the low half, the four byte fields in the high one.
    const __m256i split =
        _mm256_permutevar8x32_epi32(tails, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    _mm256_store_pd(epoch.doppler.data() + k,
                    _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_castsi256_si128(split))));
    const __m128i fields = _mm256_extracti128_si256(split, 1);
    const __m128i satellite = _mm_and_si128(fields, _mm_set1_epi32(0xFF));
    // Satellite - 1 below 32, as unsigned.
    const __m128i below = _mm_sub_epi32(satellite, _mm_set1_epi32(1));
    const __m128i valid = _mm_cmpeq_epi32(_mm_min_epu32(below, _mm_set1_epi32(kMaxPrn - 1)), below);
    const __m128i prn = _mm_and_si128(satellite, valid);
    _mm_store_si128(reinterpret_cast<__m128i*>(epoch.prn.data() + k), prn);
    valid_lanes = _mm_sub_epi32(valid_lanes, valid);
    const auto store4 = [](void* at, __m128i bytes) {
      const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
      std::memcpy(at, &word, 4);
    };
    store4(epoch.valid.data() + k,
           _mm_shuffle_epi8(_mm_and_si128(valid, _mm_set1_epi32(1)), byte0));
    store4(epoch.quality.data() + k, _mm_shuffle_epi8(fields, byte1));
    store4(epoch.cno.data() + k, _mm_shuffle_epi8(fields, byte2));
    const __m128i cno = _mm_and_si128(_mm_srli_epi32(fields, 16), _mm_set1_epi32(0xFF));
    _mm_store_si128(reinterpret_cast<__m128i*>(epoch.snr_digit.data() + k),
                    _mm_i32gather_epi32(channels::kSnrDigitOfByte.data(), cno, 4));
    if (!_mm_testz_si128(fields, _mm_set1_epi32(0x03000000))) return false;
    flags.half_cycle[static_cast<std::uint32_t>(_mm_cvtsi128_si32(prn))] = false;
    flags.half_cycle[static_cast<std::uint32_t>(_mm_extract_epi32(prn, 1))] = false;
    flags.half_cycle[static_cast<std::uint32_t>(_mm_extract_epi32(prn, 2))] = false;
    flags.half_cycle[static_cast<std::uint32_t>(_mm_extract_epi32(prn, 3))] = false;
    return true;
  }
};

// Phase and pseudorange of two blocks in each 128-bit half, unpacked into their columns; the 8
// bytes after them of the four blocks by one gather, then split into the Doppler values and the
// four byte fields, which the columns take by shuffles and the signal-strength digits by a gather
// from the table.
std::int32_t decode_avx2(const unsigned char* blocks, std::size_t n, EpochRecord& epoch,
                         SlipFlagsRecord& flags) {
  return channels::decode_by_fours<Lanes, Four>(blocks, n, epoch, flags);
}

// The lane type with the checksum's own operations: the weighted pairs by one multiply-add of
// bytes.
struct SumLanes : Lanes {
  // Byte 2i times weight 2i plus byte 2i + 1 times weight 2i + 1, in 16-bit lane i, for weights
  // below 64 (the pair's products then stay below 2^15).
  [[gnu::always_inline]] static Wide weighted_pairs(Text x, const unsigned char* weights) {
    return _mm256_maddubs_epi16(x, load_bytes(weights));
  }
};

}  // namespace quorvel::avx2

QUORVEL_KERNEL_ROW(ChannelKernels, avx2) = channels::row_of<avx2::SumLanes, avx2::decode_avx2>();

#include "../simd/target_end.hpp"
#endif
