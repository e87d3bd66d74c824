// The kernels of a raw-measurement message in the SSE2 unit: the checksum by the generic body
// over the SSE2 lane type, the decoder four channels at a time by loads and shuffles (SSE2 has no
// gather).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "ubx_checksum.hpp"

#if QUORVEL_X86_UNITS
#include <emmintrin.h>

// SSE2 is part of every x86-64: no target region.
#include "../simd/lanes_sse2.hpp"
#include "checksum_kernel.hpp"
#include "message_kernel.hpp"

namespace quorvel::sse2 {

// The lane type with the checksum's own operations: the weighted pairs by two multiplications of
// 16-bit lanes.
struct SumLanes : Lanes {
  // Byte 2i times weight 2i plus byte 2i + 1 times weight 2i + 1, mod 2^16, in 16-bit lane i: the
  // even bytes and weights in the low bytes of the lanes, the odd ones shifted there.
  [[gnu::always_inline]] static Wide weighted_pairs(Text x, const unsigned char* weights) {
    const __m128i w = load_bytes(weights);
    const __m128i low = _mm_set1_epi16(0xFF);
    return _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(x, low), _mm_and_si128(w, low)),
                         _mm_mullo_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(w, 8)));
  }
};

namespace {

// The step of the decoder below: four channels into their columns.
struct Four {
  [[gnu::always_inline]] static bool columns(const channels::FourChannels& four,
                                             __m128i& valid_lanes) {
    const auto& [blocks, k, epoch, flags] = four;
    using namespace channel_block;
    const auto block = [first = blocks](std::size_t i) { return first + i * kSize; };
    const auto values = [&block](std::size_t i) {
      return _mm_loadu_pd(reinterpret_cast<const double*>(block(i) + kPhase));
    };
    const auto tail = [&block](std::size_t i) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block(i) + kDoppler));
    };
    for (std::size_t pair = 0; pair < 4; pair += 2) {
      const __m128d first = values(k + pair);
      const __m128d second = values(k + pair + 1);
      _mm_store_pd(epoch.phase.data() + k + pair, _mm_unpacklo_pd(first, second));
      _mm_store_pd(epoch.pseudorange.data() + k + pair, _mm_unpackhi_pd(first, second));
    }
    const __m128 tails01 = _mm_castsi128_ps(_mm_unpacklo_epi64(tail(k), tail(k + 1)));
    const __m128 tails23 = _mm_castsi128_ps(_mm_unpacklo_epi64(tail(k + 2), tail(k + 3)));
    const __m128 doppler = _mm_shuffle_ps(tails01, tails23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128i fields =
        _mm_castps_si128(_mm_shuffle_ps(tails01, tails23, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_store_pd(epoch.doppler.data() + k, _mm_cvtps_pd(doppler));
    _mm_store_pd(epoch.doppler.data() + k + 2, _mm_cvtps_pd(_mm_movehl_ps(doppler, doppler)));
    // Satellite - 1 below 32, as unsigned: no bit above the fifth.
    const __m128i satellite = _mm_and_si128(fields, _mm_set1_epi32(0xFF));
    const __m128i valid = _mm_cmpeq_epi32(
        _mm_and_si128(_mm_sub_epi32(satellite, _mm_set1_epi32(1)), _mm_set1_epi32(~(kMaxPrn - 1))),
        _mm_setzero_si128());
    _mm_store_si128(reinterpret_cast<__m128i*>(epoch.prn.data() + k),
                    _mm_and_si128(satellite, valid));
    valid_lanes = _mm_sub_epi32(valid_lanes, valid);
    // The four fields' bytes column by column: satellites, qualities, C/No values, indicators.
    const __m128i pairs = _mm_unpacklo_epi8(fields, _mm_srli_si128(fields, 8));
    const __m128i columns = _mm_unpacklo_epi8(pairs, _mm_srli_si128(pairs, 8));
    const auto store4 = [](void* at, __m128i bytes) {
      const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
      std::memcpy(at, &word, 4);
    };
    const __m128i valid_bytes = _mm_packs_epi16(_mm_packs_epi32(valid, valid), valid);
    store4(epoch.valid.data() + k, _mm_and_si128(valid_bytes, _mm_set1_epi8(1)));
    store4(epoch.quality.data() + k, _mm_srli_si128(columns, 4));
    store4(epoch.cno.data() + k, _mm_srli_si128(columns, 8));
    for (std::size_t i = k; i < k + 4; ++i) {
      epoch.snr_digit[i] = channels::kSnrDigitOfByte[block(i)[kCno]];
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(fields, _mm_set1_epi32(0x03000000)),
                                          _mm_setzero_si128())) != 0xFFFF) {
      return false;
    }
    for (std::size_t i = k; i < k + 4; ++i) {
      flags.half_cycle[static_cast<std::size_t>(epoch.prn[i])] = false;
    }
    return true;
  }
};

// Phase and pseudorange of each block by one load, unpacked into their columns; the 8 bytes after
// them of each block by one load, then split into the Doppler values and the four byte fields,
// whose bytes a transpose gathers column by column. The signal-strength digits come from the
// table, a channel at a time (SSE2 has no gather).
std::int32_t decode_sse2(const unsigned char* blocks, std::size_t n, EpochRecord& epoch,
                         SlipFlagsRecord& flags) {
  return channels::decode_by_fours<Lanes, Four>(blocks, n, epoch, flags);
}

// Called rather than inlined into the decoder: with sixteen registers, the two bodies together
// spill.
[[gnu::noinline]] std::array<std::uint8_t, 2> checksum_sse2(const unsigned char* bytes,
                                                            std::size_t size) {
  return checksum::sums<SumLanes>(bytes, size);
}

}  // namespace

}  // namespace quorvel::sse2

QUORVEL_KERNEL_ROW(ChannelKernels, sse2) = {
    sse2::Lanes::kUnit, channels::checked_decode<sse2::checksum_sse2, sse2::decode_sse2>,
    sse2::checksum_sse2};
#endif
