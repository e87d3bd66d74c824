// The UBX checksum over byte lanes, written once over a lane type L (src/simd/lanes_<unit>.hpp)
// with L::kBytes bytes to a register. Over bytes x_0..x_n-1, CK_A is the sum of x_i and CK_B the
// sum of (n - i) x_i. The first n mod kBytes bytes are the head H, the rest blocks b = 0..m-1 of
// kBytes columns j, so that n - i is kBytes (m - 1 - b) + (kBytes - j) in a block and
// kBytes m + (|H| - j) in the head: CK_B is kBytes times the sum of W_j, plus the sum of
// (kBytes - j) (C_j - H_j), plus the sum of (|H| - j) H_j, where C_j starts as H_j and gains
// column j of each block, and W_j is the sum of C_j before each block. Only their values mod 256
// matter: byte lanes that wrap hold them, two additions per block, each reading its block as an
// operand. tests/ubx_checksum_test.cpp holds every unit's form equal to the running one.
//
// Included inside an instruction set's target region: templates and constants only.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "ubx_checksum.hpp"

namespace quorvel::checksum {

// kBytes bytes 0xFF, then kBytes zeros: from entry kBytes - t, a mask that keeps the first t of
// kBytes.
template <std::size_t kBytes>
inline constexpr std::array<unsigned char, 2 * kBytes> kHeadMask = [] {
  std::array<unsigned char, 2 * kBytes> mask{};
  for (std::size_t i = 0; i < kBytes; ++i) mask[i] = 0xFF;
  return mask;
}();
// kBytes - x, then zeros: from entry 0 the weights kBytes - j of the columns, from entry
// kBytes - t the weights t - j of a head of t bytes (and 0 past it).
template <std::size_t kBytes>
inline constexpr std::array<unsigned char, 2 * kBytes> kWeights = [] {
  std::array<unsigned char, 2 * kBytes> weights{};
  for (std::size_t i = 0; i < kBytes; ++i) weights[i] = static_cast<unsigned char>(kBytes - i);
  return weights;
}();

// The sum of the 16-bit lanes of x, in one part per 64-bit lane, as far as its low byte: the lane
// type's own form where it has one, else the sum of the lanes' low bytes.
template <class L>
[[gnu::always_inline]] inline typename L::Wide sums16(typename L::Wide x) {
  if constexpr (requires { L::sums16(x); }) {
    return L::sums16(x);
  } else {
    return L::byte_sums(L::bit_and(x, L::splat(0x00FF'00FF'00FF'00FF)));
  }
}

// CK_A in bits 0 to 7 and CK_B in bits 32 to 39 (the bits above each hold carries), as
// PayloadCheck compares them.
template <class L>
[[gnu::always_inline]] inline std::uint64_t packed_sums(const unsigned char* bytes,
                                                        std::size_t size) {
  constexpr std::size_t kBytes = L::kBytes;
  static_assert(std::has_single_bit(kBytes) && kBytes <= 32);
  if (size < kBytes) [[unlikely]] {
    const std::array<std::uint8_t, 2> sums = ubx_checksum_reference(bytes, size);
    return sums[0] | std::uint64_t{sums[1]} << 32;
  }
  const std::size_t head_size = size % kBytes;
  // The head from the first register of the bytes, which hold at least kBytes.
  const auto head = L::bit_and(L::load_bytes(bytes),
                               L::load_bytes(kHeadMask<kBytes>.data() + kBytes - head_size));
  auto columns = head;              // C_j
  auto weighted = L::blocks(0, 0);  // W_j
  const unsigned char* block = bytes + head_size;
  const auto next = [&] {
    weighted = L::add_bytes(weighted, columns);
    columns = L::add_bytes(columns, L::load_bytes(block));
    block += kBytes;
  };
  // The blocks four at a time, after those beyond a multiple of four.
  std::size_t blocks = size / kBytes;
  if (blocks % 2 != 0) next();
  if (blocks % 4 >= 2) {
    next();
    next();
  }
  for (blocks /= 4; blocks > 0; --blocks) {
    next();
    next();
    next();
    next();
  }
  // Weights of at most kBytes: the products of a pair stay below 2^15.
  const unsigned char* weights = kWeights<kBytes>.data();
  const auto pairs = L::add16(L::weighted_pairs(L::subtract_bytes(columns, head), weights),
                              L::weighted_pairs(head, weights + kBytes - head_size));
  const auto b = L::add(L::template shift_left<std::countr_zero(kBytes)>(L::byte_sums(weighted)),
                        sums16<L>(pairs));
  // CK_A below 2^32 for any size a payload can have (2^24 bytes).
  return L::total(L::add(L::byte_sums(columns), L::template shift_left<32>(b)));
}

// CK_A and CK_B of `size` bytes.
template <class L>
[[gnu::always_inline]] inline std::array<std::uint8_t, 2> sums(const unsigned char* bytes,
                                                               std::size_t size) {
  const std::uint64_t sums = packed_sums<L>(bytes, size);
  return {static_cast<std::uint8_t>(sums), static_cast<std::uint8_t>(sums >> 32)};
}

}  // namespace quorvel::checksum
