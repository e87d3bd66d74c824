/*
 * Computes the two checksum bytes either by a plain byte loop or through the selected kernel row.
 */
#include "ubx_checksum.hpp"

#include "channel_kernels.hpp"

namespace quorvel {

std::array<std::uint8_t, 2> ubx_checksum_reference(const unsigned char* bytes, std::size_t size) {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a = static_cast<std::uint8_t>(a + bytes[i]);
    // Adds the a just updated, so byte order counts: 1, 2 gives 3 and 4, but 2, 1 gives 3 and 5.
    b = static_cast<std::uint8_t>(b + a);
  }
  return {a, b};
}

std::array<std::uint8_t, 2> ubx_checksum(const unsigned char* bytes, std::size_t size) {
  return channel_kernels().checksum(bytes, size);
}

}  // namespace quorvel
