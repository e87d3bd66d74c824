// The whole-run records, each for the entire conversion, and at the end the list of every other
// mutable global of the program, with its owner: there is no global state besides these.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quorvel {

struct RunOptionsRecord {
  bool quality_dump = false;    // -q: quality indicator in the D1 column
  bool full_dump = false;       // -f: L1 C1 D1 S1 (cleared by -q)
  bool drop_bad_phase = false;  // -d: bad-phase screen
  int32_t decimation_s = 0;     // -r: 5, else 0 (keep every epoch)
};

constexpr int kMaxChannels = 16;
constexpr int kMaxPrn = 32;

// One decoded epoch. Its channels are columns, an entry per channel in the order the receiver
// listed them: the epoch writer renders a column for all of an epoch's channels at once. Entries
// past channel_count keep the values of earlier epochs (or zero): the vector forms read them in
// whole groups and ignore what they find there.
struct EpochRecord {
  template <typename T>
  using Column = std::array<T, kMaxChannels>;
  // The vector decoders store these four (the reals) or two (the integers) entries at a time, as
  // whole registers from an entry that is a multiple of four: aligned to such registers.
  alignas(32) Column<double> phase{};        // carrier phase, cycles (L1)
  alignas(32) Column<double> pseudorange{};  // metres (C1)
  alignas(32) Column<double> doppler{};      // Hz (D1), widened from the 32-bit value
  double tow_s = 0;                          // time of week, seconds
  double seconds = 0;                        // of the calendar time below
  alignas(16) Column<int32_t> prn{};         // 1..32, or 0 for a rejected satellite
  alignas(16) Column<int32_t> snr_digit{};   // signal-strength digit 1..9
  int32_t channel_count = 0;
  int32_t valid_count = 0;  // always the number of valid channels among the first channel_count
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // The C/No and quality bytes read as signed, written F14.3 as reals (S1, and D1 of the quality
  // dump). A byte holds every value either can take.
  Column<int8_t> cno{};      // dB-Hz
  Column<int8_t> quality{};  // measurement quality indicator
  Column<bool> valid{};
  bool selected = false;
};

// What the vector code relies on in the record: the columns hold whole groups of eight entries,
// the stored columns lie at multiples of their registers, and a valid flag is one byte, 0 or 1.
static_assert(kMaxChannels % 8 == 0);
static_assert(offsetof(EpochRecord, phase) % 32 == 0 &&
              offsetof(EpochRecord, pseudorange) % 32 == 0 &&
              offsetof(EpochRecord, doppler) % 32 == 0);
static_assert(offsetof(EpochRecord, prn) % 16 == 0 && offsetof(EpochRecord, snr_digit) % 16 == 0);
static_assert(sizeof(bool) == 1 && sizeof(EpochRecord::Column<bool>) == kMaxChannels);

struct SlipFlagsRecord {
  std::array<bool, kMaxPrn + 1> loss_of_lock{};  // sticky until the next selected epoch ends
  std::array<bool, kMaxPrn + 1> half_cycle{};    // latest value seen
};

// The AVX2 digits gather four bytes of this record for each PRN p from 0 to 32: from
// loss_of_lock[p] on (the flag in the lowest byte) and up to half_cycle[p] (the flag in the
// highest), at these byte offsets plus p. Every read stays inside the record.
inline constexpr int kSlipGatherLossOfLock =
    static_cast<int>(offsetof(SlipFlagsRecord, loss_of_lock));
inline constexpr int kSlipGatherHalfCycle =
    static_cast<int>(offsetof(SlipFlagsRecord, half_cycle)) - 3;
static_assert(kSlipGatherHalfCycle >= 0 &&
              kSlipGatherLossOfLock + kMaxPrn + 4 <= static_cast<int>(sizeof(SlipFlagsRecord)) &&
              kSlipGatherHalfCycle + kMaxPrn + 4 <= static_cast<int>(sizeof(SlipFlagsRecord)));

struct DropCountersRecord {
  int32_t mqi4 = 0;  // any quality but 5 and 6
  int32_t mqi5 = 0;
  int32_t mqi6 = 0;
};

using MessageTallyTable = std::array<std::array<int32_t, 256>, 256>;

// Written by DOARG at start-up, after INIARGS has reset it; read afterwards by RINHDR
// (observation types, interval), DORAW (-d), the decimation test (-r) and the epoch writer
// (layout).
inline RunOptionsRecord RunOptions;
// Raised by the frame scanner for every message; read once by the report; cleared once per run
// by run_conversion before the scan.
inline MessageTallyTable MessageTally;
// Overwritten by DORAW for every decoded message (with SOWCIV's calendar time and the decimation
// test's selected flag), screened by the bad-phase screen, read by the epoch writer.
inline EpochRecord EpochTable;
// Set by DORAW per decoded channel, read by the epoch writer, cleared by SLIPSET at start-up and
// after every selected epoch.
inline SlipFlagsRecord SlipFlags;
// Raised by the bad-phase screen (INCR4/5/6), read by GETNSLIP for the report, cleared by
// INISLIP at start-up.
inline DropCountersRecord DropCounters;

// The first ending signal of the run (SIGINT, SIGTERM or SIGHUP), or 0. Written by the signal
// handler alone (src/io/platform_posix.cpp; on Windows the console's handler, which gives its
// events those numbers, in src/io/platform_windows.cpp); read by the input reader at each refill
// and wait, by the opening of the files, and by main once the run is over; cleared by
// forget_stop_signal, for tests only: a process takes one run.
inline std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler writes it");

// Raise a counter without ever wrapping: a count past the field width prints as asterisks.
inline void raise_count(int32_t& count) {
  if (count < INT32_MAX) ++count;
}

// The other mutable globals, each private to the file that owns it:
// - current_unit (src/simd/vector_unit.cpp): the vector unit, chosen before main from the
//   processor's answer; read by the kernel tables at every call; changed only by the test seam
//   set_vector_unit_for_tests.
// - last_day (src/raw/gps_time.cpp): SOWCIV's date of the last day it converted, written and read
//   by SOWCIV alone. Keyed by the day number, so it never needs a reset.
// - minute_text (src/rinex/epoch_writer.cpp): the text of the epoch line's minute fields as last
//   rendered, written and read by the epoch writer alone. Keyed by the five values it was
//   rendered from, so it never needs a reset.
// - saved_terminal, reserved_fd, reserved_kept (src/io/platform_posix.cpp): the log's terminal
//   settings to put back (remember_terminal, by the raw mode of the log) and the observation
//   file's reservation to give back (remember_reservation, by the output stream after each write,
//   every signal held); read by end_by_signal and the terminate handler, which may run in a
//   signal handler. On Windows reserved_fd and reserved_kept alike (src/io/platform_windows.cpp),
//   with events_held and event_pending: whether the stop events are held (hold_signals,
//   set_signal_mask) and the second event that came while they were, which the console's handler
//   writes and set_signal_mask acts on.
// - memory_exhausted, error_line_withheld (src/run/program.cpp): set by the new-handler and when
//   standard error is one of the run's files; read by the terminate handler, which names the cause
//   and keeps its line out of such a file.

// Back to the state of a fresh process, for the tests of single routines: each record through
// its own reset routine (INIARGS, INISLIP, SLIPSET) and EpochTable emptied. A conversion needs
// none of it: run_conversion calls those routines itself in the order of start-up and clears the
// tally before every scan.
void reset_run_records();

}  // namespace quorvel
