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
// a time, or eight bytes at a time in the portable form: the decoder tests every raw-measurement
// message against its checksum. tests/ubx_checksum_test.cpp holds each form equal to the running
// one at every size from 0 to 1000 bytes, reading only the bytes it is given.
std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size);

// The sums of a message in two parts: the bytes of `front`, then `size` bytes whose own sums are
// `back`. CK_B of the front is carried over every byte after it. Inline, for a front of a few
// bytes (the frame head before a payload read in place).
template <std::size_t N>
inline std::array<std::uint8_t, 2> ubx_checksum_joined(std::span<const unsigned char, N> front,
                                                       std::array<std::uint8_t, 2> back,
                                                       std::size_t size) {
  std::size_t a = 0;
  std::size_t b = 0;
  for (unsigned char byte : front) {
    a += byte;
    b += a;
  }
  return {static_cast<std::uint8_t>(a + back[0]),
          static_cast<std::uint8_t>(b + size * a + back[1])};
}

}  // namespace quorvel
