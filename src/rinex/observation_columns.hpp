// The observation lines of an epoch, written a column at a time: each F14.3 column for all of the
// epoch's lines at once, with the widest vector unit the processor has (AVX2, four values to a
// register; else SSE2, two; else the portable form, one), then the byte columns, then the line
// ends. tests/observation_columns_test.cpp holds each form of the column equal to
// render_real_reference over large random samples and every edge value, and the lines equal to
// the general PUTREC's records of the same layouts; any value a vector form cannot decide goes to
// the exact path, and from there to the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../io/vector_unit.hpp"

namespace quorvel {

// The layouts of the observation lines (field_layout.hpp): the observation writer checks at
// compile time that its columns are theirs.
enum class ObservationLayout : std::uint8_t {
  standard,      // kObsDefault, (F14.3, 2I1, F14.3, 1X, I1): L1, C1
  full_dump,     // kObsFull, (F14.3, 2I1) four times: L1, C1, D1, S1
  quality_dump,  // kObsFull with the quality indicator in the D1 column
};

// The bytes of one line of the layout, its line end included.
constexpr std::size_t observation_line_size(ObservationLayout layout) {
  return layout == ObservationLayout::standard ? 34 : 66;
}

// An epoch's observation lines as columns: an entry per line, in line order. Each column holds
// kEntries entries, however few lines there are: the vector forms read whole groups of four and
// ignore the entries past the last line.
struct ObservationColumns {
  static constexpr std::size_t kEntries = 16;
  const double* phase = nullptr;         // L1
  const double* pseudorange = nullptr;   // C1
  const double* doppler = nullptr;       // D1 of the full dump
  const std::int8_t* quality = nullptr;  // D1 of the quality dump, written as a real
  const std::int8_t* cno = nullptr;      // S1 of both dumps, written as a real
  // The two characters after each field, the first in the low byte: the loss-of-lock digit and
  // the signal-strength digit.
  const std::uint16_t* digits = nullptr;
  // After C1 in the standard layout: a blank and the signal-strength digit.
  const std::uint16_t* blank_and_snr = nullptr;
};

// Writes lines first to first + count - 1 of `columns` at dst, each ended by CR LF, in the current
// vector unit; returns the bytes written, count * observation_line_size(layout). `first` is a
// multiple of 4, and first + count is at most ObservationColumns::kEntries.
std::size_t write_observation_lines(char* dst, const ObservationColumns& columns,
                                    ObservationLayout layout, std::size_t first, std::size_t count);

// One F14.3 column: `count` blocks of 16 bytes (count given apart), `stride` bytes apart from
// dst, block k the 14 columns that render_real_reference(dst, values[k], 14, 3) writes, then the
// two bytes of next[k], the first in the low byte. `values` and `next` hold count rounded up to a
// multiple of 4 entries.
struct F14_3Column {
  char* dst;
  const double* values;
  const std::uint16_t* next;
};

// The columns, `count` blocks each, in the form of `unit`, which must be available: the step
// write_observation_lines takes for L1, C1 and D1.
void render_f14_3_columns(VectorUnit unit, std::span<const F14_3Column> columns, std::size_t stride,
                          std::size_t count);

}  // namespace quorvel
