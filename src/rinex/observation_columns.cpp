#include "observation_columns.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if QUORVEL_VECTOR
#include <immintrin.h>
#endif

#include "f14_3_block.hpp"
#include "field_layout.hpp"
#include "fixed_width_render.hpp"
#include "loss_of_lock.hpp"
#include "record_writer.hpp"

#if QUORVEL_VECTOR && !QUORVEL_F14_3_SSE2
#error "the SSE2 column takes the SSE2 pair of f14_3_block.hpp"
#endif

namespace quorvel {

namespace {

// ---------------------------------------------------------------------------------------------
// The columns of the layouts

// Where each field of a line starts, and whether the fields are those of the layout: an F14.3
// field every 16 columns, each followed by two I1 fields (in the standard layout, C1 by a skipped
// column and one I1), and the line end after the last.
constexpr std::size_t kFieldStride = 16;
constexpr bool is_field(const record_detail::ValueSlot& slot, ItemKind kind, int width, int digits,
                        int column) {
  return slot.kind == kind && slot.width == width && slot.digits == digits && slot.column == column;
}
constexpr bool standard_columns() {
  constexpr const record_detail::RecordPlan& plan =
      record_detail::kRecordPlan<layouts::kObsDefault, 5>;
  return plan.value_count == 5 && is_field(plan.slots[0], ItemKind::real, 14, 3, 0) &&
         is_field(plan.slots[1], ItemKind::integer, 1, 1, 14) &&
         is_field(plan.slots[2], ItemKind::integer, 1, 1, 15) &&
         is_field(plan.slots[3], ItemKind::real, 14, 3, 16) && plan.text[30] == ' ' &&
         is_field(plan.slots[4], ItemKind::integer, 1, 1, 31) && plan.newline &&
         plan.length + 2 == observation_line_size(ObservationLayout::standard);
}
constexpr bool full_columns() {
  constexpr const record_detail::RecordPlan& plan =
      record_detail::kRecordPlan<layouts::kObsFull, 12>;
  bool fields = plan.value_count == 12;
  for (std::size_t f = 0; f < 4; ++f) {
    const int column = static_cast<int>(f * kFieldStride);
    fields = fields && is_field(plan.slots[3 * f], ItemKind::real, 14, 3, column) &&
             is_field(plan.slots[3 * f + 1], ItemKind::integer, 1, 1, column + 14) &&
             is_field(plan.slots[3 * f + 2], ItemKind::integer, 1, 1, column + 15);
  }
  return fields && plan.newline &&
         plan.length + 2 == observation_line_size(ObservationLayout::full_dump) &&
         plan.length + 2 == observation_line_size(ObservationLayout::quality_dump);
}
static_assert(standard_columns(),
              "the standard observation line is not (F14.3, 2I1, F14.3, 1X, I1)");
static_assert(full_columns(), "the full observation line is not (F14.3, 2I1) four times");

// ---------------------------------------------------------------------------------------------
// The portable form: one value at a time, plain 64-bit arithmetic

// The word after a block: `next` as it stands, or with a blank for its first byte.
[[gnu::always_inline]] inline std::uint16_t next_word(std::uint16_t next, bool blank_first) {
  return blank_first ? static_cast<std::uint16_t>((next & 0xFF00) | ' ') : next;
}

void f14_3_column_portable(char* dst, std::size_t stride, const double* values,
                           const std::uint16_t* next, std::size_t count, bool blank_first) {
  for (std::size_t k = 0; k < count; ++k, dst += stride) {
    const std::uint16_t word = next_word(next[k], blank_first);
    render_f14_3_block_portable(dst, values[k], static_cast<char>(word & 0xFF),
                                static_cast<char>(word >> 8));
  }
}

// The satellite entries "G" and I2 of every PRN 1 to 32, the first character in the low byte (the
// AVX2 form gathers eight at a time). Worked out at compile time, so that nothing runs before
// main; the golden files hold every PRN from 1 to 32.
constexpr std::array<std::uint32_t, kMaxPrn + 1> kSatelliteEntries = [] {
  std::array<std::uint32_t, kMaxPrn + 1> entries{};
  for (std::uint32_t prn = 1; prn <= kMaxPrn; ++prn) {
    entries[prn] = 'G' | (prn < 10 ? ' ' : '0' + prn / 10) << 8 | ('0' + prn % 10) << 16;
  }
  return entries;
}();
static_assert(record_detail::kRecordPlan<layouts::kSatellite, 1>.length == 3);

// A line end and the indent of a continuation line.
constexpr char kContinuation[2 + kContinuationIndent + 1] = "\r\n                                ";
static_assert(kContinuation[sizeof kContinuation - 2] == ' ' && kContinuation[2] == ' ');

std::size_t satellite_list_portable(char* dst, const std::int32_t* prn, std::size_t count,
                                    std::size_t& listed) {
  char* at = dst;
  for (listed = 0; listed < count; ++listed) {
    const std::int32_t p = prn[listed];
    if (p < 1 || p > kMaxPrn) break;
    if (listed == kSatellitesPerLine) {
      std::memcpy(at, kContinuation, sizeof kContinuation - 1);
      at += sizeof kContinuation - 1;
    }
    // Byte by byte, whatever the order of bytes in a word: the compiler joins the stores.
    const std::uint32_t entry = kSatelliteEntries[static_cast<std::size_t>(p)];
    at[0] = static_cast<char>(entry & 0xFF);
    at[1] = static_cast<char>(entry >> 8 & 0xFF);
    at[2] = static_cast<char>(entry >> 16 & 0xFF);
    at += 3;
  }
  return static_cast<std::size_t>(at - dst);
}

void line_digits_portable(std::uint16_t* digits, const std::int32_t* prn,
                          const std::int32_t* snr_digit, std::size_t count,
                          const SlipFlagsRecord& flags) {
  for (std::size_t k = 0; k < kColumnEntries; ++k) {
    if (k >= count) {
      digits[k] = 0;
      continue;
    }
    const auto index = static_cast<std::size_t>(prn[k]);
    const auto lli = static_cast<unsigned char>(
        '0' + LLISET(flags.loss_of_lock[index], flags.half_cycle[index]));
    const auto snr = static_cast<unsigned char>(render_detail::i1_text(snr_digit[k]));
    digits[k] = static_cast<std::uint16_t>(lli | snr << 8);
  }
}

#if QUORVEL_VECTOR
// ---------------------------------------------------------------------------------------------
// SSE2: two values to a register, the pair of f14_3_block.hpp

void f14_3_column_sse2(char* dst, std::size_t stride, const double* values,
                       const std::uint16_t* next, std::size_t count, bool blank_first) {
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2, dst += 2 * stride) {
    render_detail::write_f14_3_pair_sse2(dst, values[k], next_word(next[k], blank_first),
                                         dst + stride, values[k + 1],
                                         next_word(next[k + 1], blank_first));
  }
  // A value left over is written twice, at one place.
  if (k < count) {
    const std::uint16_t word = next_word(next[k], blank_first);
    render_detail::write_f14_3_pair_sse2(dst, values[k], word, dst, values[k], word);
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// The byte columns and the line ends, the same in every form, and the lines of the portable and
// SSE2 forms

// The C/No value and the quality indicator are whole numbers from -128 to 127: their F14.3 text
// comes whole from the table that render_real_reference made of each. With `line_end` the line
// ends after the column.
[[gnu::always_inline]] inline void byte_column(char* dst, std::size_t stride,
                                               const std::int8_t* values, const std::uint16_t* next,
                                               std::size_t count, bool line_end) {
  for (std::size_t k = 0; k < count; ++k, dst += stride) {
    std::memcpy(dst, render_detail::kF14_3OfByte[static_cast<std::uint8_t>(values[k])].text, 16);
    dst[14] = static_cast<char>(next[k] & 0xFF);
    dst[15] = static_cast<char>(next[k] >> 8);
    if (line_end) std::memcpy(dst + 16, record_detail::kLineEndBytes, 2);
  }
}

// The line ends after the fields at dst.
[[gnu::always_inline]] inline void line_ends(char* dst, std::size_t stride, std::size_t count) {
#pragma GCC unroll 4
  for (std::size_t k = 0; k < count; ++k, dst += stride) {
    std::memcpy(dst, record_detail::kLineEndBytes, 2);
  }
}

// The lines of a layout with `Column` for the F14.3 columns (write_observation_lines).
using F14_3ColumnForm = void (*)(char*, std::size_t, const double*, const std::uint16_t*,
                                 std::size_t, bool);
template <F14_3ColumnForm Column>
std::size_t lines_with(char* dst, const ObservationColumns& columns, ObservationLayout layout,
                       std::size_t first, std::size_t count) {
  const std::size_t stride = observation_line_size(layout);
  const std::uint16_t* const digits = columns.digits + first;
  Column(dst, stride, columns.phase + first, digits, count, false);
  if (layout == ObservationLayout::standard) {
    Column(dst + kFieldStride, stride, columns.pseudorange + first, digits, count, true);
    line_ends(dst + 2 * kFieldStride, stride, count);
    return count * stride;
  }
  Column(dst + kFieldStride, stride, columns.pseudorange + first, digits, count, false);
  if (layout == ObservationLayout::full_dump) {
    Column(dst + 2 * kFieldStride, stride, columns.doppler + first, digits, count, false);
  } else {
    byte_column(dst + 2 * kFieldStride, stride, columns.quality + first, digits, count, false);
  }
  byte_column(dst + 3 * kFieldStride, stride, columns.cno + first, digits, count, true);
  return count * stride;
}

// The observation columns of a record's channels, with the digits after each field.
[[gnu::always_inline]] inline ObservationColumns columns_of(const EpochRecord& channels,
                                                            const std::uint16_t* digits) {
  return {.phase = channels.phase.data(),
          .pseudorange = channels.pseudorange.data(),
          .doppler = channels.doppler.data(),
          .quality = channels.quality.data(),
          .cno = channels.cno.data(),
          .digits = digits};
}

// Ends the epoch line at `at` and hands it to the stream when the list is whole. A list stopped
// by a PRN outside 1..32 leaves nothing: its epoch never reaches the file, which takes whole
// epochs only.
[[gnu::always_inline]] inline bool end_epoch_line(OutStream& obs, char* line, char* at,
                                                  bool whole) {
  if (!whole) return false;
  std::memcpy(at, record_detail::kLineEndBytes, 2);
  obs.advance(static_cast<std::size_t>(at + 2 - line));
  return true;
}

// The observation lines go into the stream in groups of whole lines, a multiple of four (the
// columns are rendered four lines at a time) that fits one reservation.
constexpr std::size_t lines_per_reservation(ObservationLayout layout) {
  const std::size_t lines = OutStream::kMaxReserve / observation_line_size(layout) / 4 * 4;
  return lines < kColumnEntries ? lines : kColumnEntries;
}
static_assert(lines_per_reservation(ObservationLayout::full_dump) >= 4);

#if QUORVEL_VECTOR
// ---------------------------------------------------------------------------------------------
// AVX2: four values to a register
//
// The reading of the pair (write_f14_3_pair_sse2) four values at a time: the magnitude plus 2^30
// holds it in units of 2^-22, its fraction times 1000 gives the thousandths and the rest below
// them, and a rest within 1024 units of the half, a rounding that carries into the integer digits
// or a value outside the block's range sends the whole group to the exact path. The digits of
// whole * 10^4 + thousandths come out in four 16-bit groups per value, then as 16 bytes per value:
// values 0 and 2 of the group in one register, 1 and 3 in the other, one to each 128-bit half.
// Their text goes by masks, with no table: the digits that show are those from the first one that
// is not 0 (or from the units) onward, and the sign, or a blank, stands just before them.

#define QUORVEL_AVX2 gnu::target("avx2")

// The constants of the AVX2 column, read where they are used: the compiler would otherwise keep
// some in registers and make the others again inside the loop, three instructions each, and turn
// some of the multiplications by them into longer runs of shifts and additions.
struct alignas(32) Avx2Constants {
  std::uint64_t magnitude[4];        // every bit but the sign
  std::uint64_t below_limit[4];      // the bits of 999999999.0, less one
  std::uint64_t two_to_30[4];        // 2^30, as a double
  std::uint64_t low30[4];            // the integer part's bits
  std::uint64_t low22[4];            // the fraction's bits
  std::uint64_t thousand[4];         // 1000
  std::uint64_t half_and_window[4];  // 2^21, half of a thousandth, and 1024, half the window
  std::uint64_t window_bits[4];      // bits 11 to 21: zero within the window
  std::uint32_t carry[8];            // 1000 thousandths
  std::uint64_t by_10000[4];         // x / 10^4 = x * by_10000 >> 45 for 32-bit x
  std::uint64_t by_10_8[4];          // x / 10^8 = x * by_10_8 >> 57 for 32-bit x
  std::uint64_t ten_thousand[4];     // 10^4
  std::uint32_t top_and_group1[8];   // 10^4 * 2^16 - 1
  std::uint16_t by_100[16];          // g / 100 = g * by_100 >> 19 for g below 43699
  std::uint16_t hundreds[16];        // 100, and 0 for the one-digit first group of each value
  std::uint16_t by_10[16];           // p / 10 = p * by_10 >> 16 for p below 100
  std::uint16_t tens_ones[16];       // 2559: t + 256 o = 256 p - 2559 t
  std::uint8_t always_shown[32];     // bytes 8 to 15, one below bytes 9 (the units) to 15
  std::uint8_t shown_text[32];       // '0' to a digit, '.' to the point, 0 to the bytes after
  std::uint8_t blank[32];
  std::uint8_t minus[32];
  std::uint8_t next02[32];       // the words of values 0 and 2 to bytes 14 and 15 of each half
  std::uint8_t next13[32];       // and of values 1 and 3
  std::int64_t lane[4];          // 0, 1, 2, 3
  std::uint8_t shown_blank[32];  // shown_text with a blank in byte 14
  std::uint8_t second02[32];     // next02 and next13 with byte 0 left 0
  std::uint8_t second13[32];
  std::int32_t lane32[16];      // 0 to 15
  std::uint8_t entry_pack[32];  // four satellite entries of four bytes to twelve bytes
};

constexpr Avx2Constants make_avx2_constants() {
  Avx2Constants c{};
  for (int i = 0; i < 4; ++i) {
    c.magnitude[i] = 0x7FFFFFFFFFFFFFFF;
    c.below_limit[i] = std::bit_cast<std::uint64_t>(999999999.0) - 1;
    c.two_to_30[i] = std::bit_cast<std::uint64_t>(0x1p30);
    c.low30[i] = (1U << 30) - 1;
    c.low22[i] = (1U << 22) - 1;
    c.thousand[i] = 1000;
    c.half_and_window[i] = (1U << 21) + 1024;
    c.window_bits[i] = ((1U << 22) - 1) & ~((1U << 11) - 1);
    c.by_10000[i] = 0xD1B71759;
    c.by_10_8[i] = 1441151881;
    c.ten_thousand[i] = 10000;
    c.lane[i] = i;
  }
  for (int i = 0; i < 16; ++i) c.lane32[i] = i;
  for (int i = 0; i < 8; ++i) {
    c.carry[i] = 1000;
    c.top_and_group1[i] = 10000U * 65536U - 1;
  }
  for (int i = 0; i < 16; ++i) {
    c.by_100[i] = 5243;
    c.hundreds[i] = i % 4 == 0 ? 0 : 100;
    c.by_10[i] = 6554;
    c.tens_ones[i] = 2559;
  }
  for (int i = 0; i < 32; ++i) {
    const int at = i % 16;
    c.always_shown[i] = at == 8 ? 0x10 : 0;
    c.shown_text[i] = at >= 14 ? 0 : at == 10 ? '.' : '0';
    c.blank[i] = ' ';
    c.minus[i] = '-';
    // A shuffle index with its top bit set gives a zero byte.
    const int word02 = 2 * (i / 16);  // of each 128-bit half: value 0 in the low, 2 in the high
    c.next02[i] = static_cast<std::uint8_t>(at < 2 ? 2 * word02 + at : 0x80);
    c.next13[i] = static_cast<std::uint8_t>(at < 2 ? 2 * (word02 + 1) + at : 0x80);
    c.shown_blank[i] = at == 14 ? ' ' : c.shown_text[i];
    c.second02[i] = at == 0 ? 0x80 : c.next02[i];
    c.second13[i] = at == 0 ? 0x80 : c.next13[i];
    c.entry_pack[i] = static_cast<std::uint8_t>(at < 12 ? at / 3 * 4 + at % 3 : 0x80);
  }
  return c;
}
constexpr Avx2Constants kAvx2Constants = make_avx2_constants();

[[QUORVEL_AVX2, gnu::always_inline]] inline __m256i load(const void* constant) {
  return _mm256_load_si256(static_cast<const __m256i*>(constant));
}

// The 14 columns of the block and the two bytes after it, for two values, each in a 128-bit half:
// `pairs` their digits in pairs below 100 (eight 16-bit lanes a value, in reading order), `sign`
// the byte their sign shows as, and `after` the two bytes after the field in bytes 0 and 1.
[[QUORVEL_AVX2, gnu::always_inline]] inline __m256i f14_3_text_avx2(const Avx2Constants& c,
                                                                    __m256i pairs, __m256i sign,
                                                                    __m256i after,
                                                                    __m256i shown_text) {
  const __m256i zero = _mm256_setzero_si256();
  // A pair p = 10 t + o: the tens t, then t + 256 o, the tens in the byte that comes first.
  const __m256i tens = _mm256_mulhi_epu16(pairs, load(c.by_10));
  const __m256i digits =
      _mm256_sub_epi16(_mm256_slli_epi16(pairs, 8), _mm256_mullo_epi16(tens, load(c.tens_ones)));
  // The last 14 of the 16 digits, then the two bytes after the field.
  const __m256i block = _mm256_alignr_epi8(after, digits, 2);
  // Bytes 9 (the units) to 15 show, byte 0 never (it is the tenth integer digit, 0 here), and of
  // bytes 1 to 8 those from the first that is not 0. Taken one byte further down, so that bytes 1
  // to 8 fill the low 64 bits, the bytes that show from the first marked one onward are the two's
  // complement of its lowest set bit: that is where the sign or a blank goes, and one byte up
  // where the digits show.
  // The digits themselves mark the bytes: the two's complement of a digit's lowest set bit has
  // the top bit of the digit's byte set, as the blends read it. Byte 8 (the units) is marked
  // by a bit of its own, so that bytes 8 to 15 always show.
  const __m256i marked = _mm256_or_si256(_mm256_bsrli_epi128(digits, 3), load(c.always_shown));
  const __m256i before =
      _mm256_sub_epi64(zero, _mm256_and_si256(marked, _mm256_sub_epi64(zero, marked)));
  const __m256i shown = _mm256_bslli_epi128(before, 1);
  // Blanks in front, the sign just before the first digit that shows.
  const __m256i fill =
      _mm256_blendv_epi8(_mm256_blendv_epi8(load(c.blank), sign, before), shown_text, shown);
  return _mm256_or_si256(block, fill);
}

// The line end as one little-endian 16-bit word, which a store takes as an immediate.
constexpr std::uint16_t kLineEndWord =
    static_cast<std::uint16_t>(static_cast<unsigned char>(record_detail::kLineEndBytes[0]) |
                               static_cast<unsigned char>(record_detail::kLineEndBytes[1]) << 8);

// What a column puts after each block: the shuffles that take the words of `next` to bytes 14
// and 15, and the text of the digits that show with the bytes after the block.
struct Avx2After {
  const std::uint8_t* shuffle02;
  const std::uint8_t* shuffle13;
  const std::uint8_t* shown_text;
  bool blank_first;
};

// One group of values[0..lanes) (lanes 1 to 4, the values and next holding 4 entries), at dst,
// dst + stride, ...
template <bool kWholeGroup, bool kLineEnd>
[[QUORVEL_AVX2, gnu::always_inline]] inline void f14_3_group_avx2(
    const Avx2Constants& c, const Avx2After& after, char* dst, std::size_t stride,
    const double* values, const std::uint16_t* next, std::size_t lanes) {
  if constexpr (kLineEnd) {
    for (std::size_t lane = 0; lane < (kWholeGroup ? 4 : lanes); ++lane) {
      std::memcpy(dst + lane * stride + 16, &kLineEndWord, 2);
    }
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  const __m256i magnitude = _mm256_and_si256(bits, load(c.magnitude));
  // Outside the range: 999999999.0 or more in magnitude (as split_f14_3), not-a-number and the
  // infinities.
  const __m256i out_of_range = _mm256_cmpgt_epi64(magnitude, load(c.below_limit));
  const __m256i fixed = _mm256_castpd_si256(
      _mm256_add_pd(_mm256_castsi256_pd(magnitude), _mm256_castsi256_pd(load(c.two_to_30))));
  const __m256i whole = _mm256_and_si256(_mm256_srli_epi64(fixed, 22), load(c.low30));
  // The fraction in thousandths, rounded half up, plus half the doubt window: a rest within the
  // window then has bits 11 to 21 all zero, and only there can the window's half change the
  // thousandths (a half is in the window too).
  const __m256i rounded =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_and_si256(fixed, load(c.low22)), load(c.thousand)),
                       load(c.half_and_window));
  const __m256i thousandths = _mm256_srli_epi64(rounded, 22);
  const __m256i near_half =
      _mm256_cmpeq_epi64(_mm256_and_si256(rounded, load(c.window_bits)), zero);
  // Lanes of 32 bits: the low one of each value carries this test, the high one never passes.
  const __m256i carry = _mm256_cmpeq_epi32(thousandths, load(c.carry));
  __m256i doubtful = _mm256_or_si256(_mm256_or_si256(near_half, carry), out_of_range);
  if constexpr (!kWholeGroup) {
    // The lanes past the last line hold whatever the columns hold there.
    doubtful = _mm256_and_si256(
        doubtful,
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(lanes)), load(c.lane)));
  }
  if (!_mm256_testz_si256(doubtful, doubtful)) [[unlikely]] {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      render_f14_3_block_exact(dst + lane * stride, values[lane],
                               next_word(next[lane], after.blank_first));
    }
    return;
  }
  // The groups of four digits of whole * 10^4 + thousandths (f14_3_groups) in the 16-bit lanes of
  // each value: whole / 10^8 and whole / 10^4 % 10^4 in the low 32 bits, from
  // upper = whole / 10^4 as upper * 2^16 - top * (10^4 * 2^16 - 1) (modulo 2^32); whole % 10^4
  // and the thousandths in the high ones.
  const __m256i upper = _mm256_srli_epi64(_mm256_mul_epu32(whole, load(c.by_10000)), 45);
  const __m256i top = _mm256_srli_epi64(_mm256_mul_epu32(whole, load(c.by_10_8)), 57);
  const __m256i low = _mm256_sub_epi32(_mm256_slli_epi32(upper, 16),
                                       _mm256_mullo_epi32(top, load(c.top_and_group1)));
  const __m256i high =
      _mm256_add_epi32(_mm256_sub_epi32(whole, _mm256_mul_epu32(upper, load(c.ten_thousand))),
                       _mm256_slli_epi32(thousandths, 16));
  const __m256i groups = _mm256_or_si256(low, _mm256_slli_epi64(high, 32));
  // Hundreds and the rest of every group, then interleaved: values 0 and 2 in the low lanes, 1 and
  // 3 in the high ones.
  const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(groups, load(c.by_100)), 3);
  const __m256i rest = _mm256_sub_epi16(groups, _mm256_mullo_epi16(hundreds, load(c.hundreds)));
  // The sign shows on a value below zero that does not round to zero (all its groups 0).
  const __m256i negative =
      _mm256_andnot_si256(_mm256_cmpeq_epi64(groups, zero), _mm256_cmpgt_epi64(zero, bits));
  const __m256i sign = _mm256_blendv_epi8(load(c.blank), load(c.minus), negative);
  // The four words of `next` in every quarter; each value's word to bytes 14 and 15 of its half.
  const __m256i words =
      _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(next)));
  const __m256i shown_text = load(after.shown_text);
  const __m256i text02 =
      f14_3_text_avx2(c, _mm256_unpacklo_epi16(hundreds, rest), _mm256_unpacklo_epi64(sign, sign),
                      _mm256_shuffle_epi8(words, load(after.shuffle02)), shown_text);
  const __m256i text13 =
      f14_3_text_avx2(c, _mm256_unpackhi_epi16(hundreds, rest), _mm256_unpackhi_epi64(sign, sign),
                      _mm256_shuffle_epi8(words, load(after.shuffle13)), shown_text);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(text02));
  if (kWholeGroup || lanes > 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + stride), _mm256_castsi256_si128(text13));
  }
  if (kWholeGroup || lanes > 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * stride),
                     _mm256_extracti128_si256(text02, 1));
  }
  if (kWholeGroup || lanes > 3) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * stride),
                     _mm256_extracti128_si256(text13, 1));
  }
}

