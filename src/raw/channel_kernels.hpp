// The vector kernels of a raw-measurement message: its checksum, and the decoding of its channel
// blocks into the columns of an epoch once the checksum has matched. One table, a row per vector
// unit (ChannelKernels), each row compiled for its instruction set in channel_kernels_<unit>.cpp
// and made by message_kernel.hpp from the unit's checksum and decoder: the checksum from the
// generic body of checksum_kernel.hpp over the unit's lane type (the portable row by 64-bit
// words), the decoder four channels at a time by a unit's own step where one pays
// (decode_by_fours), else the portable one. The program calls the row of the run's unit; the tests
// call the same members in every unit the build and the processor have.
//
// tests/channel_blocks_test.cpp holds every row's decoder equal to the portable one, on payloads
// that pass and payloads that do not, and tests/ubx_checksum_test.cpp every row's checksum to the
// running form at every size from 0 to 1000 bytes, reading only the bytes it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../simd/vector_unit.hpp"
#include "records.hpp"
#include "ubx_checksum.hpp"

namespace quorvel {

struct ChannelKernels {
  // The unit the row was compiled for: in a vector unit's row, the kUnit of the lane type its
  // checksum is instantiated over, which only that unit's file includes. Read by the tests alone,
  // which hold each row of kChannelKernelRows to its unit in every unit of the build.
  VectorUnit unit;
  // Tests the payload at `payload` (its head, then n blocks, n at most 16) against `check`. When
  // it passes, decodes the blocks into channels 0 to n - 1 of `epoch`, in their order, notes each
  // channel's loss-of-lock and half-cycle bits in `flags` under its PRN as it then stands
  // (channel_blocks.hpp), and returns the number of valid channels; else returns -1, with nothing
  // changed. Leaves the counts of `epoch` alone.
  std::int32_t (*decode)(const unsigned char* payload, std::size_t n, PayloadCheck check,
                         EpochRecord& epoch, SlipFlagsRecord& flags);
  // CK_A and CK_B of `size` bytes, as the running form makes them: the checksum `decode` takes.
  std::array<std::uint8_t, 2> (*checksum)(const unsigned char* bytes, std::size_t size);
};

// The row of each unit, which channel_kernels_<unit>.cpp defines; by unit, null for a unit the
// build lacks.
#define QUORVEL_VECTOR_UNIT(id, name, built, flags) \
  template <>                                       \
  const ChannelKernels KernelRow<ChannelKernels, VectorUnit::id>::row;
#include "../simd/vector_units.def"
inline constexpr const auto& kChannelKernelRows = kKernelRows<ChannelKernels>;

// The row of the run's unit.
inline const ChannelKernels& channel_kernels() {
  return kernel_row<ChannelKernels>(current_vector_unit());
}

}  // namespace quorvel
