// The observation lines and the epoch record after the head of its epoch line, written once over
// a lane type L and the plan of each layout (observation_plan.hpp): a group of L::kValues lines
// at a time, each real field of the plan by the F14.3 kernel, then each byte field for all the
// lines, the line end with the field that ends the line. column_kernel_row makes a unit's row of
// ColumnKernels from them. tests/observation_columns_test.cpp holds every unit's lines equal to
// the general PUTREC's records of the same layouts.
//
// Included inside an instruction set's target region, after observation_parts.hpp: templates
// only (see f14_3_kernel.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "f14_3_kernel.hpp"
#include "observation_columns.hpp"
#include "observation_parts.hpp"
#include "observation_plan.hpp"

namespace quorvel::columns {

// Field F of the layout for the group of lines from `line` on, when it is real.
template <class L, ObservationLayout Layout, bool kWhole, std::size_t F>
[[gnu::always_inline]] inline void real_field(const f14_3::Constants<L>& c, char* at,
                                              const ObservationColumns& columns, std::size_t line,
                                              std::size_t lanes) {
  constexpr ObservationField field = kObservationPlan<Layout>.fields[F];
  if constexpr (is_real(field.source)) {
    f14_3::write_group<L, kWhole, field.ends_line, field.blank_first>(
        c, at + field.offset, kObservationPlan<Layout>.line_size,
        source_column<field.source>(columns) + line, columns.digits + line, lanes);
  }
}

// Field F for all the lines, when it holds bytes.
template <ObservationLayout Layout, std::size_t F>
[[gnu::always_inline]] inline void byte_field(char* dst, const ObservationColumns& columns,
                                              std::size_t first, std::size_t count) {
  constexpr ObservationField field = kObservationPlan<Layout>.fields[F];
  if constexpr (!is_real(field.source)) {
    byte_column<field.blank_first, field.ends_line>(
        dst + field.offset, kObservationPlan<Layout>.line_size,
        source_column<field.source>(columns) + first, columns.digits + first, count);
  }
}

template <class L, ObservationLayout Layout, std::size_t... F>
[[gnu::always_inline]] inline std::size_t lines(const f14_3::Constants<L>& c, char* dst,
                                                const ObservationColumns& columns,
                                                std::size_t first, std::size_t count,
                                                std::index_sequence<F...>) {
  constexpr std::size_t stride = kObservationPlan<Layout>.line_size;
  std::size_t k = 0;
  for (; k + L::kValues <= count; k += L::kValues) {
    (real_field<L, Layout, true, F>(c, dst + k * stride, columns, first + k, L::kValues), ...);
  }
  if (k < count) {
    (real_field<L, Layout, false, F>(c, dst + k * stride, columns, first + k, count - k), ...);
  }
  (byte_field<Layout, F>(dst, columns, first, count), ...);
  return count * stride;
}

// Lines first to first + count - 1 of one layout.
template <class L, ObservationLayout Layout>
[[gnu::always_inline]] inline std::size_t lines(const f14_3::Constants<L>& c, char* dst,
                                                const ObservationColumns& columns,
                                                std::size_t first, std::size_t count) {
  return lines<L, Layout>(c, dst, columns, first, count,
                          std::make_index_sequence<kObservationPlan<Layout>.count>{});
}

// The epoch record after the head of its epoch line, for one layout, with the constants read
// once: the satellite list and the digits by the unit's own forms.
template <class L, auto kSatelliteList, auto kLineDigits, ObservationLayout Layout>
[[gnu::always_inline]] inline bool epoch_lines(OutStream& obs, char* line, char* at,
                                               const EpochRecord& channels, std::size_t count,
                                               const SlipFlagsRecord& flags) {
  const f14_3::Constants<L>& c = L::read(f14_3::kConstants<L>);
  std::size_t listed = 0;
  at += kSatelliteList(at, channels.prn.data(), count, listed);
  if (!end_epoch_line(obs, line, at, listed == count)) return false;
  alignas(32) std::uint16_t digits[kColumnEntries];
  kLineDigits(digits, channels.prn.data(), channels.snr_digit.data(), count, flags);
  const ObservationColumns columns = columns_of(channels, digits);
  constexpr std::size_t size = observation_line_size(Layout);
  constexpr std::size_t group = lines_per_reservation(Layout);
  if constexpr (group == kColumnEntries) {
    // Every epoch's lines in one reservation.
    obs.advance(lines<L, Layout>(c, obs.reserve(count * size), columns, 0, count));
  } else {
    for (std::size_t first = 0; first < count; first += group) {
      const std::size_t n = count - first < group ? count - first : group;
      obs.advance(lines<L, Layout>(c, obs.reserve(n * size), columns, first, n));
    }
  }
  return true;
}

template <class L, auto kSatelliteList, auto kLineDigits>
bool epoch_lines_of(OutStream& obs, char* line, char* at, const EpochRecord& channels,
                    std::size_t count, ObservationLayout layout, const SlipFlagsRecord& flags) {
  switch (layout) {
    case ObservationLayout::full_dump:
      return epoch_lines<L, kSatelliteList, kLineDigits, ObservationLayout::full_dump>(
          obs, line, at, channels, count, flags);
    case ObservationLayout::quality_dump:
      return epoch_lines<L, kSatelliteList, kLineDigits, ObservationLayout::quality_dump>(
          obs, line, at, channels, count, flags);
    case ObservationLayout::standard: break;
  }
  return epoch_lines<L, kSatelliteList, kLineDigits, ObservationLayout::standard>(
      obs, line, at, channels, count, flags);
}

template <class L>
std::size_t observation_lines_of(char* dst, const ObservationColumns& columns,
                                 ObservationLayout layout, std::size_t first, std::size_t count) {
  const f14_3::Constants<L>& c = L::read(f14_3::kConstants<L>);
  switch (layout) {
    case ObservationLayout::full_dump:
      return lines<L, ObservationLayout::full_dump>(c, dst, columns, first, count);
    case ObservationLayout::quality_dump:
      return lines<L, ObservationLayout::quality_dump>(c, dst, columns, first, count);
    case ObservationLayout::standard: break;
  }
  return lines<L, ObservationLayout::standard>(c, dst, columns, first, count);
}

template <class L>
void f14_3_columns_of(std::span<const F14_3Column> columns, std::size_t stride, std::size_t count) {
  const f14_3::Constants<L>& c = L::read(f14_3::kConstants<L>);
  for (const F14_3Column& column : columns) {
    if (column.blank_first) {
      f14_3::write_column<L, true>(c, column.dst, stride, column.values, column.next, count);
    } else {
      f14_3::write_column<L, false>(c, column.dst, stride, column.values, column.next, count);
    }
  }
}

// The row of ColumnKernels of lane type L, with the unit's satellite list and digits.
template <class L, auto kSatelliteList, auto kLineDigits>
constexpr ColumnKernels column_kernel_row() {
  return {L::kUnit,
          &epoch_lines_of<L, kSatelliteList, kLineDigits>,
          &observation_lines_of<L>,
          kSatelliteList,
          kLineDigits,
          &f14_3_columns_of<L>};
}

}  // namespace quorvel::columns
