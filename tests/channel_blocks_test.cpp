// The channel blocks of a raw-measurement message decoded in every vector unit this build and
// this processor have: the same columns, counts and slip flags as the portable form, which
// decodes one field at a time as the message layout lists them (raw_decoder_test.cpp holds it to
// the layout's values).
#include "raw/channel_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/vector_unit.hpp"
#include "records.hpp"
#include "support/epoch_records.hpp"
#include "support/vector_units.hpp"

namespace {

using quorvel::VectorUnit;

// Blocks of every kind of value, 0 to 16 of them, decoded in every unit from the same state of the
// slip flags: the same columns, counts and flags as the portable form. Satellites repeat within a
// message, so that the order in which the flags are noted shows.
TEST(VectorUnitDecoding, EveryUnitDecodesTheBlocksAlike) {
  std::mt19937_64 rng(0xdec0de);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 17);
    std::vector<unsigned char> blocks(n * quorvel::channel_block::kSize);
    for (unsigned char& b : blocks) b = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < n; ++k) {
      unsigned char* block = blocks.data() + k * quorvel::channel_block::kSize;
      // Mostly no loss of lock and no half cycle (other bits of the byte set or not), as
      // receivers report them.
      if (round % 3 != 0) block[quorvel::channel_block::kLossOfLock] &= 0xFC;
      // Mostly satellites 0 to 34, so that they repeat and cross both edges of 1 to 32.
      if (rng() % 8 != 0)
        block[quorvel::channel_block::kSatellite] = static_cast<unsigned char>(rng() % 35);
    }
    quorvel::SlipFlagsRecord flags_before;
    for (std::size_t p = 0; p <= 32; ++p) {
      flags_before.loss_of_lock[p] = rng() % 4 == 0;
      flags_before.half_cycle[p] = rng() % 4 == 0;
    }
    quorvel::EpochRecord portable_epoch;
    quorvel::SlipFlagsRecord portable_flags;
    for (VectorUnit unit : quorvel::test::available_vector_units()) {
      const quorvel::test::ScopedVectorUnit current(unit);
      ASSERT_TRUE(current.applied());
      quorvel::EpochTable = quorvel::EpochRecord{};
      quorvel::SlipFlags = flags_before;
      quorvel::decode_channel_blocks(blocks.data(), n);
      const quorvel::EpochRecord& e = quorvel::EpochTable;
      if (unit == VectorUnit::portable) {
        portable_epoch = e;
        portable_flags = quorvel::SlipFlags;
        continue;
      }
      SCOPED_TRACE(std::string(quorvel::vector_unit_name(unit)) + ", " + std::to_string(n) +
                   " channels");
      ASSERT_EQ(quorvel::test::epoch_record_difference(e, portable_epoch), "");
      ASSERT_EQ(quorvel::SlipFlags.loss_of_lock, portable_flags.loss_of_lock);
      ASSERT_EQ(quorvel::SlipFlags.half_cycle, portable_flags.half_cycle);
    }
  }
  quorvel::reset_run_records();
}

}  // namespace
