// The epoch record by columns: the satellite list of the epoch line, the digits after each field
// and the observation lines, each column for all of the epoch's lines at once, in the widest
// vector unit the processor has. AVX2 takes four F14.3 values to a register, SSE2 two and the
// portable form one; the satellite list and the digits take AVX2's gathers and byte shuffles, and
// without them (SSE2 has neither) the portable form.
//
// tests/observation_columns_test.cpp holds each form of the F14.3 column equal to
// render_real_reference over large random samples and every edge value, each form of the list and
// the digits equal to the portable one, and whole lines equal to the general PUTREC's records of
// the same layouts; any value a vector form cannot decide goes to the exact path, and from there to
// the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../io/out_stream.hpp"
#include "../io/vector_unit.hpp"
#include "records.hpp"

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

// Entries every column holds, however few lines there are: the vector forms read whole groups of
// four or eight and ignore the entries past the last line.
inline constexpr std::size_t kColumnEntries = kMaxChannels;

// An epoch's observation lines as columns: an entry per line, in line order.
struct ObservationColumns {
  const double* phase = nullptr;         // L1
  const double* pseudorange = nullptr;   // C1
  const double* doppler = nullptr;       // D1 of the full dump
  const std::int8_t* quality = nullptr;  // D1 of the quality dump, written as a real
  const std::int8_t* cno = nullptr;      // S1 of both dumps, written as a real
  // The two characters after each field (make_line_digits); after C1 in the standard layout, a
  // blank takes the place of the first.
  const std::uint16_t* digits = nullptr;
};

// Writes lines first to first + count - 1 of `columns` at dst, each ended by CR LF, in the current
// vector unit; returns the bytes written, count * observation_line_size(layout). `first` is a
// multiple of 4, and first + count is at most kColumnEntries.
std::size_t write_observation_lines(char* dst, const ObservationColumns& columns,
                                    ObservationLayout layout, std::size_t first, std::size_t count);

// The epoch line's satellite list: "G" and the PRN of each line's channel, as ("G", I2, $) renders
// them, kSatellitesPerLine on the epoch line and the rest on a continuation line that starts with
// a line end and kContinuationIndent blanks.
inline constexpr std::size_t kSatellitesPerLine = 12;
inline constexpr std::size_t kContinuationIndent = 32;
// The most write_satellite_list writes: kColumnEntries entries, the start of a continuation line,
// and the slack of its whole-register stores past the last entry.
inline constexpr std::size_t kSatelliteListRoom = 3 * kColumnEntries + 2 + kContinuationIndent + 16;

// The epoch record after the head of its epoch line, in the current vector unit: the satellite
// list, the line end, and the observation lines with the digits of `flags`, in reservations of
// whole lines. The lines are the first `count` channels of `channels` (the valid channels of an
// epoch, in receiver order); `line` is the reservation the head was written into, with room for
// kSatelliteListRoom and a line end after `at`, where the head ends. False when a PRN outside 1
// to 32 stopped the list: nothing of the epoch line is then handed to the stream.
bool write_epoch_lines(OutStream& obs, char* line, char* at, const EpochRecord& channels,
                       std::size_t count, ObservationLayout layout, const SlipFlagsRecord& flags);

// The pieces of write_epoch_lines in the form of `unit`, which must be available, for the tests.
// The satellite list of prn[0] to prn[count - 1] at dst, stopping before the first PRN outside 1
// to 32: `listed` gets the number of entries written. Returns the bytes of the list; writes at
// most kSatelliteListRoom bytes at dst.
std::size_t write_satellite_list(VectorUnit unit, char* dst, const std::int32_t* prn,
                                 std::size_t count, std::size_t& listed);
// The two characters after each field of line k: the loss-of-lock digit of prn[k] by `flags`
// (LLISET) and the I1 of snr_digit[k], the first in the low byte. Writes all kColumnEntries words
// of `digits`; prn and snr_digit hold that many entries.
void make_line_digits(VectorUnit unit, std::uint16_t* digits, const std::int32_t* prn,
                      const std::int32_t* snr_digit, std::size_t count,
                      const SlipFlagsRecord& flags);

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

// The columns, `count` blocks each, in the form of `unit`, which must be available: the step
// write_observation_lines takes for L1, C1 and D1.
void render_f14_3_columns(VectorUnit unit, std::span<const F14_3Column> columns, std::size_t stride,
                          std::size_t count);

}  // namespace quorvel