// The constants, through a pointer the compiler cannot see into (see Avx2Constants).
[[QUORVEL_AVX2, gnu::always_inline]] inline const Avx2Constants& avx2_constants() {
  const Avx2Constants* constants = &kAvx2Constants;
  asm("" : "+r"(constants));
  return *constants;
}

// One column of `count` values, and with kLineEnd the line ends after it.
template <bool kLineEnd>
[[QUORVEL_AVX2, gnu::always_inline]] inline void f14_3_column_avx2(
    const Avx2Constants& c, char* dst, std::size_t stride, const double* values,
    const std::uint16_t* next, std::size_t count, bool blank_first) {
  const Avx2After after = blank_first ? Avx2After{c.second02, c.second13, c.shown_blank, true}
                                      : Avx2After{c.next02, c.next13, c.shown_text, false};
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4, dst += 4 * stride) {
    f14_3_group_avx2<true, kLineEnd>(c, after, dst, stride, values + k, next + k, 4);
  }
  if (k < count) {
    f14_3_group_avx2<false, kLineEnd>(c, after, dst, stride, values + k, next + k, count - k);
  }
}

[[QUORVEL_AVX2]] void f14_3_column_avx2(char* dst, std::size_t stride, const double* values,
                                        const std::uint16_t* next, std::size_t count,
                                        bool blank_first) {
  f14_3_column_avx2<false>(avx2_constants(), dst, stride, values, next, count, blank_first);
}

