// Checks what every conversion must leave behind, whatever the input, against a model of the
// conversion rules: shared by the libFuzzer target, the corpus replay test and the hostile-input
// tests of the built program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fuzzing {

// What a command line must do: the echo lines it produces and the options it leaves set.
struct Expectation {
  std::vector<std::string> echo;  // echo lines in order, each with its line end
  bool quality = false;           // -q in force: quality indicator in the D1 column
  bool full = false;              // -f in force (never together with quality)
  bool drop = false;              // -d
  bool decimate = false;          // -r
};

struct Invocation {
  std::vector<std::string> arguments;
  Expectation expect;
};

// The command line chosen by the first byte of a fuzz input. Bits 0-3 ask for -q, -f, -d and
// -r; bits 4-5 pick one of four spellings of each ("-quality", "-f " and the like); bit 6 gives
// them in reverse order; bit 7 adds arguments that are no switch (an empty one among them) and
// repeats the first switch at the end.
Invocation invocation_for(unsigned char selector);

// The command line made of these plain switches ("-q", "-f", "-d", "-r"), in this order.
Invocation plain_invocation(std::initializer_list<std::string_view> switches);

struct CountLine {
  int cls = 0;
  int id = 0;
  std::int64_t count = 0;
};

struct ParsedReport {
  std::vector<CountLine> counts;        // in the order written
  std::array<std::int64_t, 3> drops{};  // MQI=4, MQI=5, MQI=6
  std::int64_t count_of(int cls, int id) const;
  std::int64_t total() const;
};

struct ParsedEpoch {
  std::string time;                       // columns 1-26 of the epoch line: date and time
  std::vector<int> prns;                  // every "G" entry, continuation lines included
  std::vector<std::string> observations;  // the observation lines, without line ends
};

struct ParsedObservationFile {
  std::vector<ParsedEpoch> epochs;
};

struct ParsedRun {
  ParsedReport report;
  ParsedObservationFile obs;
};

// "" when the outputs are right for the log, else the first thing wrong with them. Parsing is
// strict: every line must be one of the lines the program writes, field by field. Then what ties
// the outputs to the log: the counts add up to at most the sync pairs of the log, and report and
// observation records match a model of the conversion rules run over the same bytes (every count,
// every drop, every satellite list and observation line, and every epoch time: the exact
// calendar time of its week and time of week, for a time of week from 0 and a date from
// 1900-03-01 to 2100-02-28, the range the time conversion is exact in).
// With `stopped`, the log is what a run read before an ending signal stopped it: a
// raw-measurement message whose two checksum bytes are not both there is the epoch under way, and
// is dropped uncounted rather than tested against what there is of them.
std::string check_outputs(std::span<const unsigned char> log, const Expectation& expect,
                          std::string_view out, std::string_view obs, ParsedRun* parsed = nullptr,
                          bool stopped = false);

// The epochs the model writes for this log.
std::size_t model_epoch_count(std::span<const unsigned char> log, const Expectation& expect,
                              bool stopped);

std::size_t count_sync_pairs(std::span<const unsigned char> log);

// Walks the frames of `log` as the scanner would and writes the right checksum after every
// raw-measurement message of at most 16 channels, so that a mutated message reaches the
// decoder and the writers instead of being set aside as damaged.
void repair_raw_checksums(std::span<unsigned char> log);

// The layout of a fuzz input:
//
//   [switch byte] [log ...] [streaming plan: kPlanSize bytes] [kPlanMarker]
//
// The first byte chooses the command line (invocation_for). An input that ends in kPlanMarker
// carries a streaming plan in the kPlanSize bytes before it, and its log stops in front of them;
// any other input is all log after the first byte, so that the older seeds keep their meaning.
// The plan asks for one more run, with the log fed through a pipe in pieces and the program's
// system calls failing on cue (stream_harness.hpp reads it; this file only sets it aside).
inline constexpr std::string_view kPlanMarker = "\xF0pipe";
inline constexpr std::size_t kPlanSize = 12;
using StreamingPlan = std::array<unsigned char, kPlanSize>;

struct FuzzInput {
  unsigned char selector = 0;
  std::span<const unsigned char> log;
  std::optional<StreamingPlan> plan;
};
FuzzInput split_fuzz_input(std::span<const unsigned char> data);

// One fuzz input, as split_fuzz_input reads it: the switch byte, then the log. Runs the
// conversion twice (from memory in the processor's widest vector unit, and from a memory file in
// small reads with small output buffers in a narrower unit) and returns "" when both runs end
// normally, agree, and pass check_outputs.
std::string check_fuzz_case(std::span<const unsigned char> data);

}  // namespace quorvel::fuzzing
