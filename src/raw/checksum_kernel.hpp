// The UBX checksum over byte lanes, written once over a lane type L (src/io/lanes_<unit>.hpp)
// with L::kBytes bytes to a register. Over bytes x_0..x_n-1, CK_A is the sum of x_i and CK_B the
// sum of (n - i) x_i. Read as blocks b = 0..m-1 of kBytes columns j,
// n - i = kBytes (m - 1 - b) + (kBytes - j): CK_B is kBytes times the sum of W_j plus the sum of
// (kBytes - j) C_j, where C_j is the sum of column j and W_j the sum, over the blocks, of the
// column's sum before each. Only their values mod 256 matter: byte lanes that wrap hold them, two
// additions per block. tests/ubx_checksum_test.cpp holds every unit's form equal to the running
// one.
//
// Included inside an instruction set's target region: templates and constants only.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "ubx_checksum.hpp"

namespace quorvel::checksum {

// kBytes zeros, then kBytes bytes 0xFF: from entry t, a mask that keeps the last t of kBytes.
template <std::size_t kBytes>
inline constexpr std::array<unsigned char, 2 * kBytes> kTailMask = [] {
  std::array<unsigned char, 2 * kBytes> mask{};
  for (std::size_t i = kBytes; i < 2 * kBytes; ++i) mask[i] = 0xFF;
  return mask;
}();

template <class L>
std::array<std::uint8_t, 2> sums(const unsigned char* bytes, std::size_t size) {
  constexpr std::size_t kBytes = L::kBytes;
  static_assert(std::has_single_bit(kBytes));
  if (size < kBytes) return ubx_checksum_reference(bytes, size);
  const auto zero = L::blocks(0, 0);
  auto columns = zero;   // C_j
  auto weighted = zero;  // W_j
  std::size_t i = 0;
  // Two blocks x, y at a time: W gains C, then C + x; C gains x + y.
  for (; i + 2 * kBytes <= size; i += 2 * kBytes) {
    const auto x = L::load_bytes(bytes + i);
    weighted = L::add_bytes(weighted, L::add_bytes(L::add_bytes(columns, columns), x));
    columns = L::add_bytes(columns, L::add_bytes(x, L::load_bytes(bytes + i + kBytes)));
  }
  if (i + kBytes <= size) {
    weighted = L::add_bytes(weighted, columns);
    columns = L::add_bytes(columns, L::load_bytes(bytes + i));
    i += kBytes;
  }
  // The last bytes: the kBytes bytes that end the input, with those already added masked to
  // zero. The zeros in front count as bytes between the blocks and the last ones: each adds the
  // sum of all bytes before it to CK_B once, which is taken back below.
  const std::size_t tail = size - i;
  auto before_tail = L::splat(0);  // the sum of C_j before the last bytes, in parts
  if (tail > 0) {
    before_tail = L::byte_sums(columns);
    const auto keep = L::load_bytes(kTailMask<kBytes>.data() + tail);
    weighted = L::add_bytes(weighted, columns);
    columns = L::add_bytes(columns, L::bit_and(L::load_bytes(bytes + size - kBytes), keep));
  }
  // No tail: no bytes before it counted either.
  const auto taken_back = L::multiply_words(before_tail, L::splat((kBytes - tail) % kBytes));
  const auto b =
      L::subtract(L::add(L::template shift_left<std::countr_zero(kBytes)>(L::byte_sums(weighted)),
                         L::weighted_byte_sums(columns)),
                  taken_back);
  const std::array<std::uint64_t, 2> totals = L::sum_pair(L::byte_sums(columns), b);
  return {static_cast<std::uint8_t>(totals[0]), static_cast<std::uint8_t>(totals[1])};
}

}  // namespace quorvel::checksum