// lines_with<f14_3_column_avx2> for one layout, with the constants read once: four lines at a
// time, each of their F14.3 columns in turn, the line ends of the standard layout written with C1.
template <ObservationLayout Layout>
[[QUORVEL_AVX2, gnu::always_inline]] inline std::size_t lines_avx2(
    const Avx2Constants& c, char* dst, const ObservationColumns& columns, std::size_t first,
    std::size_t count) {
  constexpr std::size_t stride = observation_line_size(Layout);
  constexpr bool standard = Layout == ObservationLayout::standard;
  const Avx2After plain{c.next02, c.next13, c.shown_text, false};
  const Avx2After range_after =
      standard ? Avx2After{c.second02, c.second13, c.shown_blank, true} : plain;
  const double* const phase = columns.phase + first;
  const double* const range = columns.pseudorange + first;
  const double* const doppler = columns.doppler + first;
  const std::uint16_t* const digits = columns.digits + first;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    char* const at = dst + k * stride;
    f14_3_group_avx2<true, false>(c, plain, at, stride, phase + k, digits + k, 4);
    f14_3_group_avx2<true, standard>(c, range_after, at + kFieldStride, stride, range + k,
                                     digits + k, 4);
    if constexpr (Layout == ObservationLayout::full_dump) {
      f14_3_group_avx2<true, false>(c, plain, at + 2 * kFieldStride, stride, doppler + k,
                                    digits + k, 4);
    }
  }
  if (k < count) {
    char* const at = dst + k * stride;
    const std::size_t lanes = count - k;
    f14_3_group_avx2<false, false>(c, plain, at, stride, phase + k, digits + k, lanes);
    f14_3_group_avx2<false, standard>(c, range_after, at + kFieldStride, stride, range + k,
                                      digits + k, lanes);
    if constexpr (Layout == ObservationLayout::full_dump) {
      f14_3_group_avx2<false, false>(c, plain, at + 2 * kFieldStride, stride, doppler + k,
                                     digits + k, lanes);
    }
  }
  if constexpr (Layout == ObservationLayout::quality_dump) {
    byte_column(dst + 2 * kFieldStride, stride, columns.quality + first, digits, count, false);
  }
  if constexpr (!standard) {
    byte_column(dst + 3 * kFieldStride, stride, columns.cno + first, digits, count, true);
  }
  return count * stride;
}

