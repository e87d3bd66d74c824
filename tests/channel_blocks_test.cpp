// The channel blocks of a raw-measurement message decoded in every vector unit this build and
// this processor have: the same columns, counts and slip flags as the portable form, which
// decodes one field at a time as the message layout lists them (raw_decoder_test.cpp holds it to
// the layout's values).
#include "raw/channel_blocks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "raw/ubx_checksum.hpp"
#include "records.hpp"
#include "simd/vector_unit.hpp"
#include "support/epoch_records.hpp"
#include "support/vector_units.hpp"

namespace {

using quorvel::VectorUnit;

// Payloads of blocks of every kind of value, 0 to 16 of them, decoded in every unit from the same
// state of the slip flags: the same columns, counts and flags as the portable form. Satellites
// repeat within a message, so that the order in which the flags are noted shows. One payload in
// four comes with a wrong checksum byte (CK_A, CK_B, or CK_B where only CK_A has arrived and so
// counts for nothing): refused or taken alike, and a refused one changes nothing.
TEST(VectorUnitDecoding, EveryUnitDecodesTheBlocksAlike) {
  std::mt19937_64 rng(0xdec0de);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 17);
    std::vector<unsigned char> payload(quorvel::payload_size(n));
    for (unsigned char& b : payload) b = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < n; ++k) {
      unsigned char* block =
          payload.data() + quorvel::payload_head::kSize + k * quorvel::channel_block::kSize;
      // Mostly no loss of lock and no half cycle (other bits of the byte set or not), as
      // receivers report them.
      if (round % 3 != 0) block[quorvel::channel_block::kLossOfLock] &= 0xFC;
      // Mostly satellites 0 to 34, so that they repeat and cross both edges of 1 to 32.
      if (rng() % 8 != 0)
        block[quorvel::channel_block::kSatellite] = static_cast<unsigned char>(rng() % 35);
    }
    // The frame's class, ID and length, then the payload: its checksum bytes, one of them
    // perhaps wrong, and how many of them the input holds.
    const std::array<unsigned char, 4> front = {0x02, 0x10, static_cast<unsigned char>(rng()),
                                                static_cast<unsigned char>(rng())};
    std::vector<unsigned char> frame(front.begin(), front.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    const auto sums = quorvel::ubx_checksum_reference(frame.data(), frame.size());
    unsigned char after[2] = {sums[0], sums[1]};
    const int fault = round % 8;  // 0: CK_A wrong, 1: CK_B wrong, 2: CK_B wrong and absent
    if (fault <= 2) after[fault == 0 ? 0 : 1] ^= static_cast<unsigned char>(1 + rng() % 255);
    const std::size_t present = fault == 2 ? 1 : 2;
    const bool passes = fault > 1;
    const quorvel::PayloadCheck check = quorvel::payload_check(
        std::span<const unsigned char, 4>(front), after, present, payload.size());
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
      ASSERT_EQ(quorvel::decode_checked_payload(payload.data(), n, check), passes)
          << quorvel::vector_unit_name(unit) << ", " << n << " channels, fault " << fault;
      const quorvel::EpochRecord& e = quorvel::EpochTable;
      if (!passes) {
        ASSERT_EQ(quorvel::test::epoch_record_difference(e, quorvel::EpochRecord{}), "");
        ASSERT_EQ(quorvel::SlipFlags.loss_of_lock, flags_before.loss_of_lock);
        ASSERT_EQ(quorvel::SlipFlags.half_cycle, flags_before.half_cycle);
        continue;
      }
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
