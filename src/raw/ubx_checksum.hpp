// The UBX checksum: the two 8-bit Fletcher sums over class, ID, length and payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel {

// CK_A and CK_B of `size` bytes, in the running form: CK_A += byte; CK_B += CK_A. The reference.
std::array<std::uint8_t, 2> ubx_checksum_reference(const unsigned char* bytes, std::size_t size);

// The same sums by the run's row of ChannelKernels (channel_kernels.hpp), a register of bytes at
// a time, or eight bytes at a time in the portable form: the form by which the decoder tests every
// raw-measurement message. tests/ubx_checksum_test.cpp holds each form equal to the running one
// at every size from 0 to 1000 bytes, reading only the bytes it is given.
std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size);

// What the sums of a payload must be for its frame to check, worked out from the frame head
// before it and the checksum bytes after it, so that the payload's own sums are compared with
// them as they come: CK_A of the frame is the front's plus the payload's, CK_B the front's, plus
// the front's CK_A once for every payload byte, plus the payload's.
struct PayloadCheck {
  std::uint16_t sums = 0;  // the payload's CK_A in the low byte, its CK_B in the high one
  std::uint16_t mask = 0;  // the bits that must match: both bytes, CK_A's alone, or none
  [[nodiscard]] bool passes(std::array<std::uint8_t, 2> payload_sums) const {
    return (((payload_sums[0] | payload_sums[1] << 8) ^ sums) & mask) == 0;
  }
};

// For a payload of `size` bytes after the bytes of `front` (the frame's class, ID and length),
// followed by the `present` bytes of `after`: both checksum bytes, CK_A alone where the input
// ends after it, or none.
template <std::size_t N>
inline PayloadCheck payload_check(std::span<const unsigned char, N> front,
                                  const unsigned char (&after)[2], std::size_t present,
                                  std::size_t size) {
  std::size_t a = 0;
  std::size_t b = 0;
  for (unsigned char byte : front) {
    a += byte;
    b += a;
  }
  const std::size_t want_a = after[0] - a;
  const std::size_t want_b = after[1] - b - size * a;
  return {static_cast<std::uint16_t>((want_a & 0xFF) | (want_b & 0xFF) << 8),
          static_cast<std::uint16_t>(present >= 2   ? 0xFFFF
                                     : present == 1 ? 0x00FF
                                                    : 0)};
}

}  // namespace quorvel