// The lanes whose PRN is outside 1 to 32: PRN - 1 is 32 or more, as unsigned.
[[QUORVEL_AVX2, gnu::always_inline]] inline __m256i prn_outside_avx2(__m256i prn) {
  const __m256i below = _mm256_sub_epi32(prn, _mm256_set1_epi32(1));
  return _mm256_xor_si256(
      _mm256_cmpeq_epi32(_mm256_min_epu32(below, _mm256_set1_epi32(kMaxPrn - 1)), below),
      _mm256_set1_epi32(-1));
}

// The satellite list: the entries of eight PRNs at a time by a gather from the table, packed
// from four bytes to three within each 128-bit half and stored a half at a time. Any PRN outside
// 1 to 32 leaves the list to the portable form, which stops before it.
[[QUORVEL_AVX2, gnu::always_inline]] inline std::size_t satellite_list_avx2(const Avx2Constants& c,
                                                                            char* dst,
                                                                            const std::int32_t* prn,
                                                                            std::size_t count,
                                                                            std::size_t& listed) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prn));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prn + 8));
  const __m256i lines = _mm256_set1_epi32(static_cast<int>(count));
  const __m256i outside = _mm256_or_si256(
      _mm256_and_si256(prn_outside_avx2(first), _mm256_cmpgt_epi32(lines, load(c.lane32))),
      _mm256_and_si256(prn_outside_avx2(second), _mm256_cmpgt_epi32(lines, load(c.lane32 + 8))));
  if (!_mm256_testz_si256(outside, outside)) {
    return satellite_list_portable(dst, prn, count, listed);
  }
  listed = count;
  const auto* table = reinterpret_cast<const int*>(kSatelliteEntries.data());
  const __m256i last = _mm256_set1_epi32(kMaxPrn);
  const __m256i pack = load(c.entry_pack);
  const __m256i entries0 =
      _mm256_shuffle_epi8(_mm256_i32gather_epi32(table, _mm256_min_epu32(first, last), 4), pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(entries0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(entries0, 1));
  if (count <= 8) return 3 * count;
  const __m256i entries1 =
      _mm256_shuffle_epi8(_mm256_i32gather_epi32(table, _mm256_min_epu32(second, last), 4), pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_castsi256_si128(entries1));
  if (count <= kSatellitesPerLine) return 3 * count;
  std::memcpy(dst + 3 * kSatellitesPerLine, kContinuation, sizeof kContinuation - 1);
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(dst + 3 * kSatellitesPerLine + sizeof kContinuation - 1),
      _mm256_extracti128_si256(entries1, 1));
  return 3 * count + sizeof kContinuation - 1;
}

