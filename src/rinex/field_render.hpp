// Renderers of single fixed-column fields. Each writes exactly `width` characters at dst: the
// right-justified value, or asterisks when it does not fit.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvel {

// Iw.m: at least m digits, a minus sign for negative values, never a plus sign.
void render_int(char* dst, std::int32_t value, int width, int min_digits);

// Fw.d: the exact binary value rounded half-to-even to d decimals; "0" before the point when
// it fits; no sign on a value that rounds to zero. Not-a-number and infinities are written as
// "NaN", "Infinity"/"-Infinity" or "Inf"/"-Inf", whichever fits.
void render_real(char* dst, double value, int width, int decimals);

// The same field through std::to_chars: the reference the fast paths are held to.
void render_real_reference(char* dst, double value, int width, int decimals);

// render_real_reference(dst, value, 14, 3) with `next0` and `next1` after it: where the F14.3
// block below cannot decide.
[[gnu::cold]] void render_f14_3_block_reference(char* dst, double value, char next0, char next1);

// A real that normally holds a whole number from -128 to 127, the value of one signed byte (the
// C/No value, the quality indicator): its F14.3 text is then looked up in a table made with
// render_real_reference. Any other value is rendered in full.
struct ByteReal {
  double value;
};

namespace render_detail {

__extension__ typedef unsigned __int128 uint128;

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

// The fit test comes first, from the value alone, so that the field is written in place: blanks,
// then the digits from the right.
[[gnu::always_inline]] inline void render_int_core(char* dst, std::int32_t value, int width,
                                                   int min_digits) {
  bool negative = value < 0;
  // The magnitude as unsigned, so the most negative value needs no special case.
  std::uint32_t magnitude =
      negative ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int room = width - negative;  // columns left for the digits
  // A magnitude has at most 10 digits: a room of 10 holds any of them.
  if (room < 1 || min_digits > room || (room < 10 && magnitude >= kPow10[room])) {
    std::memset(dst, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(dst, ' ', static_cast<std::size_t>(width));
  char* end = dst + width;
  char* p = digits_backward(end, magnitude);
  while (end - p < min_digits) *--p = '0';
  if (negative) *--p = '-';
}

[[gnu::always_inline]] inline void render_real_core(char* dst, double value, int width,
                                                    int decimals) {
  // value = mantissa * 2^exponent exactly; value * 10^d is then an integer over a power of two,
  // which 64- or 128-bit arithmetic rounds exactly for every case a fixed-column field can hold.
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  bool sign = (bits >> 63) != 0;
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t fraction = bits & ((1ULL << 52) - 1);
  if (biased == 0x7FF || decimals > 19) {
    render_real_reference(dst, value, width, decimals);
    return;
  }
  std::uint64_t mantissa = biased == 0 ? fraction : fraction | (1ULL << 52);
  int exponent = biased == 0 ? -1074 : biased - 1075;
  std::uint64_t rounded;
  if (decimals <= 3 && exponent < 0) {
    // mantissa * 10^d < 2^53 * 2^10: 64 bits suffice.
    std::uint64_t scaled = mantissa * kPow10[decimals];
    int shift = -exponent;
    if (shift >= 64) {
      rounded = 0;  // below one half of the last decimal, and never exactly a half
    } else {
      rounded = scaled >> shift;
      std::uint64_t rest = scaled - (rounded << shift);
      std::uint64_t half = 1ULL << (shift - 1);
      // Half to even. Bitwise, not short-circuit: the rest of a measured value is as often
      // above the half as below it, and a branch on it would be mispredicted half the time.
      rounded += (rest > half) | ((rest == half) & (rounded & 1));
    }
  } else {
    uint128 scaled = static_cast<uint128>(mantissa) * kPow10[decimals];  // < 2^117
    uint128 q;
    if (exponent >= 0) {
      if (exponent > 10) {
        render_real_reference(dst, value, width, decimals);
        return;
      }
      q = scaled << exponent;
    } else {
      int shift = -exponent;
      if (shift >= 118) {
        q = 0;  // below one half of the last decimal, and never exactly a half
      } else {
        q = scaled >> shift;
        uint128 rest = scaled - (q << shift);
        uint128 half = static_cast<uint128>(1) << (shift - 1);
        q += (rest > half) | ((rest == half) & static_cast<bool>(q & 1));
      }
    }
    if (q >= kPow10[19]) {
      render_real_reference(dst, value, width, decimals);
      return;
    }
    rounded = static_cast<std::uint64_t>(q);
  }
  std::uint64_t int_part = rounded / kPow10[decimals];
  std::uint64_t frac_part = rounded % kPow10[decimals];
  bool negative = sign & (rounded != 0);
  // Columns left for the integer digits once sign, point and decimals have theirs; with none
  // left the "0" before the point is dropped. int_part < 10^19 fits 19 or more columns.
  int room = width - decimals - 1 - negative;
  if (room < 0 || (room < 19 && int_part >= kPow10[room])) {
    std::memset(dst, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(dst, ' ', static_cast<std::size_t>(width));
  char* p = digits_backward_n(dst + width, frac_part, decimals);
  *--p = '.';
  if (int_part != 0) {
    p = digits_backward(p, int_part);
  } else if (room >= 1) {
    *--p = '0';
  }
  if (negative) *--p = '-';
}

// "000" to "999", and the same behind a point, as the bytes of 32-bit words with the first
// character in the lowest byte: a little-endian store writes them in reading order. Index 1000
// behind the point is ".000", for a rounding that carried into the integer digits.
struct DigitTriples {
  std::uint32_t digits[1000];
  std::uint32_t point_digits[1001];
};
inline constexpr DigitTriples kDigitTriples = [] {
  DigitTriples t{};
  for (std::uint32_t i = 0; i <= 1000; ++i) {
    const std::uint32_t n = i % 1000;
    const std::uint32_t text = ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16;
    if (i < 1000) t.digits[i] = text;
    t.point_digits[i] = '.' | text << 8;
  }
  return t;
}();

// What turns the leading zeros of an F14.3 block into blanks, the last of them into the minus
// sign of a negative value: subtracted from the block's two words, it takes 0x10 from each such
// '0' (giving ' ') or 0x03 (giving '-'). Indexed by sign and by the count of leading zeros among
// the nine digits that may be blank (the one before the point always shows).
struct LeadingCut {
  std::uint64_t word[2];
};
inline constexpr std::array<std::array<LeadingCut, 10>, 2> kLeadingCut = [] {
  std::array<std::array<LeadingCut, 10>, 2> cut{};
  for (std::size_t negative = 0; negative < 2; ++negative) {
    for (std::size_t zeros = 0; zeros < 10; ++zeros) {
      for (std::size_t b = 0; b < zeros; ++b) {
        std::uint64_t step = negative == 1 && b + 1 == zeros ? '0' - '-' : '0' - ' ';
        cut[negative][zeros].word[b / 8] |= step << (8 * (b % 8));
      }
    }
  }
  return cut;
}();

// The number of decimal digits of v (1 for 0), from its bit width: within one bit width the count
// changes at most once, at a power of ten, which adding the entry carries past bit 32.
inline constexpr std::array<std::uint64_t, 32> kDigitCountSteps = [] {
  std::array<std::uint64_t, 32> steps{};
  for (std::size_t bits = 1; bits <= 32; ++bits) {
    const std::uint64_t low = bits == 1 ? 0 : std::uint64_t{1} << (bits - 1);
    const std::uint64_t high = (std::uint64_t{1} << bits) - 1;
    std::uint64_t digits = 1;
    std::uint64_t power = 10;  // 10^digits
    while (power <= low) {
      ++digits;
      power *= 10;
    }
    steps[bits - 1] = power <= high ? ((digits + 1) << 32) - power : digits << 32;
  }
  return steps;
}();
[[gnu::always_inline]] inline std::size_t decimal_digits(std::uint32_t v) {
  return static_cast<std::size_t>((v + kDigitCountSteps[std::bit_width(v | 1) - 1]) >> 32);
}

// F14.3 of every whole number from -128 to 127 (at index value & 0xFF), 14 columns and two spare
// bytes so that an entry is one 16-byte load. Made once, with render_real_reference.
struct alignas(16) ByteText {
  char text[16];
};
extern const std::array<ByteText, 256> kF14_3OfByte;

}  // namespace render_detail

// F14.3 written as 16 bytes with two 8-byte stores: the field's 14 columns, then `next0` and
// `next1` in the two columns after it (a record's blanks there, or anything that its later fields
// overwrite). The 14 columns are those render_real_reference(dst, value, 14, 3) writes. The path
// takes values of at most nine integer digits, which always fit, sign included; the reference
// writes the others, asterisks and all.
//
// Its time goes mostly in waiting for results, not in instructions: so the rare cases (a rounding
// that carries into the integer digits, a value that rounds to zero) are branches, which let the
// integer digits go ahead of the rounding of the fraction.
[[gnu::always_inline]] inline void render_f14_3_block(char* dst, double value, char next0,
                                                      char next1) {
  using namespace render_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t magnitude_bits = bits & ~(1ULL << 63);
  if (std::endian::native != std::endian::little ||
      !(magnitude_bits < std::bit_cast<std::uint64_t>(999999999.0))) {
    render_f14_3_block_reference(dst, value, next0, next1);
    return;
  }
  // The exact value is mantissa * 2^-shift, with shift >= 23 here.
  std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  int shift = 1075 - static_cast<int>(magnitude_bits >> 52);
  if (shift > 63) [[unlikely]] {
    mantissa = 0;  // below 2^-11, under half of 0.001: zero
    shift = 63;
  }
  // The fraction in thousandths, rounded half to even: the rest below them, plus just under half
  // of one (exactly half when the last digit is odd), reaches one only past the half.
  const std::uint64_t below = (1ULL << shift) - 1;
  const std::uint64_t scaled = (mantissa & below) * 1000;
  auto thousandths = static_cast<std::uint32_t>(scaled >> shift);
  thousandths +=
      static_cast<std::uint32_t>(((scaled & below) + (below >> 1) + (thousandths & 1)) >> shift);
  auto whole = static_cast<std::uint32_t>(mantissa >> shift);
  // A rounding that carried into the integer digits leaves ".000" (the last entry) behind.
  if (thousandths == 1000) [[unlikely]] {
    ++whole;
  }
  // No sign on what rounds to zero.
  std::size_t negative = bits >> 63;
  if ((whole | thousandths) == 0) [[unlikely]] {
    negative = 0;
  }
  // The digits, leading zeros included: a '0' that always leads (ten integer columns), three
  // groups of three, the point and the decimals.
  const std::uint32_t thousands = whole / 1000;
  const std::uint32_t millions = thousands / 1000;
  const std::uint64_t last = kDigitTriples.digits[whole - thousands * 1000];
  std::uint64_t w0 = '0' | std::uint64_t{kDigitTriples.digits[millions]} << 8 |
                     std::uint64_t{kDigitTriples.digits[thousands - millions * 1000]} << 32 |
                     last << 56;
  std::uint64_t w1 = (last >> 8) | std::uint64_t{kDigitTriples.point_digits[thousandths]} << 16 |
                     static_cast<std::uint64_t>(static_cast<unsigned char>(next0)) << 48 |
                     static_cast<std::uint64_t>(static_cast<unsigned char>(next1)) << 56;
  // Their count against the width: the zeros in front of the integer part's own digits become
  // blanks.
  const std::size_t zeros = 10 - decimal_digits(whole);
  const LeadingCut& cut = kLeadingCut[negative][zeros];
  w0 -= cut.word[0];
  w1 -= cut.word[1];
  std::memcpy(dst, &w0, 8);
  std::memcpy(dst + 8, &w1, 8);
}

// The same for a ByteReal: a whole number from -128 to 127 comes from the table.
[[gnu::always_inline]] inline void render_f14_3_block(char* dst, ByteReal real, char next0,
                                                      char next1) {
  const double value = real.value;
  if (value >= -128.0 && value <= 127.0) {
    const auto whole = static_cast<std::int32_t>(value);
    if (static_cast<double>(whole) == value) {
      const auto& entry = render_detail::kF14_3OfByte[static_cast<std::uint8_t>(whole)];
      std::memcpy(dst, entry.text, 16);
      dst[14] = next0;
      dst[15] = next1;
      return;
    }
  }
  render_f14_3_block(dst, value, next0, next1);
}

// render_int and render_real with the width and digit count known at compile time: the same
// code, specialised by the compiler for the record writer's per-layout path.
template <int W, int M>
inline void render_int_fixed(char* dst, std::int32_t value) {
  using namespace render_detail;
  if constexpr (W == 1 && M == 1) {
    // One column holds the digits 0 to 9; any other value needs more, or a sign.
    *dst = static_cast<std::uint32_t>(value) <= 9 ? static_cast<char>('0' + value) : '*';
  } else if constexpr (W <= 3 && M <= W && std::endian::native == std::endian::little) {
    // The dates, counts and satellite numbers of the epoch lines: a value of at most W digits
    // and no sign takes its last W digits from the table, the zeros in front of its own digits
    // and of the M always shown becoming blanks. Any other value is counted out in full.
    const auto v = static_cast<std::uint32_t>(value);
    if (v >= kPow10[W]) {
      render_int_core(dst, value, W, M);
      return;
    }
    const int digits = 1 + (v >= 10) + (v >= 100);
    const int blanks = W - (digits > M ? digits : M);
    const std::uint32_t text =
        (kDigitTriples.digits[v] >> (8 * (3 - W))) - (0x101010U & ((1U << (8 * blanks)) - 1));
    std::memcpy(dst, &text, W);
  } else {
    render_int_core(dst, value, W, M);
  }
}

template <int W, int D>
inline void render_real_fixed(char* dst, double value) {
  render_detail::render_real_core(dst, value, W, D);
}

}  // namespace quorvel
