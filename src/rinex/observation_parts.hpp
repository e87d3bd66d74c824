// The parts of the observation columns that are the same in every vector unit: the byte columns,
// the end of the epoch line, the reservations of whole lines, and the portable forms of the
// satellite list and the digits, which the units without gathers take as they are. Included by
// every observation_columns_<unit>.cpp before its target region, so that these are compiled for
// the processors every unit runs on and can be inlined into any of them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../io/out_stream.hpp"
#include "f14_3_block.hpp"
#include "field_layout.hpp"
#include "fixed_width_render.hpp"
#include "loss_of_lock.hpp"
#include "observation_columns.hpp"
#include "record_plan.hpp"
#include "records.hpp"

namespace quorvel::columns {

// The satellite entries "G" and I2 of every PRN 1 to 32, the first character in the low byte,
// four bytes apart (a gather can read eight at a time). Worked out at compile time, so
// that nothing runs before main; the golden files hold every PRN from 1 to 32.
inline constexpr std::array<std::uint32_t, kMaxPrn + 1> kSatelliteEntries = [] {
  std::array<std::uint32_t, kMaxPrn + 1> entries{};
  for (std::uint32_t prn = 1; prn <= kMaxPrn; ++prn) {
    entries[prn] = 'G' | (prn < 10 ? ' ' : '0' + prn / 10) << 8 | ('0' + prn % 10) << 16;
  }
  return entries;
}();
static_assert(sizeof kSatelliteEntries[0] == 4);
static_assert(record_detail::kRecordPlan<layouts::kSatellite, 1>.length == 3);

// A line end and the indent of a continuation line.
inline constexpr char kContinuation[2 + kContinuationIndent + 1] =
    "\r\n                                ";
static_assert(kContinuation[sizeof kContinuation - 2] == ' ' && kContinuation[2] == ' ');

// The four bytes of an entry at dst, the first character first whatever the byte order of the
// processor: one store, the fourth byte overwritten by the next entry or left in the slack.
[[gnu::always_inline]] inline void store_entry(char* dst, std::uint32_t entry) {
  if constexpr (std::endian::native == std::endian::big) entry = __builtin_bswap32(entry);
  std::memcpy(dst, &entry, 4);
}

[[gnu::always_inline]] inline std::size_t satellite_list_portable(char* dst,
                                                                  const std::int32_t* prn,
                                                                  std::size_t count,
                                                                  std::size_t& listed) {
  // PRN - 1 is below 32 as unsigned for each PRN from 1 to 32: the entries are written with no
  // test of their own, from its low five bits, and a bit above them in any PRN sends the list
  // back to be written entry by entry up to the first PRN outside 1 to 32.
  std::uint32_t outside = 0;
  char* at = dst;
  const auto entry = [&](std::size_t k) {
    const std::uint32_t index = static_cast<std::uint32_t>(prn[k]) - 1;
    outside |= index;
    store_entry(at, kSatelliteEntries[(index & (kMaxPrn - 1)) + 1]);
    at += 3;
  };
  const std::size_t first_line = count < kSatellitesPerLine ? count : kSatellitesPerLine;
  for (std::size_t k = 0; k < first_line; ++k) entry(k);
  if (count > kSatellitesPerLine) {
    std::memcpy(at, kContinuation, sizeof kContinuation - 1);
    at += sizeof kContinuation - 1;
    for (std::size_t k = kSatellitesPerLine; k < count; ++k) entry(k);
  }
  listed = count;
  if (outside >= kMaxPrn) [[unlikely]] {
    at = dst;
    for (listed = 0; listed < count; ++listed) {
      const std::int32_t p = prn[listed];
      if (p < 1 || p > kMaxPrn) break;
      if (listed == kSatellitesPerLine) {
        std::memcpy(at, kContinuation, sizeof kContinuation - 1);
        at += sizeof kContinuation - 1;
      }
      store_entry(at, kSatelliteEntries[static_cast<std::size_t>(p)]);
      at += 3;
    }
  }
  return static_cast<std::size_t>(at - dst);
}

[[gnu::always_inline]] inline void line_digits_portable(std::uint16_t* digits,
                                                        const std::int32_t* prn,
                                                        const std::int32_t* snr_digit,
                                                        std::size_t count,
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

// The C/No value and the quality indicator are whole numbers from -128 to 127: their F14.3 text
// comes whole from the table that render_real_reference made of each. With kLineEnd the line
// ends after the column.
template <bool kBlankFirst, bool kLineEnd>
[[gnu::always_inline]] inline void byte_column(char* dst, std::size_t stride,
                                               const std::int8_t* values, const std::uint16_t* next,
                                               std::size_t count) {
  for (std::size_t k = 0; k < count; ++k, dst += stride) {
    std::memcpy(dst, render_detail::kF14_3OfByte[static_cast<std::uint8_t>(values[k])].text, 16);
    if (!kBlankFirst) dst[14] = static_cast<char>(next[k] & 0xFF);
    dst[15] = static_cast<char>(next[k] >> 8);
    if (kLineEnd) std::memcpy(dst + 16, record_detail::kLineEndBytes, 2);
  }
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
// widest unit renders four lines at a time) that fits one reservation.
constexpr std::size_t lines_per_reservation(ObservationLayout layout) {
  const std::size_t lines = OutStream::kMaxReserve / observation_line_size(layout) / 4 * 4;
  return lines < kColumnEntries ? lines : kColumnEntries;
}
static_assert(lines_per_reservation(ObservationLayout::full_dump) >= 4);

}  // namespace quorvel::columns
