// The fast UBX checksum against the running Fletcher form, in every vector unit this build and
// this processor have, over every size a raw-measurement message can have and beyond, with bytes
// that make every lane wrap.
#include "raw/ubx_checksum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "io/vector_unit.hpp"

namespace {

using quorvel::VectorUnit;

TEST(UbxChecksum, KnownFrames) {
  // A frame of class 0x0A, ID 0x04, length 0: only the four head bytes are summed.
  const unsigned char empty_frame[] = {0x0A, 0x04, 0x00, 0x00};
  EXPECT_EQ(quorvel::ubx_checksum(empty_frame, 4), (std::array<std::uint8_t, 2>{0x0E, 0x34}));
  EXPECT_EQ(quorvel::ubx_checksum(nullptr, 0), (std::array<std::uint8_t, 2>{0, 0}));
}

TEST(UbxChecksum, AFrameHeadJoinsThePayloadsSums) {
  std::mt19937 random(20261216);
  std::vector<unsigned char> bytes(4 + 8 + 16 * 24);
  for (int round = 0; round < 2000; ++round) {
    for (auto& b : bytes) b = round % 3 == 0 ? 0xFF : static_cast<unsigned char>(random());
    const std::size_t size = static_cast<std::size_t>(random()) % (bytes.size() - 3);
    const std::span<const unsigned char, 4> head(bytes.data(), 4);
    ASSERT_EQ(
        quorvel::ubx_checksum_joined(head, quorvel::ubx_checksum(bytes.data() + 4, size), size),
        quorvel::ubx_checksum_reference(bytes.data(), 4 + size))
        << "payload of " << size << " bytes";
  }
}

TEST(UbxChecksum, MatchesTheRunningFormAtEverySize) {
  const VectorUnit machine = quorvel::current_vector_unit();
  int units = 0;
  for (VectorUnit unit : {VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2}) {
    if (!quorvel::set_vector_unit_for_tests(unit)) continue;
    ++units;
    std::mt19937 random(20261215);
    std::vector<unsigned char> bytes(1000);
    // Random bytes (several fills), and all bytes 0xFF or 0x80, which make every sum wrap.
    for (int fill = 0; fill < 12; ++fill) {
      for (auto& b : bytes) {
        b = fill == 1 ? 0xFF : fill == 2 ? 0x80 : static_cast<unsigned char>(random());
      }
      for (std::size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE("unit " + std::to_string(static_cast<int>(unit)) + ", fill " +
                     std::to_string(fill) + ", size " + std::to_string(size));
        // Offset by one, so that the blocks are not aligned either.
        ASSERT_EQ(quorvel::ubx_checksum(bytes.data() + 1, size - (size > 0)),
                  quorvel::ubx_checksum_reference(bytes.data() + 1, size - (size > 0)));
      }
    }
  }
  quorvel::set_vector_unit_for_tests(machine);
  EXPECT_EQ(units, static_cast<int>(machine) + 1);
}

}  // namespace
