// The channel blocks of a raw-measurement message: their layout, and their decoding in one pass
// into the columns of EpochTable and the slip flags of their satellites.
#pragma once

#include <cstddef>

namespace quorvel {

namespace channel_block {
// A block, in block order.
constexpr std::size_t kSize = 24;
constexpr int kPhase = 0;        // float64, carrier phase, cycles
constexpr int kPseudorange = 8;  // float64, metres
constexpr int kDoppler = 16;     // float32, Hz
constexpr int kSatellite = 20;   // uint8, PRN
constexpr int kQuality = 21;     // int8, measurement quality indicator
constexpr int kCno = 22;         // C/No, dB-Hz: signed for the value, unsigned for the digit
constexpr int kLossOfLock = 23;  // uint8, bit 0 loss of lock, bit 1 half cycle
static_assert(kLossOfLock + 1 == kSize);
}  // namespace channel_block

// Decodes the n blocks at `blocks` (n at most 16) into channels 1 to n of EpochTable, in their
// order, and sets its channel and valid counts: a satellite byte outside 1..32 gives an invalid
// channel with PRN 0. Notes each channel's loss-of-lock and half-cycle bits in SlipFlags under
// its PRN as it then stands. By the run's row of ChannelKernels (channel_kernels.hpp);
// tests/raw_decoder_test.cpp holds the result to the layout.
void decode_channel_blocks(const unsigned char* blocks, std::size_t n);

}  // namespace quorvel
