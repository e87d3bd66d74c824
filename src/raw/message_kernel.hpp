// The kernel of a raw-measurement message, written once over a unit's checksum and its decoder of
// channel blocks: the checksum of the payload, then, when it matches, the blocks, in one call and
// before any state changes. The payload is read twice; on x86 each register of it is an operand
// of the checksum's additions, so the first reading takes no load of its own, and the decoder
// needs its loads whatever. channel_kernels_<unit>.cpp makes its row of ChannelKernels from it;
// tests/channel_blocks_test.cpp holds every row to the portable one, damaged payloads included.
//
// Included inside an instruction set's target region, after channel_parts.hpp: templates only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_blocks.hpp"
#include "channel_kernels.hpp"
#include "checksum_kernel.hpp"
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

// Four channels of a message, as a unit's step of decode_by_fours takes them: blocks k to k + 3
// of `blocks`, and the record and the flags they go to.
struct FourChannels {
  const unsigned char* blocks;
  std::size_t k;
  EpochRecord& epoch;
  SlipFlagsRecord& flags;
};

// A decoder of channel blocks four at a time, written once over a unit's step and its lane type
// L. Four::columns decodes channels k to k + 3 into their columns and subtracts their masks (-1
// for a valid satellite) from the four 32-bit lanes of `valid`; when
// none of them reports a loss of lock or a half cycle (mostly), it also clears the half-cycle
// flag of each one's PRN, all their slip flags then need, and returns true. Else the slip flags
// go one channel at a time: two channels may have one PRN, and the later one's half-cycle bit must
// win. The channels after the last whole four go one at a time. Returns the number of rejected
// satellites.
template <class L, class Four>
[[gnu::always_inline]] inline std::int32_t decode_by_fours(const unsigned char* blocks,
                                                           std::size_t n, EpochRecord& epoch,
                                                           SlipFlagsRecord& flags) {
  using namespace channel_block;
  // The steps read the fields from the phase on as one run of bytes.
  static_assert(kPseudorange == kPhase + 8 && kDoppler == kPseudorange + 8 &&
                kSatellite == kDoppler + 4 && kQuality == kSatellite + 1 && kCno == kQuality + 1 &&
                kLossOfLock == kCno + 1);
  typename L::Quad valid = L::quad_zero();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    if (!Four::columns({blocks, k, epoch, flags}, valid)) {
      for (std::size_t i = k; i < k + 4; ++i) {
        note_slip(epoch, flags, i, blocks[i * kSize + kLossOfLock]);
      }
    }
  }
  const auto rejected = static_cast<std::int32_t>(k) - L::quad_sum(valid);
  return k == n ? rejected : rejected + decode_from(blocks, k, n, epoch, flags);
}

// The row of a unit whose checksum is the generic body over its lane type SumLanes, with the
// decoder kDecode.
template <class SumLanes, auto kDecode>
constexpr ChannelKernels row_of() {
  return {SumLanes::kUnit, checked_decode<checksum::sums<SumLanes>, kDecode>,
          checksum::sums<SumLanes>};
}

}  // namespace quorvel::channels