// The digits of eight lines at a time: the flags of their PRNs by gathers from the slip flags
// (four bytes from the flag on for the loss of lock, four bytes up to it for the half cycle, so
// that no read leaves the record), the I1 of the signal-strength digit by a compare.
[[QUORVEL_AVX2, gnu::always_inline]] inline void line_digits_avx2(
    const Avx2Constants& c, std::uint16_t* digits, const std::int32_t* prn,
    const std::int32_t* snr_digit, std::size_t count, const SlipFlagsRecord& flags) {
  const auto* record = reinterpret_cast<const int*>(&flags);
  constexpr int kLossOfLock = offsetof(SlipFlagsRecord, loss_of_lock);
  constexpr int kHalfCycle = offsetof(SlipFlagsRecord, half_cycle) - 3;
  static_assert(kLossOfLock + kMaxPrn + 4 <= static_cast<int>(sizeof(SlipFlagsRecord)) &&
                kHalfCycle >= 0);
  const __m256i last = _mm256_set1_epi32(kMaxPrn);
  const __m256i nine = _mm256_set1_epi32(9);
  const __m256i lines = _mm256_set1_epi32(static_cast<int>(count));
  __m256i words[2];
  for (std::size_t half = 0; half < 2; ++half) {
    const __m256i p = _mm256_min_epu32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prn + 8 * half)), last);
    const __m256i loss =
        _mm256_i32gather_epi32(record, _mm256_add_epi32(p, _mm256_set1_epi32(kLossOfLock)), 1);
    const __m256i half_cycle =
        _mm256_i32gather_epi32(record, _mm256_add_epi32(p, _mm256_set1_epi32(kHalfCycle)), 1);
    const __m256i lli =
        _mm256_or_si256(_mm256_and_si256(loss, _mm256_set1_epi32(1)),
                        _mm256_and_si256(_mm256_srli_epi32(half_cycle, 23), _mm256_set1_epi32(2)));
    const __m256i snr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(snr_digit + 8 * half));
    const __m256i snr_text =
        _mm256_blendv_epi8(_mm256_set1_epi32('*'), _mm256_add_epi32(snr, _mm256_set1_epi32('0')),
                           _mm256_cmpeq_epi32(_mm256_min_epu32(snr, nine), snr));
    const __m256i word = _mm256_or_si256(_mm256_add_epi32(lli, _mm256_set1_epi32('0')),
                                         _mm256_slli_epi32(snr_text, 8));
    words[half] = _mm256_and_si256(word, _mm256_cmpgt_epi32(lines, load(c.lane32 + 8 * half)));
  }
  // Eight 16-bit words from each register, in line order.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(digits),
                      _mm256_permute4x64_epi64(_mm256_packus_epi32(words[0], words[1]), 0xD8));
}

