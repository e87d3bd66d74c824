// The portable decoding of channel blocks, one field at a time as the message layout lists them:
// the portable row's decoder, and the rest of a message after the whole groups of a vector form.
// Included before any target region, so that it is compiled for the processors every unit runs
// on and can be inlined into any of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../io/le_fields.hpp"
#include "../rinex/loss_of_lock.hpp"
#include "channel_blocks.hpp"
#include "raw_decoder.hpp"
#include "records.hpp"

namespace quorvel::channels {

// MAPSNR of every C/No byte (channel_blocks.cpp), four bytes apart (a gather can read it).
extern const std::array<std::int32_t, 256> kSnrDigitOfByte;

// The loss-of-lock bits of a channel under its PRN as it now stands.
[[gnu::always_inline]] inline void note_slip(SlipFlagsRecord& flags, std::int32_t prn,
                                             std::int32_t indicator) {
  const auto index = static_cast<std::size_t>(prn);
  if (LBIT0(indicator)) flags.loss_of_lock[index] = true;
  flags.half_cycle[index] = LBIT1(indicator);
}
[[gnu::always_inline]] inline void note_slip(const EpochRecord& epoch, SlipFlagsRecord& flags,
                                             std::size_t k, std::int32_t indicator) {
  note_slip(flags, epoch.prn[k], indicator);
}

// Channel k from its block, field by field; true when its satellite is valid.
[[gnu::always_inline]] inline bool decode_channel(const unsigned char* block, std::size_t k,
                                                  EpochRecord& epoch, SlipFlagsRecord& flags) {
  using namespace channel_block;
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
  const std::int32_t prn = valid ? satellite : 0;
  epoch.prn[k] = prn;
  epoch.snr_digit[k] = snr_digit;
  epoch.quality[k] = quality;
  epoch.cno[k] = cno;
  epoch.valid[k] = valid;
  note_slip(flags, prn, indicator);
  return valid;
}

// Channels first to n - 1, one at a time. Returns the number of rejected satellites.
[[gnu::always_inline]] inline std::int32_t decode_from(const unsigned char* blocks,
                                                       std::size_t first, std::size_t n,
                                                       EpochRecord& epoch, SlipFlagsRecord& flags) {
  std::int32_t rejected = 0;
  for (std::size_t k = first; k < n; ++k) {
    rejected += decode_channel(blocks + k * channel_block::kSize, k, epoch, flags) ? 0 : 1;
  }
  return rejected;
}

inline std::int32_t decode_portable(const unsigned char* blocks, std::size_t n, EpochRecord& epoch,
                                    SlipFlagsRecord& flags) {
  return decode_from(blocks, 0, n, epoch, flags);
}

}  // namespace quorvel::channels
