#include "channel_blocks.hpp"

#include <array>
#include <cstdint>

#include "../io/le_fields.hpp"
#include "../rinex/loss_of_lock.hpp"
#include "raw_decoder.hpp"
#include "records.hpp"

namespace quorvel {

namespace {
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
}  // namespace

void decode_channel_blocks(const unsigned char* blocks, std::size_t n) {
  using namespace channel_block;
  EpochRecord& epoch = EpochTable;
  SlipFlagsRecord& flags = SlipFlags;
  std::int32_t rejected = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char* block = blocks + k * kSize;
    // Every field is read before any is stored: the columns of bytes may alias the block, and
    // would make the compiler read it again after each of their stores.
    const double phase = le_f64(block + kPhase);
    const double pseudorange = le_f64(block + kPseudorange);
    const float doppler = le_f32(block + kDoppler);
    const std::int32_t satellite = MYBYTE(le_i8(block + kSatellite));
    const std::int8_t quality = le_i8(block + kQuality);
    const std::int8_t cno = le_i8(block + kCno);
    const std::int32_t snr_digit = kSnrDigitOfByte[block[kCno]];
    const std::int32_t indicator = MYBYTE(le_i8(block + kLossOfLock));
    // Satellite 0 is as impossible as one above 32; either would otherwise reach the writer.
    const bool valid = satellite >= 1 && satellite <= kMaxPrn;
    const std::int32_t prn = valid ? satellite : 0;
    epoch.phase[k] = phase;
    epoch.pseudorange[k] = pseudorange;
    epoch.doppler[k] = static_cast<double>(doppler);
    epoch.prn[k] = prn;
    epoch.snr_digit[k] = snr_digit;
    epoch.quality[k] = quality;
    epoch.cno[k] = cno;
    epoch.valid[k] = valid;
    rejected += valid ? 0 : 1;
    const auto index = static_cast<std::size_t>(prn);
    if (LBIT0(indicator)) flags.loss_of_lock[index] = true;
    flags.half_cycle[index] = LBIT1(indicator);
  }
  epoch.channel_count = static_cast<std::int32_t>(n);
  epoch.valid_count = static_cast<std::int32_t>(n) - rejected;
}

}  // namespace quorvel
