#include "channel_blocks.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "../io/vector_unit.hpp"
#if QUORVEL_VECTOR
#include <immintrin.h>
#endif

#include "../io/le_fields.hpp"
#include "../rinex/loss_of_lock.hpp"
#include "raw_decoder.hpp"
#include "records.hpp"

namespace quorvel {

namespace {
using namespace channel_block;

// MAPSNR of every C/No byte, worked out once at start-up: the decoder needs a digit per channel.
// Made before main from MAPSNR alone, which reads no other table and takes no memory; read only
// by DORAW, which runs after main has started, so the order in which tables are made cannot
// matter.
const std::array<std::int32_t, 256> kSnrDigitOfByte = [] {
  std::array<std::int32_t, 256> digits{};
  for (std::size_t cno = 0; cno < digits.size(); ++cno) {
    digits[cno] = MAPSNR(static_cast<std::int32_t>(cno));
  }
  return digits;
}();

// The loss-of-lock bits of channel k under its PRN as it now stands.
[[gnu::always_inline]] inline void note_slip(const EpochRecord& epoch, SlipFlagsRecord& flags,
                                             std::size_t k, std::int32_t indicator) {
  const auto index = static_cast<std::size_t>(epoch.prn[k]);
  if (LBIT0(indicator)) flags.loss_of_lock[index] = true;
  flags.half_cycle[index] = LBIT1(indicator);
}

// Channel k from its block, field by field; true when its satellite is valid.
[[gnu::always_inline]] inline bool decode_channel(const unsigned char* block, std::size_t k,
                                                  EpochRecord& epoch, SlipFlagsRecord& flags) {
  // Every field is read before any is stored: the columns of bytes may alias the block, and
  // would make the compiler read it again after each of their stores.
  const double phase = le_f64(block + kPhase);
  const double pseudorange = le_f64(block + kPseudorange);
  const float doppler = le_f32(block + kDoppler);
  const std::int32_t satellite = MYBYTE(le_u8(block + kSatellite));
  const std::int8_t quality = le_i8(block + kQuality);
  const std::int8_t cno = le_i8(block + kCno);
  const std::int32_t snr_digit = kSnrDigitOfByte[block[kCno]];
  const std::int32_t indicator = MYBYTE(le_u8(block + kLossOfLock));
  // Satellite 0 is as impossible as one above 32; either would otherwise reach the writer.
  const bool valid = satellite >= 1 && satellite <= kMaxPrn;
  epoch.phase[k] = phase;
  epoch.pseudorange[k] = pseudorange;
  epoch.doppler[k] = static_cast<double>(doppler);
  epoch.prn[k] = valid ? satellite : 0;
  epoch.snr_digit[k] = snr_digit;
  epoch.quality[k] = quality;
  epoch.cno[k] = cno;
  epoch.valid[k] = valid;
  note_slip(epoch, flags, k, indicator);
  return valid;
}

// The portable form: one channel at a time. Returns the number of rejected satellites.
std::int32_t decode_portable(const unsigned char* blocks, std::size_t first, std::size_t n,
                             EpochRecord& epoch, SlipFlagsRecord& flags) {
  std::int32_t rejected = 0;
  for (std::size_t k = first; k < n; ++k) {
    rejected += decode_channel(blocks + k * kSize, k, epoch, flags) ? 0 : 1;
  }
  return rejected;
}

#if QUORVEL_VECTOR
// AVX2: four channels at a time. Phase and pseudorange of two blocks in each 128-bit half,
// unpacked into their columns; the 8 bytes after them of the four blocks by one gather, then
// split into the Doppler values and the four byte fields, which the columns take by shuffles and
// the signal-strength digits by a gather from the table. The slip flags stay one channel at a
// time: two channels may have one PRN, and the later one's half-cycle bit must win.
[[gnu::target("avx2")]] std::int32_t decode_avx2(const unsigned char* blocks, std::size_t n,
                                                 EpochRecord& epoch, SlipFlagsRecord& flags) {
  static_assert(kPseudorange == kPhase + 8 && kDoppler == kPseudorange + 8 &&
                kSatellite == kDoppler + 4 && kQuality == kSatellite + 1 && kCno == kQuality + 1 &&
                kLossOfLock == kCno + 1);
  const auto block_at = [blocks](std::size_t k) {
    return reinterpret_cast<const double*>(blocks + k * kSize + kPhase);
  };
  // The valid channels so far, lane by lane: a valid lane's mask is -1.
  __m128i valid_lanes = _mm_setzero_si128();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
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
    constexpr char z = -128;  // a shuffle index that gives a zero byte
    store4(epoch.valid.data() + k,
           _mm_shuffle_epi8(_mm_and_si128(valid, _mm_set1_epi32(1)),
                            _mm_setr_epi8(0, 4, 8, 12, z, z, z, z, z, z, z, z, z, z, z, z)));
    store4(
        epoch.quality.data() + k,
        _mm_shuffle_epi8(fields, _mm_setr_epi8(1, 5, 9, 13, z, z, z, z, z, z, z, z, z, z, z, z)));
    store4(epoch.cno.data() + k, _mm_shuffle_epi8(fields, _mm_setr_epi8(2, 6, 10, 14, z, z, z, z, z,
                                                                        z, z, z, z, z, z, z)));
    const __m128i cno = _mm_and_si128(_mm_srli_epi32(fields, 16), _mm_set1_epi32(0xFF));
    _mm_store_si128(reinterpret_cast<__m128i*>(epoch.snr_digit.data() + k),
                    _mm_i32gather_epi32(kSnrDigitOfByte.data(), cno, 4));
    // Mostly no channel reports a loss of lock or a half cycle: each then only clears the
    // half-cycle flag of its PRN.
    if (_mm_testz_si128(fields, _mm_set1_epi32(0x03000000))) {
      flags.half_cycle[static_cast<std::uint32_t>(_mm_cvtsi128_si32(prn))] = false;
      flags.half_cycle[static_cast<std::uint32_t>(_mm_extract_epi32(prn, 1))] = false;
      flags.half_cycle[static_cast<std::uint32_t>(_mm_extract_epi32(prn, 2))] = false;
      flags.half_cycle[static_cast<std::uint32_t>(_mm_extract_epi32(prn, 3))] = false;
    } else {
      for (std::size_t i = k; i < k + 4; ++i) {
        note_slip(epoch, flags, i, blocks[i * kSize + kLossOfLock]);
      }
    }
  }
  const __m128i pairs = _mm_add_epi32(valid_lanes, _mm_unpackhi_epi64(valid_lanes, valid_lanes));
  const std::int32_t valid_count =
      _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32)));
  const auto rejected = static_cast<std::int32_t>(k) - valid_count;
  return k == n ? rejected : rejected + decode_portable(blocks, k, n, epoch, flags);
}
#endif

}  // namespace

void decode_channel_blocks(const unsigned char* blocks, std::size_t n) {
  EpochRecord& epoch = EpochTable;
  SlipFlagsRecord& flags = SlipFlags;
#if QUORVEL_VECTOR
  const std::int32_t rejected = current_vector_unit() == VectorUnit::avx2
                                    ? decode_avx2(blocks, n, epoch, flags)
                                    : decode_portable(blocks, 0, n, epoch, flags);
#else
  const std::int32_t rejected = decode_portable(blocks, 0, n, epoch, flags);
#endif
  epoch.channel_count = static_cast<std::int32_t>(n);
  epoch.valid_count = static_cast<std::int32_t>(n) - rejected;
}

}  // namespace quorvel
