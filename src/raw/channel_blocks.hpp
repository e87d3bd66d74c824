// A raw-measurement payload: its layout (the head, then the channel blocks), and its decoding,
// once its checksum has matched, in one pass into the columns of EpochTable and the slip flags of
// their satellites.
#pragma once

#include <cstddef>

#include "ubx_checksum.hpp"

namespace quorvel {

namespace payload_head {
// The head, in payload order.
constexpr std::size_t kSize = 8;
constexpr int kTowMs = 0;     // int32, time of week, ms (GPS time)
constexpr int kWeek = 4;      // int16, GPS week
constexpr int kChannels = 6;  // uint8, channel blocks that follow
// offset 7: reserved
static_assert(kChannels + 2 == kSize);
}  // namespace payload_head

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

// The bytes of a payload of n channel blocks.
constexpr std::size_t payload_size(std::size_t n) {
  return payload_head::kSize + n * channel_block::kSize;
}

// Tests the payload at `payload` (its head, then n blocks, n at most 16) against `check`; when it
// passes, decodes the blocks into channels 0 to n - 1 of EpochTable (the first n), in their order,
// and sets its channel and valid counts: a satellite byte outside 1..32 gives an invalid channel
// with PRN 0. Notes each channel's loss-of-lock and half-cycle bits in SlipFlags under its PRN as
// it then stands. False, with nothing changed, when the payload does not pass. By the run's row of
// ChannelKernels (channel_kernels.hpp); tests/raw_decoder_test.cpp holds the result to the
// layout.
[[nodiscard]] bool decode_checked_payload(const unsigned char* payload, std::size_t n,
                                          PayloadCheck check);

}  // namespace quorvel
