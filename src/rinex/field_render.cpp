#include "field_render.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace quorvel {

namespace {

__extension__ typedef unsigned __int128 uint128;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPow10[20] = {1ULL,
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

// Writes the decimal digits of v so that they end at `end`, at least min_digits of them with
// leading zeros; returns where they start.
inline char* digits_backward(char* end, std::uint64_t v, int min_digits) {
  char* p = end;
  while (v >= 100) {
    std::uint64_t pair = v % 100;
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  while (end - p < min_digits) *--p = '0';
  return p;
}

inline void fill_stars(char* dst, int width) {
  std::memset(dst, '*', static_cast<std::size_t>(width));
}

inline void right_justify(char* dst, int width, const char* text, int size) {
  if (size > width) {
    fill_stars(dst, width);
    return;
  }
  std::memset(dst, ' ', static_cast<std::size_t>(width - size));
  std::memcpy(dst + (width - size), text, static_cast<std::size_t>(size));
}

// Sign, integer digits (empty when the rounded value has none), point and decimals, with the
// optional "0" before the point kept only when it fits.
void assemble_real(char* dst, int width, bool negative, std::string_view int_digits,
                   std::string_view decimals) {
  int size = static_cast<int>(negative + int_digits.size() + 1 + decimals.size());
  bool zero = int_digits.empty() && size + 1 <= width;
  size += zero;
  if (size > width) {
    fill_stars(dst, width);
    return;
  }
  char* p = dst;
  std::memset(p, ' ', static_cast<std::size_t>(width - size));
  p += width - size;
  if (negative) *p++ = '-';
  if (zero) *p++ = '0';
  p = std::copy(int_digits.begin(), int_digits.end(), p);
  *p++ = '.';
  std::copy(decimals.begin(), decimals.end(), p);
}

void render_non_finite(char* dst, double value, int width) {
  std::string_view long_form = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
  std::string_view short_form = std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
  std::string_view text = static_cast<int>(long_form.size()) <= width ? long_form : short_form;
  right_justify(dst, width, text.data(), static_cast<int>(text.size()));
}

}  // namespace

void render_int(char* dst, std::int32_t value, int width, int min_digits) {
  // The magnitude as unsigned, so the most negative value needs no special case.
  std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  if (min_digits > width) {
    fill_stars(dst, width);
    return;
  }
  char buf[264];
  char* end = buf + sizeof buf;
  char* p = digits_backward(end, magnitude, min_digits);
  if (value < 0) *--p = '-';
  right_justify(dst, width, p, static_cast<int>(end - p));
}

void render_real_reference(char* dst, double value, int width, int decimals) {
  if (!std::isfinite(value)) {
    render_non_finite(dst, value, width);
    return;
  }
  // Up to 309 integer digits, a point and up to 255 decimals.
  char buf[600];
  auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t point = text.find('.');
  std::string_view int_digits = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  bool all_zero = text.find_first_not_of("0.") == std::string_view::npos;
  if (int_digits == "0") int_digits = {};
  assemble_real(dst, width, std::signbit(value) && !all_zero, int_digits, fraction);
}

void render_real(char* dst, double value, int width, int decimals) {
  // value = mantissa * 2^exponent exactly; value * 10^d is then an integer over a power of two,
  // which 128-bit arithmetic rounds exactly for every case a fixed-column field can hold.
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
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
  }
  if (q >= kPow10[19]) {
    render_real_reference(dst, value, width, decimals);
    return;
  }
  auto rounded = static_cast<std::uint64_t>(q);
  std::uint64_t int_part = rounded / kPow10[decimals];
  std::uint64_t frac_part = rounded % kPow10[decimals];

  char buf[48];
  char* end = buf + sizeof buf;
  char* p = decimals > 0 ? digits_backward(end, frac_part, decimals) : end;
  *--p = '.';
  bool negative = sign && rounded != 0;
  int size = static_cast<int>(end - p) + negative;
  if (int_part != 0) {
    p = digits_backward(p, int_part, 1);
    size = static_cast<int>(end - p) + negative;
  } else if (size + 1 <= width) {
    *--p = '0';
    ++size;
  }
  if (size > width) {
    fill_stars(dst, width);
    return;
  }
  if (negative) *--p = '-';
  std::memset(dst, ' ', static_cast<std::size_t>(width - size));
  std::memcpy(dst + (width - size), p, static_cast<std::size_t>(size));
}

}  // namespace quorvel
