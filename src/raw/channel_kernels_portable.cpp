// The kernels of a raw-measurement message in the portable unit: the decoder one field at a time,
// the checksum by 64-bit words.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "ubx_checksum.hpp"

namespace quorvel {

namespace {

// A word of eight bytes, byte 0 in its low bits, whatever the byte order of the processor.
std::uint64_t word_at(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The column sums of the checksum kernel (checksum_kernel.hpp) over words of eight bytes, the
// even bytes of each in the 16-bit lanes of one word and the odd ones in another, so that no sum
// carries into its neighbour: the weighted sums are kept to their low byte as they go, the column
// sums every kWordsBetweenReductions words (the 392 bytes of the largest payload are 49). Four
// words at a time: W gains C, C + x, C + x + y and C + x + y + z, that is 4 C + 3 x + 2 y + z;
// C gains all four. The last words one at a time, the last bytes of a size that is no multiple of
// eight by the running form.
std::array<std::uint8_t, 2> checksum_by_words(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kLow = 0x00FF'00FF'00FF'00FF;
  // C_j stays below 60 * 255 between reductions: 4 C_j + 6 * 255 + 255 stays below 2^16.
  constexpr std::size_t kWordsBetweenReductions = 60;
  std::uint64_t even = 0;           // C_j of columns 0, 2, 4, 6
  std::uint64_t odd = 0;            // of columns 1, 3, 5, 7
  std::uint64_t even_weighted = 0;  // W_j, mod 256
  std::uint64_t odd_weighted = 0;
  const std::size_t words = size / 8;
  std::size_t k = 0;
  while (k + 4 <= words) {
    const std::size_t end = std::min(words & ~std::size_t{3}, k + kWordsBetweenReductions);
    for (; k < end; k += 4) {
      std::uint64_t e[4];
      std::uint64_t o[4];
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint64_t word = word_at(bytes + 8 * (k + i));
        e[i] = word & kLow;
        o[i] = word >> 8 & kLow;
      }
      even_weighted = (even_weighted + 4 * even + 3 * e[0] + 2 * e[1] + e[2]) & kLow;
      odd_weighted = (odd_weighted + 4 * odd + 3 * o[0] + 2 * o[1] + o[2]) & kLow;
      even += (e[0] + e[1]) + (e[2] + e[3]);
      odd += (o[0] + o[1]) + (o[2] + o[3]);
    }
    even &= kLow;
    odd &= kLow;
  }
  for (; k < words; ++k) {
    const std::uint64_t word = word_at(bytes + 8 * k);
    even_weighted = (even_weighted + even) & kLow;
    odd_weighted = (odd_weighted + odd) & kLow;
    even = (even + (word & kLow)) & kLow;
    odd = (odd + (word >> 8 & kLow)) & kLow;
  }
  // Sums across the lanes, each below 2^16 lane by lane, so that no product carries between
  // lanes: the top lane of a product by the weights in reverse order is the weighted sum.
  constexpr std::uint64_t kOnes = 0x0001'0001'0001'0001;
  constexpr std::uint64_t kEvenWeights = 0x0008'0006'0004'0002;  // 8 - j for j = 0, 2, 4, 6
  constexpr std::uint64_t kOddWeights = 0x0007'0005'0003'0001;   // for j = 1, 3, 5, 7
  std::uint64_t a = (even + odd) * kOnes >> 48;
  std::uint64_t b = 8 * ((even_weighted + odd_weighted) * kOnes >> 48) +
                    (even * kEvenWeights >> 48) + (odd * kOddWeights >> 48);
  for (std::size_t i = 8 * words; i < size; ++i) {
    a += bytes[i];
    b += a;
  }
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}

}  // namespace

constexpr ChannelKernels kPortableChannelKernels = {VectorUnit::portable, channels::decode_portable,
                                                    checksum_by_words};

}  // namespace quorvel
