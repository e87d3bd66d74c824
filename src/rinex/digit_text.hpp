// Decimal digits written backward from the end of a field: the building blocks of every fast
// renderer, and their tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::render_detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t kPow10[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};

// Digit blocks of fixed size, leading zeros included, written so that they end at `end`; each
// returns where its digits start. The two halves of a block do not wait on each other.
[[gnu::always_inline]] inline char* two_digits(char* end, std::uint32_t v) {  // v < 100
  std::memcpy(end - 2, kDigitPairs + std::size_t{2} * v, 2);
  return end - 2;
}
[[gnu::always_inline]] inline char* four_digits(char* end, std::uint32_t v) {  // v < 10^4
  two_digits(end, v % 100);
  return two_digits(end - 2, v / 100);
}
[[gnu::always_inline]] inline char* eight_digits(char* end, std::uint32_t v) {  // v < 10^8
  four_digits(end, v % 10000);
  return four_digits(end - 4, v / 10000);
}

// Writes exactly n digits of v < 10^n, leading zeros included, so that they end at `end`.
[[gnu::always_inline]] inline char* digits_backward_n(char* end, std::uint64_t v, int n) {
  char* p = end;
  for (; n >= 8; n -= 8) {
    p = eight_digits(p, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto u = static_cast<std::uint32_t>(v);
  if (n >= 4) {
    p = four_digits(p, u % 10000);
    u /= 10000;
    n -= 4;
  }
  if (n >= 2) {
    p = two_digits(p, u % 100);
    u /= 100;
    n -= 2;
  }
  if (n == 1) *--p = static_cast<char>('0' + u);
  return p;
}

// Writes the decimal digits of v (at least one) so that they end at `end`; returns where they
// start. Whole blocks are split off from the right first, so that few divisions wait on one
// another.
[[gnu::always_inline]] inline char* digits_backward(char* end, std::uint64_t v) {
  char* p = end;
  while (v >= 100000000) {
    p = eight_digits(p, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto u = static_cast<std::uint32_t>(v);
  if (u >= 10000) {
    p = four_digits(p, u % 10000);
    u /= 10000;
  }
  if (u >= 100) {
    p = two_digits(p, u % 100);
    u /= 100;
  }
  if (u >= 10) return two_digits(p, u);
  *--p = static_cast<char>('0' + u);
  return p;
}

// Iw.m of every value below 10^w, for w up to 3, as the bytes of a 32-bit word with the first
// character in the lowest byte: a little-endian store writes them in reading order.
template <int W, int M>
struct SmallIntText {
  std::uint32_t text[1000];
};
template <int W, int M>
inline constexpr SmallIntText<W, M> kSmallIntText = [] {
  static_assert(W >= 1 && W <= 3 && M >= 1 && M <= W);
  SmallIntText<W, M> t{};
  for (std::uint32_t v = 0; v < kPow10[W]; ++v) {
    const std::uint32_t digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
    const std::uint32_t shown = digits > M ? digits : M;
    std::uint32_t word = 0;
    for (std::uint32_t c = 0; c < W; ++c) {
      // Column c of W shows the digit of 10^(W - 1 - c), or a blank in front of the digits.
      const std::uint32_t place = W - 1 - c;
      const std::uint32_t ch =
          place < shown ? '0' + v / static_cast<std::uint32_t>(kPow10[place]) % 10 : ' ';
      word |= ch << (8 * c);
    }
    t.text[v] = word;
  }
  return t;
}();

// The four digit values (0 to 9) of every value below 10^4, leading zeros included, the first in
// the lowest byte: the F14.3 columns of the portable unit take them as they are, and adding
// kZeroBytes makes them the text, in the byte order of kSmallIntText.
inline constexpr std::array<std::uint32_t, 10000> kFourDigitValues = [] {
  std::array<std::uint32_t, 10000> t{};
  for (std::uint32_t v = 0; v < 10000; ++v) {
    t[v] = v / 1000 | (v / 100 % 10) << 8 | (v / 10 % 10) << 16 | (v % 10) << 24;
  }
  return t;
}();
inline constexpr std::uint32_t kZeroBytes = 0x3030'3030;  // '0' in each byte; no byte carries

}  // namespace quorvel::render_detail