// The same three by themselves, for the tests.
[[QUORVEL_AVX2]] std::size_t lines_avx2(char* dst, const ObservationColumns& columns,
                                        ObservationLayout layout, std::size_t first,
                                        std::size_t count) {
  const Avx2Constants& c = avx2_constants();
  switch (layout) {
    case ObservationLayout::full_dump:
      return lines_avx2<ObservationLayout::full_dump>(c, dst, columns, first, count);
    case ObservationLayout::quality_dump:
      return lines_avx2<ObservationLayout::quality_dump>(c, dst, columns, first, count);
    case ObservationLayout::standard: break;
  }
  return lines_avx2<ObservationLayout::standard>(c, dst, columns, first, count);
}
[[QUORVEL_AVX2]] std::size_t satellite_list_avx2(char* dst, const std::int32_t* prn,
                                                 std::size_t count, std::size_t& listed) {
  return satellite_list_avx2(avx2_constants(), dst, prn, count, listed);
}
[[QUORVEL_AVX2]] void line_digits_avx2(std::uint16_t* digits, const std::int32_t* prn,
                                       const std::int32_t* snr_digit, std::size_t count,
                                       const SlipFlagsRecord& flags) {
  line_digits_avx2(avx2_constants(), digits, prn, snr_digit, count, flags);
}

