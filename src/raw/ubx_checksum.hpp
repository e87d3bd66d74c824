// The UBX checksum: the two 8-bit Fletcher sums over class, ID, length and payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// CK_A and CK_B of `size` bytes, in the running form: CK_A += byte; CK_B += CK_A. The reference.
std::array<std::uint8_t, 2> ubx_checksum_reference(const unsigned char* bytes, std::size_t size);

// The same sums, sixteen bytes at a time in wrapping byte lanes where the machine has SSE2: the
// decoder tests every raw-measurement message against its checksum. tests/ubx_checksum_test.cpp
// holds it equal to the reference at every size from 0 to 1000 bytes and reading only its bytes.
std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size);

}  // namespace quorvel
