// The F14.3 column, a group of values at a time, written once over a lane type L
// (src/simd/lanes_<unit>.hpp): the reading of the value, the doubt window, the digits and the text.
// Each unit's observation_columns_<unit>.cpp compiles it for its instruction set; a group with a
// value the reading cannot decide goes whole to the exact path (render_f14_3_block_exact).
// tests/observation_columns_test.cpp holds every unit's form equal to render_real_reference over
// large random samples and every edge value.
//
// Included inside an instruction set's target region, so it holds templates and constants only:
// a plain inline function here would be compiled for one instruction set in one file and another
// in the next, and the linker would keep either.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digit_text.hpp"
#include "f14_3_block.hpp"
#include "record_plan.hpp"

namespace quorvel::f14_3 {

// The reading. The magnitude plus 2^30, as a double, holds in its low 52 bits the magnitude
// rounded to units of 2^-22: the integer part above bit 22, the fraction below, which times 1000
// gives the thousandths and, below them, a rest in units of 2^-22. That rounding moves the exact
// value by less than 2^-22 in any rounding mode, the rest by less than 1000 of its units: a rest
// at least 1024 units from the half rounds as the exact value does. Adding the half and half the
// window to the rest rounds half up and leaves bits 11 to 21 zero exactly when the rest was within
// the window (the half included). A rest in the window, a rounding that carries into the integer
// digits, and a value outside the range are the doubt: their group takes the exact path.
inline constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
inline constexpr std::uint64_t kTwoTo30 = std::bit_cast<std::uint64_t>(0x1p30);
inline constexpr std::uint64_t kLow30 = (std::uint64_t{1} << 30) - 1;
inline constexpr std::uint64_t kLow22 = (std::uint64_t{1} << 22) - 1;
inline constexpr std::uint64_t kHalfAndWindow = (std::uint64_t{1} << 21) + 1024;
inline constexpr std::uint64_t kWindowBits = kLow22 & ~((std::uint64_t{1} << 11) - 1);
// Outside the range: a magnitude whose high word is at least that of 999999999.0 (a few hundred
// units below it go to the exact path too), not-a-number and the infinities. The limit's low word
// is all ones, which lets a lane compare the high words alone.
inline constexpr std::uint64_t kOutOfRange =
    (std::bit_cast<std::uint64_t>(999999999.0) & ~std::uint64_t{0xFFFFFFFF}) - 1;
static_assert((kOutOfRange & 0xFFFFFFFF) == 0xFFFFFFFF && kOutOfRange < 1ULL << 63);
// The sign shows on a value at most -0.0005: the double nearest 0.0005 lies above it, so every
// smaller magnitude rounds to zero, and every value from it on to at least 0.001.
inline constexpr double kLeastShownNegative = -0.0005;

// The digits of whole * 10^4 + thousandths, in four groups of four in the 16-bit lanes of each
// value: whole / 10^8 (one digit), whole / 10^4 % 10^4, whole % 10^4 and the thousandths, from the
// lowest bits up. x / 10^4 is x * kBy10000 >> 45 and x / 10^8 is x * kBy10To8 >> 57 for 32-bit x;
// the first two groups are (upper << 16) - top * kTopAndGroup1, upper = whole / 10^4.
inline constexpr std::uint64_t kBy10000 = 0xD1B71759;
inline constexpr std::uint64_t kBy10To8 = 1441151881;
inline constexpr std::uint64_t kTenThousand = 10000;
inline constexpr std::uint64_t kTopAndGroup1 = 10000U * 65536U - 1;
// A group g below 10^4 is 100 h + r with h = g * 5243 >> 19; the first group of a value is one
// digit, whose hundreds are 0 whatever they are multiplied by: its factor is 0, which keeps the
// compiler from turning the multiplication into shifts. A pair p = 10 t + o below 100 has
// t = p * 6554 >> 16, and t + 256 o = 256 p - 2559 t puts the tens in the byte that comes first.
inline constexpr std::uint64_t kBy100 = 0x147B'147B'147B'147B;
inline constexpr std::uint64_t kHundredsFactor = 0x0064'0064'0064'0000;
inline constexpr std::uint64_t kBy10 = 0x199A'199A'199A'199A;
inline constexpr std::uint64_t kTensOnes = 0x09FF'09FF'09FF'09FF;

// The text of a block. Its 14 columns hold the last 14 of the 16 digits: column 0 the tenth
// integer digit (always 0 here), columns 1-9 the integer digits, column 10 the 0 between them
// and the thousandths, columns 11-13 the thousandths; then the two bytes after the field. The
// digits that show are those from the first one that is not 0 among columns 1 to 8, else from the
// units (column 9); the sign, or a blank, stands just before them and blanks before that. The
// digits themselves mark the bytes (taken three bytes down, so that columns 1 to 8 are the low
// eight bytes); the units are marked by a bit of their own, so that columns 9 to 15 always show.
// The text is the digit values or'ed with the fill: blanks, the sign, then '0' over each digit
// that shows and '.' over the point.
struct alignas(16) Block {
  std::uint64_t low, high;  // bytes 0-7 and 8-15, byte 0 in the low bits
};
template <typename ByteOf>
constexpr Block block_of(ByteOf byte_of) {
  Block b{0, 0};
  for (unsigned i = 0; i < 8; ++i) {
    b.low |= std::uint64_t{byte_of(i)} << (8 * i);
    b.high |= std::uint64_t{byte_of(i + 8)} << (8 * i);
  }
  return b;
}
inline constexpr Block kAlwaysShown = block_of([](unsigned i) { return i == 8 ? 0x10U : 0U; });
inline constexpr Block kShownText = block_of([](unsigned i) {
  return i >= 14 ? 0U : i == 10 ? unsigned{'.'} : unsigned{'0'};
});
// With a blank before the second byte after the field (C1 of the standard layout).
inline constexpr Block kShownBlank = block_of([](unsigned i) {
  return i == 14 ? unsigned{' '} : i > 14 ? 0U : i == 10 ? '.' : unsigned{'0'};
});
inline constexpr Block kBlanks = block_of([](unsigned) { return unsigned{' '}; });
inline constexpr std::uint64_t kBlankBytes = 0x2020'2020'2020'2020;
inline constexpr std::uint64_t kMinusBytes = 0x2D2D'2D2D'2D2D'2D2D;

// The constants a lane type's own operations read (L::Extra, made by L::extra()), or none.
struct NoExtra {};
template <class L>
constexpr auto extra_of() {
  if constexpr (requires { L::extra(); }) {
    return L::extra();
  } else {
    return NoExtra{};
  }
}
template <class L>
using ExtraOf = decltype(extra_of<L>());

// The constants as lane type L holds them: made at compile time, read as L reads constants.
template <class L>
struct Constants {
  typename L::Wide magnitude, two_to_30, low30, low22, thousand, half_and_window, window_bits;
  typename L::Wide out_of_range, no_rest, carry, least_shown_negative;
  typename L::Wide by_10000, by_10_8, ten_thousand, top_and_group1;
  typename L::Wide by_100, hundreds_factor, by_10, tens_ones, blank, minus;
  typename L::Text always_shown, shown_text, shown_blank, blanks;
  ExtraOf<L> extra;  // what the lane type's own operations read
};

template <class L>
constexpr Constants<L> make_constants() {
  return {
      L::splat(kMagnitude),
      L::splat(kTwoTo30),
      L::splat(kLow30),
      L::splat(kLow22),
      L::splat(1000),
      L::splat(kHalfAndWindow),
      L::splat(kWindowBits),
      L::above_constant(kOutOfRange),
      L::equal_constant(0),
      L::equal_constant(1000),
      L::splat(std::bit_cast<std::uint64_t>(kLeastShownNegative)),
      L::splat(kBy10000),
      L::splat(kBy10To8),
      L::splat(kTenThousand),
      L::splat(kTopAndGroup1),
      L::splat(kBy100),
      L::splat(kHundredsFactor),
      L::splat(kBy10),
      L::splat(kTensOnes),
      L::splat(kBlankBytes),
      L::splat(kMinusBytes),
      L::blocks(kAlwaysShown.low, kAlwaysShown.high),
      L::blocks(kShownText.low, kShownText.high),
      L::blocks(kShownBlank.low, kShownBlank.high),
      L::blocks(kBlanks.low, kBlanks.high),
      extra_of<L>(),
  };
}
template <class L>
inline constexpr Constants<L> kConstants = make_constants<L>();

// The word after a block: `next` as it stands, or with a blank for its first byte.
template <bool kBlankFirst>
[[gnu::always_inline]] inline std::uint16_t next_word(std::uint16_t next) {
  return kBlankFirst ? static_cast<std::uint16_t>((next & 0xFF00) | ' ') : next;
}

// The fill of each place the first digit that shows can take: marked byte p (column p + 1) for p
// from 0 to 7, 8 for the units. Indexed [blank first][place][negative], for the lane types that
// find the place by counting bytes rather than by masks.
inline constexpr std::array<std::array<std::array<Block, 2>, 9>, 2> kFillByPlace = [] {
  std::array<std::array<std::array<Block, 2>, 9>, 2> fills{};
  for (unsigned blank_first = 0; blank_first < 2; ++blank_first) {
    const Block& shown = blank_first != 0 ? kShownBlank : kShownText;
    for (unsigned place = 0; place <= 8; ++place) {
      for (unsigned negative = 0; negative < 2; ++negative) {
        fills[blank_first][place][negative] = block_of([&](unsigned i) -> unsigned {
          if (i > place) {
            const std::uint64_t word = i < 8 ? shown.low : shown.high;
            return static_cast<unsigned>(word >> (8 * (i % 8)) & 0xFF);
          }
          return i == place && negative != 0 ? '-' : ' ';
        });
      }
    }
  }
  return fills;
}();

// The digit values of whole * 10^4 + thousandths, block k of the group's texts: the lane type's
// own form where it has one (the portable one reads each group's digits from kFourDigitValues),
// else in the four groups of the 16-bit lanes of each value, split into hundreds and the rest,
// those into tens and ones.
template <class L>
[[gnu::always_inline]] inline void digit_values(const Constants<L>& c, typename L::Wide whole,
                                                typename L::Wide thousandths,
                                                typename L::Text (&digits)[L::kTexts]) {
  if constexpr (requires {
                  L::digit_values(whole, thousandths, digits, render_detail::kFourDigitValues);
                }) {
    L::digit_values(whole, thousandths, digits, render_detail::kFourDigitValues);
  } else {
    const auto upper = L::template shift_right<45>(L::multiply_words(whole, c.by_10000));
    const auto top = L::template shift_right<57>(L::multiply_words(whole, c.by_10_8));
    const auto low =
        L::subtract(L::template shift_left<16>(upper), L::multiply_words(top, c.top_and_group1));
    const auto high = L::add(L::subtract(whole, L::multiply_words(upper, c.ten_thousand)),
                             L::template shift_left<16>(thousandths));
    const auto groups = L::bit_or(low, L::template shift_left<32>(high));
    const auto hundreds = L::template shift_right16<3>(L::multiply_high16(groups, c.by_100));
    const auto rest = L::subtract16(groups, L::multiply_low16(hundreds, c.hundreds_factor));
    for (std::size_t k = 0; k < L::kTexts; ++k) {
      const auto pairs = L::interleave16(hundreds, rest, k);
      const auto tens = L::multiply_high16(pairs, c.by_10);
      digits[k] =
          L::subtract16(L::template shift_left16<8>(pairs), L::multiply_low16(tens, c.tens_ones));
    }
  }
}

// The fill of text register k: the lane type's own way to find where the digits that show begin,
// when it has one, else by masks. The digits mark the bytes, taken three bytes down so that
// columns 1 to 8 are the low eight bytes, and the units by a bit of their own; the sign, or a
// blank, goes to the first marked byte and the text that shows to every one after it.
template <class L, bool kBlankFirst>
[[gnu::always_inline]] inline typename L::Text fill_of(const Constants<L>& c,
                                                       typename L::Text digits,
                                                       typename L::Mask negative, std::size_t k) {
  if constexpr (requires { L::fill_by_place(digits, negative, k, kFillByPlace[0]); }) {
    return L::fill_by_place(digits, negative, k, kFillByPlace[kBlankFirst]);
  } else {
    const auto marked = L::bytes_or(L::template bytes_down<3>(digits), c.always_shown);
    const auto before = L::lowest_set_and_up(marked);
    const auto shown = L::template bytes_up<1>(before);
    const auto sign = L::spread(L::select(negative, c.blank, c.minus), k);
    return L::select_bytes(shown, L::select_bytes(before, c.blanks, sign),
                           kBlankFirst ? c.shown_blank : c.shown_text);
  }
}

// The words after the group's blocks as the lane type's after_block takes them: loaded by its own
// load_next where it has one, else where they stand.
template <class L, bool kBlankFirst>
[[gnu::always_inline]] inline auto words_after(const Constants<L>& c, const std::uint16_t* next) {
  if constexpr (requires { L::template load_next<kBlankFirst>(c.extra, next); }) {
    return L::template load_next<kBlankFirst>(c.extra, next);
  } else {
    return next;
  }
}

// The digits of block k (bytes 2 to 15), then the two bytes after it: the lane type's own form
// where it has one, else, for a lane type with one block to a text register, its shift of the
// digits down by two bytes with the word in the last two.
template <class L, bool kBlankFirst, class Words>
[[gnu::always_inline]] inline typename L::Text after_block(const Constants<L>& c,
                                                           typename L::Text digits, Words words,
                                                           std::size_t k) {
  if constexpr (requires { L::template after_block<kBlankFirst>(c.extra, digits, words, k); }) {
    return L::template after_block<kBlankFirst>(c.extra, digits, words, k);
  } else {
    static_assert(L::kTexts == L::kValues, "one block to a text register");
    const auto word = static_cast<std::uint16_t>(kBlankFirst ? words[k] & 0xFF00 : words[k]);
    return L::bytes_down_then(digits, word);
  }
}

// The block of value k to dst: the lane type's own store where it has one, else, with one block to
// a text register, that register's.
template <class L>
[[gnu::always_inline]] inline void store_value(char* dst,
                                               const typename L::Text (&texts)[L::kTexts],
                                               std::size_t k) {
  if constexpr (requires { L::store_value(dst, texts, k); }) {
    L::store_value(dst, texts, k);
  } else {
    L::store_bytes(dst, texts[k]);
  }
}

// Values values[0] to values[lanes - 1] (all of the group with kWhole, which L::kValues then
// is), their blocks at dst, dst + stride, ...; next[k] the two bytes after block k, and with
// kLineEnd a line end after them. `values` and `next` hold a whole group's entries.
template <class L, bool kWhole, bool kLineEnd, bool kBlankFirst>
[[gnu::always_inline]] inline void write_group(const Constants<L>& c, char* dst, std::size_t stride,
                                               const double* values, const std::uint16_t* next,
                                               std::size_t lanes) {
  const std::size_t count = kWhole ? L::kValues : lanes;
  if constexpr (kLineEnd) {
    for (std::size_t k = 0; k < count; ++k) {
      std::memcpy(dst + k * stride + 16, record_detail::kLineEndBytes, 2);
    }
  }
  using Wide = typename L::Wide;
  using Text = typename L::Text;
  const Wide bits = L::load(values);
  const Wide magnitude = L::bit_and(bits, c.magnitude);
  const Wide fixed = L::add_as_doubles(magnitude, c.two_to_30);
  const Wide whole = L::bit_and(L::template shift_right<22>(fixed), c.low30);
  const Wide rounded =
      L::add(L::multiply_words(L::bit_and(fixed, c.low22), c.thousand), c.half_and_window);
  const Wide thousandths = L::template shift_right<22>(rounded);
  const auto doubt = L::mask_or(L::mask_or(L::equal(L::bit_and(rounded, c.window_bits), c.no_rest),
                                           L::equal(thousandths, c.carry)),
                                L::above(magnitude, c.out_of_range));
  if (L::any(c, doubt, count)) [[unlikely]] {
    for (std::size_t k = 0; k < count; ++k) {
      render_f14_3_block_exact(dst + k * stride, values[k], next_word<kBlankFirst>(next[k]));
    }
    return;
  }
  const auto negative = L::at_most_as_doubles(bits, c.least_shown_negative);
  Text digits[L::kTexts];
  digit_values(c, whole, thousandths, digits);
  const auto words = words_after<L, kBlankFirst>(c, next);
  Text texts[L::kTexts];
  for (std::size_t k = 0; k < L::kTexts; ++k) {
    texts[k] = L::bytes_or(after_block<L, kBlankFirst>(c, digits[k], words, k),
                           fill_of<L, kBlankFirst>(c, digits[k], negative, k));
  }
  for (std::size_t k = 0; k < count; ++k) store_value<L>(dst + k * stride, texts, k);
}

// One column of `count` values at stride, whole groups first.
template <class L, bool kBlankFirst>
[[gnu::always_inline]] inline void write_column(const Constants<L>& c, char* dst,
                                                std::size_t stride, const double* values,
                                                const std::uint16_t* next, std::size_t count) {
  std::size_t k = 0;
  for (; k + L::kValues <= count; k += L::kValues) {
    write_group<L, true, false, kBlankFirst>(c, dst + k * stride, stride, values + k, next + k,
                                             L::kValues);
  }
  if (k < count) {
    write_group<L, false, false, kBlankFirst>(c, dst + k * stride, stride, values + k, next + k,
                                              count - k);
  }
}

}  // namespace quorvel::f14_3