// epoch_lines_with for AVX2 and one layout, in one call with the constants read once.
template <ObservationLayout Layout>
[[QUORVEL_AVX2]] bool epoch_lines_avx2(OutStream& obs, char* line, char* at,
                                       const EpochRecord& channels, std::size_t count,
                                       const SlipFlagsRecord& flags) {
  const Avx2Constants& c = avx2_constants();
  std::size_t listed = 0;
  at += satellite_list_avx2(c, at, channels.prn.data(), count, listed);
  if (!end_epoch_line(obs, line, at, listed == count)) return false;
  alignas(32) std::uint16_t digits[kColumnEntries];
  line_digits_avx2(c, digits, channels.prn.data(), channels.snr_digit.data(), count, flags);
  const ObservationColumns columns = columns_of(channels, digits);
  constexpr std::size_t group = lines_per_reservation(Layout);
  if constexpr (group == kColumnEntries) {
    // Every epoch's lines in one reservation.
    obs.advance(lines_avx2<Layout>(c, obs.reserve(count * observation_line_size(Layout)), columns,
                                   0, count));
  } else {
    for (std::size_t first = 0; first < count; first += group) {
      const std::size_t n = count - first < group ? count - first : group;
      obs.advance(
          lines_avx2<Layout>(c, obs.reserve(n * observation_line_size(Layout)), columns, first, n));
    }
  }
  return true;
}

