// The kernels of a raw-measurement message in the portable unit: the decoder one field at a time,
// the checksum by 64-bit words.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "message_kernel.hpp"
#include "ubx_checksum.hpp"

namespace quorvel::portable {

namespace {

// A word of eight bytes, byte 0 in its low bits, whatever the byte order of the processor.
std::uint64_t word_at(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The column sums of the checksum kernel (checksum_kernel.hpp) over words of eight bytes: the head
// is the first size mod 8 bytes, each word after it adds C to W and itself to C. The sums C_j of
// the eight columns are kept twice: all of them in one word, C_j at bit 8j with the carries
// between them (`all`), and those of the even columns alone in 16-bit lanes (`even`). The
// difference is then exactly the odd columns' sums at their bits, so that a word costs one mask
// and two additions. The same for the weighted sums W_j. Each lane, even ones and odd ones, is
// kept to its low byte every kWordsBetweenMasks words for W, every kWordsBetweenReductions for C
// (the 392 bytes of the largest payload are 49 words), the pair still differing by the odd
// columns alone.
[[gnu::always_inline]] inline std::array<std::uint8_t, 2> checksum_by_words(
    const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kLow = 0x00FF'00FF'00FF'00FF;
  // C_j stays below 256 + 60 * 255 between reductions and W_j below 256 + 4 C_j between masks:
  // both below 2^16, so that no lane reaches the next one.
  constexpr std::size_t kWordsBetweenMasks = 4;
  constexpr std::size_t kWordsBetweenReductions = 60;
  if (size < 8) return ubx_checksum_reference(bytes, size);
  const std::size_t head_size = size % 8;
  // The head's bytes of the first word: its low bytes.
  const std::uint64_t head = word_at(bytes) & ~(~std::uint64_t{0} << (8 * head_size));
  std::uint64_t all = head;
  std::uint64_t even = head & kLow;
  std::uint64_t all_weighted = 0;
  std::uint64_t even_weighted = 0;
  // Every lane to its low byte: the even ones' high bytes off both words, then the odd ones' off
  // `all` (the odd lane of column j has its high byte in byte j + 1, an even one).
  const auto reduce = [](std::uint64_t& sums, std::uint64_t& even_sums) {
    const std::uint64_t even_high = even_sums & ~kLow;
    even_sums -= even_high;
    sums -= even_high;
    sums -= (sums - even_sums) & kLow;
  };
  const unsigned char* word = bytes + head_size;
  const auto next = [&] {
    const std::uint64_t x = word_at(word);
    all_weighted += all;
    even_weighted += even;
    all += x;
    even += x & kLow;
    word += 8;
  };
  std::size_t words = size / 8;
  for (std::size_t since_reduction = 0; words >= kWordsBetweenMasks; words -= kWordsBetweenMasks) {
    next();
    next();
    next();
    next();
    reduce(all_weighted, even_weighted);
    since_reduction += kWordsBetweenMasks;
    if (since_reduction == kWordsBetweenReductions) {
      since_reduction = 0;
      reduce(all, even);
    }
  }
  for (; words > 0; --words) next();
  reduce(all, even);
  reduce(all_weighted, even_weighted);
  // The odd columns in 16-bit lanes of their own, each below 256 like the even ones.
  const std::uint64_t odd = (all - even) >> 8;
  const std::uint64_t odd_weighted = (all_weighted - even_weighted) >> 8;
  // Sums across the lanes, each below 2^8, so that no product carries between lanes: the top
  // lane of a product by the weights in reverse order is the weighted sum. The head's bytes were
  // weighted as if they stood 8 - size mod 8 bytes further on.
  constexpr std::uint64_t kOnes = 0x0001'0001'0001'0001;
  constexpr std::uint64_t kEvenWeights = 0x0008'0006'0004'0002;  // 8 - j for j = 0, 2, 4, 6
  constexpr std::uint64_t kOddWeights = 0x0007'0005'0003'0001;   // for j = 1, 3, 5, 7
  const std::uint64_t head_sum = ((head & kLow) + (head >> 8 & kLow)) * kOnes >> 48;
  const std::uint64_t a = (even + odd) * kOnes >> 48;
  const std::uint64_t b = 8 * ((even_weighted + odd_weighted) * kOnes >> 48) +
                          (even * kEvenWeights >> 48) + (odd * kOddWeights >> 48) -
                          (8 - head_size) * head_sum;
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}

}  // namespace

}  // namespace quorvel::portable

QUORVEL_KERNEL_ROW(ChannelKernels, portable) = {
    VectorUnit::portable,
    channels::checked_decode<portable::checksum_by_words, channels::decode_portable>,
    portable::checksum_by_words};
