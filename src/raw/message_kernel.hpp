// The kernel of a raw-measurement message, written once over a unit's checksum and its decoder of
// channel blocks: the checksum of the payload, then, when it matches, the blocks, in one call and
// before any state changes. The payload is read twice; on x86 each register of it is an operand
// of the checksum's additions, so the first reading takes no load of its own, and the decoder
// needs its loads whatever. channel_kernels_<unit>.cpp makes its row of ChannelKernels from it;
// tests/channel_blocks_test.cpp holds every row to the portable one, damaged payloads included.
//
// Included inside an instruction set's target region: templates only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_blocks.hpp"
#include "records.hpp"
#include "ubx_checksum.hpp"

namespace quorvel::channels {

// ChannelKernels::decode over the checksum kSums and the decoder kDecode, which returns the number
// of rejected satellites.
template <auto kSums, auto kDecode>
std::int32_t checked_decode(const unsigned char* payload, std::size_t n, PayloadCheck check,
                            EpochRecord& epoch, SlipFlagsRecord& flags) {
  if (!check.passes(kSums(payload, payload_size(n)))) return -1;
  return static_cast<std::int32_t>(n) - kDecode(payload + payload_head::kSize, n, epoch, flags);
}

}  // namespace quorvel::channels
