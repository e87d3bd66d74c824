// The fast UBX checksum against the running Fletcher form, in every vector unit this build and
// this processor have, over every size a raw-measurement message can have and beyond, with bytes
// that make every lane wrap.
#include "raw/ubx_checksum.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simd/vector_unit.hpp"
#include "support/vector_units.hpp"

namespace {

using quorvel::VectorUnit;
using quorvel::test::available_vector_units;
using quorvel::test::ScopedVectorUnit;

TEST(UbxChecksum, KnownFrames) {
  // A frame of class 0x0A, ID 0x04, length 0: only the four head bytes are summed.
  const unsigned char empty_frame[] = {0x0A, 0x04, 0x00, 0x00};
  EXPECT_EQ(quorvel::ubx_checksum(empty_frame, 4), (std::array<std::uint8_t, 2>{0x0E, 0x34}));
  EXPECT_EQ(quorvel::ubx_checksum(nullptr, 0), (std::array<std::uint8_t, 2>{0, 0}));
}

// The sums a payload must have, worked out from the frame head and the checksum bytes, against
// the payload's own: they match for the frame's true checksum bytes, and a wrong CK_A or CK_B
// refuses it, unless only CK_A has arrived, when CK_B counts for nothing.
TEST(UbxChecksum, TheChecksumBytesCheckThePayloadsSums) {
  std::mt19937 random(20261216);
  std::vector<unsigned char> bytes(4 + 8 + 16 * 24);
  for (int round = 0; round < 2000; ++round) {
    for (auto& b : bytes) b = round % 3 == 0 ? 0xFF : static_cast<unsigned char>(random());
    const std::size_t size = static_cast<std::size_t>(random()) % (bytes.size() - 3);
    const std::span<const unsigned char, 4> head(bytes.data(), 4);
    const std::array<std::uint8_t, 2> payload = quorvel::ubx_checksum(bytes.data() + 4, size);
    const std::array<std::uint8_t, 2> frame =
        quorvel::ubx_checksum_reference(bytes.data(), 4 + size);
    const auto wrong = static_cast<unsigned char>(1 + random() % 255);
    const unsigned char right[2] = {frame[0], frame[1]};
    const unsigned char wrong_a[2] = {static_cast<unsigned char>(frame[0] ^ wrong), frame[1]};
    const unsigned char wrong_b[2] = {frame[0], static_cast<unsigned char>(frame[1] ^ wrong)};
    ASSERT_TRUE(quorvel::payload_check(head, right, 2, size).passes(payload))
        << "payload of " << size << " bytes";
    ASSERT_FALSE(quorvel::payload_check(head, wrong_a, 2, size).passes(payload));
    ASSERT_FALSE(quorvel::payload_check(head, wrong_b, 2, size).passes(payload));
    ASSERT_FALSE(quorvel::payload_check(head, wrong_a, 1, size).passes(payload));
    ASSERT_TRUE(quorvel::payload_check(head, wrong_b, 1, size).passes(payload));
    ASSERT_TRUE(quorvel::payload_check(head, wrong_a, 0, size).passes(payload));
  }
}

// Bytes right after an inaccessible page and right before one: a read outside the bytes it is
// given, before their start or past their end, stops the test. In every vector unit.
TEST(UbxChecksum, ReadsOnlyTheBytesItIsGiven) {
#ifdef _WIN32
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  void* const area = VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(area, nullptr);
  auto* const bytes = static_cast<unsigned char*>(area);
  DWORD before = 0;
  ASSERT_NE(VirtualProtect(bytes, page, PAGE_NOACCESS, &before), 0);
  ASSERT_NE(VirtualProtect(bytes + 2 * page, page, PAGE_NOACCESS, &before), 0);
#else
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const area =
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* const bytes = static_cast<unsigned char*>(area);
  ASSERT_EQ(mprotect(bytes, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(bytes + 2 * page, page, PROT_NONE), 0);
#endif
  unsigned char* const first = bytes + page;
  for (std::size_t i = 0; i < page; ++i) first[i] = static_cast<unsigned char>(i * 167 + 13);
  for (VectorUnit unit : available_vector_units()) {
    const ScopedVectorUnit current(unit);
    ASSERT_TRUE(current.applied());
    for (std::size_t size = 0; size <= 100; ++size) {
      SCOPED_TRACE(std::string(quorvel::vector_unit_name(unit)) + ", size " + std::to_string(size));
      const unsigned char* const at_start = first;
      const unsigned char* const at_end = first + page - size;
      EXPECT_EQ(quorvel::ubx_checksum(at_start, size),
                quorvel::ubx_checksum_reference(at_start, size));
      EXPECT_EQ(quorvel::ubx_checksum(at_end, size), quorvel::ubx_checksum_reference(at_end, size));
    }
  }
#ifdef _WIN32
  VirtualFree(area, 0, MEM_RELEASE);
#else
  munmap(area, 3 * page);
#endif
}

TEST(UbxChecksum, MatchesTheRunningFormAtEverySize) {
  int units = 0;
  for (VectorUnit unit : available_vector_units()) {
    const ScopedVectorUnit current(unit);
    ASSERT_TRUE(current.applied());
    ++units;
    std::mt19937 random(20261215);
    std::vector<unsigned char> bytes(1000);
    // Random bytes (several fills), and all bytes 0xFF or 0x80, which make every sum wrap.
    for (int fill = 0; fill < 12; ++fill) {
      for (auto& b : bytes) {
        b = fill == 1 ? 0xFF : fill == 2 ? 0x80 : static_cast<unsigned char>(random());
      }
      for (std::size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(std::string(quorvel::vector_unit_name(unit)) + ", fill " +
                     std::to_string(fill) + ", size " + std::to_string(size));
        // Offset by one, so that the blocks are not aligned either.
        ASSERT_EQ(quorvel::ubx_checksum(bytes.data() + 1, size - (size > 0)),
                  quorvel::ubx_checksum_reference(bytes.data() + 1, size - (size > 0)));
      }
    }
  }
  // The run's own unit among them.
  const std::vector<VectorUnit> here = available_vector_units();
  EXPECT_NE(std::find(here.begin(), here.end(), quorvel::current_vector_unit()), here.end());
  EXPECT_EQ(units, static_cast<int>(here.size()));
}

}  // namespace
