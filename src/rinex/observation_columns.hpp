// The epoch record by columns: the satellite list of the epoch line, the digits after each field
// and the observation lines, each column for all of an epoch's lines at once. The kernels that
// write them form one table, a row per vector unit (ColumnKernels), each row compiled for its
// instruction set in observation_columns_<unit>.cpp from the generic bodies of f14_3_kernel.hpp
// and line_kernel.hpp over the unit's lane type. The program calls the row of the run's unit; the
// tests and the benchmarks call the same members, in every unit the build and the processor have.
//
// tests/observation_columns_test.cpp holds every row's F14.3 column equal to render_real_reference
// over large random samples and every edge value, its satellite list and digits equal to the
// portable row's, and its whole lines equal to the general PUTREC's records of the same layouts;
// any value a row cannot decide goes to the exact path, and from there to the reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "../io/out_stream.hpp"
#include "../simd/vector_unit.hpp"
#include "observation_plan.hpp"
#include "records.hpp"

namespace quorvel {

// Entries every column holds, however few lines there are: the vector forms read whole groups and
// ignore the entries past the last line.
inline constexpr std::size_t kColumnEntries = kMaxChannels;

// An epoch's observation lines as columns: an entry per line, in line order. The column of each
// source among those of its kind, reals or bytes, in the order of kObservationSources.
struct ObservationColumns {
  // Plain arrays: as std::array members they cost the SSE2 lines two instructions an epoch.
  const double* reals[kRealSources] = {};
  const std::int8_t* bytes[kByteSources] = {};
  // The two characters after each field (line_digits); where a blank stands before the second,
  // the first is not written.
  const std::uint16_t* digits = nullptr;
};

// The column a source reads.
template <ObservationSource Source>
[[gnu::always_inline]] inline auto source_column(const ObservationColumns& columns) {
  constexpr std::size_t index = place_of_kind(Source);
  if constexpr (is_real(Source)) {
    return columns.reals[index];
  } else {
    return columns.bytes[index];
  }
}

// The observation columns of a record's channels, with the digits after each field: each
// source's column by its row, all worked out at compile time.
// The rows of kObservationSources whose columns hold reals (kReals), or bytes, in their order.
template <bool kReals>
constexpr auto rows_of_kind() {
  std::array<std::size_t, kReals ? kRealSources : kByteSources> rows{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kObservationSourceCount; ++i) {
    if ((kObservationSources[i].reals != nullptr) == kReals) rows[n++] = i;
  }
  return rows;
}
template <std::size_t... R, std::size_t... B>
[[gnu::always_inline]] inline ObservationColumns columns_by_row(const EpochRecord& channels,
                                                                const std::uint16_t* digits,
                                                                std::index_sequence<R...>,
                                                                std::index_sequence<B...>) {
  constexpr auto kReals = rows_of_kind<true>();
  constexpr auto kBytes = rows_of_kind<false>();
  return {.reals = {(channels.*kObservationSources[kReals[R]].reals).data()...},
          .bytes = {(channels.*kObservationSources[kBytes[B]].bytes).data()...},
          .digits = digits};
}
[[gnu::always_inline]] inline ObservationColumns columns_of(const EpochRecord& channels,
                                                            const std::uint16_t* digits) {
  return columns_by_row(channels, digits, std::make_index_sequence<kRealSources>(),
                        std::make_index_sequence<kByteSources>());
}

// The epoch line's satellite list: "G" and the PRN of each line's channel, as ("G", I2, $) renders
// them, kSatellitesPerLine on the epoch line and the rest on a continuation line that starts with
// a line end and kContinuationIndent blanks.
inline constexpr std::size_t kSatellitesPerLine = 12;
inline constexpr std::size_t kContinuationIndent = 32;
// The most a satellite list writes: kColumnEntries entries, the start of a continuation line, and
// the slack of whole-register stores past the last entry.
inline constexpr std::size_t kSatelliteListRoom = 3 * kColumnEntries + 2 + kContinuationIndent + 16;

// One F14.3 column: `count` blocks of 16 bytes (count given apart), `stride` bytes apart from
// dst, block k the 14 columns that render_real_reference(dst, values[k], 14, 3) writes, then the
// two bytes of next[k], the first in the low byte, or a blank and the second when `blank_first`.
// `values` and `next` hold count rounded up to a multiple of 4 entries.
struct F14_3Column {
  char* dst;
  const double* values;
  const std::uint16_t* next;
  bool blank_first = false;
};

// The kernels of one vector unit.
struct ColumnKernels {
  // The unit the row was compiled for: the kUnit of the lane type column_kernel_row instantiates
  // the row over, which only that unit's file includes. Read by the tests alone, which hold each
  // row of kColumnKernelRows to its unit in every unit of the build.
  VectorUnit unit;
  // The epoch record after the head of its epoch line: the satellite list, the line end, and the
  // observation lines with the digits of `flags`, in reservations of whole lines. The lines are
  // the first `count` channels of `channels` (the valid channels of an epoch, in receiver order);
  // `line` is the reservation the head was written into, with room for kSatelliteListRoom and a
  // line end after `at`, where the head ends. False when a PRN outside 1 to 32 stopped the list:
  // nothing of the epoch line is then handed to the stream.
  bool (*epoch_lines)(OutStream& obs, char* line, char* at, const EpochRecord& channels,
                      std::size_t count, ObservationLayout layout, const SlipFlagsRecord& flags);
  // Lines first to first + count - 1 of `columns` at dst, each ended by CR LF; returns the bytes
  // written, count * observation_line_size(layout). `first` is a multiple of 4, and first + count
  // is at most kColumnEntries.
  std::size_t (*observation_lines)(char* dst, const ObservationColumns& columns,
                                   ObservationLayout layout, std::size_t first, std::size_t count);
  // The satellite list of prn[0] to prn[count - 1] at dst, stopping before the first PRN outside
  // 1 to 32: `listed` gets the number of entries written. Returns the bytes of the list; writes at
  // most kSatelliteListRoom bytes at dst. prn holds kColumnEntries entries.
  std::size_t (*satellite_list)(char* dst, const std::int32_t* prn, std::size_t count,
                                std::size_t& listed);
  // The two characters after each field of line k: the loss-of-lock digit of prn[k] by `flags`
  // (LLISET) and the I1 of snr_digit[k], the first in the low byte. Writes all kColumnEntries
  // words of `digits` (0 past the last line); prn and snr_digit hold that many entries, those of
  // the lines 0 to 32.
  void (*line_digits)(std::uint16_t* digits, const std::int32_t* prn, const std::int32_t* snr_digit,
                      std::size_t count, const SlipFlagsRecord& flags);
  // The columns, `count` blocks each: the step observation_lines takes for each real field.
  void (*f14_3_columns)(std::span<const F14_3Column> columns, std::size_t stride,
                        std::size_t count);
};

// The row of each unit, which observation_columns_<unit>.cpp defines; by unit, null for a unit the
// build lacks.
#define QUORVEL_VECTOR_UNIT(id, name, built, flags) \
  template <>                                       \
  const ColumnKernels KernelRow<ColumnKernels, VectorUnit::id>::row;
#include "../simd/vector_units.def"
inline constexpr const auto& kColumnKernelRows = kKernelRows<ColumnKernels>;

// The row of the run's unit.
inline const ColumnKernels& column_kernels() {
  return kernel_row<ColumnKernels>(current_vector_unit());
}

}  // namespace quorvel