#undef QUORVEL_AVX2
#endif

// The portable and SSE2 forms of write_epoch_lines.
template <F14_3ColumnForm Column>
bool epoch_lines_with(OutStream& obs, char* line, char* at, const EpochRecord& channels,
                      std::size_t count, ObservationLayout layout, const SlipFlagsRecord& flags) {
  std::size_t listed = 0;
  at += satellite_list_portable(at, channels.prn.data(), count, listed);
  if (!end_epoch_line(obs, line, at, listed == count)) return false;
  alignas(32) std::uint16_t digits[kColumnEntries];
  line_digits_portable(digits, channels.prn.data(), channels.snr_digit.data(), count, flags);
  const ObservationColumns columns = columns_of(channels, digits);
  const std::size_t group = lines_per_reservation(layout);
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t n = count - first < group ? count - first : group;
    obs.advance(lines_with<Column>(obs.reserve(n * observation_line_size(layout)), columns, layout,
                                   first, n));
  }
  return true;
}

F14_3ColumnForm f14_3_column_form(VectorUnit unit) {
#if QUORVEL_VECTOR
  switch (unit) {
    case VectorUnit::avx2: return f14_3_column_avx2;
    case VectorUnit::sse2: return f14_3_column_sse2;
    case VectorUnit::portable: break;
  }
#else
  (void)unit;
#endif
  return f14_3_column_portable;
}

}  // namespace

void render_f14_3_columns(VectorUnit unit, std::span<const F14_3Column> columns, std::size_t stride,
                          std::size_t count) {
  const F14_3ColumnForm form = f14_3_column_form(unit);
  for (const F14_3Column& column : columns) {
    form(column.dst, stride, column.values, column.next, count, column.blank_first);
  }
}

std::size_t write_satellite_list(VectorUnit unit, char* dst, const std::int32_t* prn,
                                 std::size_t count, std::size_t& listed) {
#if QUORVEL_VECTOR
  if (unit == VectorUnit::avx2) return satellite_list_avx2(dst, prn, count, listed);
#else
  (void)unit;
#endif
  return satellite_list_portable(dst, prn, count, listed);
}

void make_line_digits(VectorUnit unit, std::uint16_t* digits, const std::int32_t* prn,
                      const std::int32_t* snr_digit, std::size_t count,
                      const SlipFlagsRecord& flags) {
#if QUORVEL_VECTOR
  if (unit == VectorUnit::avx2) return line_digits_avx2(digits, prn, snr_digit, count, flags);
#else
  (void)unit;
#endif
  line_digits_portable(digits, prn, snr_digit, count, flags);
}

bool write_epoch_lines(OutStream& obs, char* line, char* at, const EpochRecord& channels,
                       std::size_t count, ObservationLayout layout, const SlipFlagsRecord& flags) {
  switch (current_vector_unit()) {
#if QUORVEL_VECTOR
    case VectorUnit::avx2:
      switch (layout) {
        case ObservationLayout::full_dump:
          return epoch_lines_avx2<ObservationLayout::full_dump>(obs, line, at, channels, count,
                                                                flags);
        case ObservationLayout::quality_dump:
          return epoch_lines_avx2<ObservationLayout::quality_dump>(obs, line, at, channels, count,
                                                                   flags);
        case ObservationLayout::standard: break;
      }
      return epoch_lines_avx2<ObservationLayout::standard>(obs, line, at, channels, count, flags);
    case VectorUnit::sse2:
      return epoch_lines_with<f14_3_column_sse2>(obs, line, at, channels, count, layout, flags);
#endif
    default: break;
  }
  return epoch_lines_with<f14_3_column_portable>(obs, line, at, channels, count, layout, flags);
}

std::size_t write_observation_lines(char* dst, const ObservationColumns& columns,
                                    ObservationLayout layout, std::size_t first,
                                    std::size_t count) {
  switch (current_vector_unit()) {
#if QUORVEL_VECTOR
    case VectorUnit::avx2: return lines_avx2(dst, columns, layout, first, count);
    case VectorUnit::sse2: return lines_with<f14_3_column_sse2>(dst, columns, layout, first, count);
#endif
    default: break;
  }
  return lines_with<f14_3_column_portable>(dst, columns, layout, first, count);
}

}  // namespace quorvel
