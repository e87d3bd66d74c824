// One whole conversion over already-open streams, callable in-process: switches, header, frame
// scan and report. The program's main only opens the files around it.
#pragma once

#include <span>
#include <string_view>

#include "../io/input_reader.hpp"
#include "../io/out_stream.hpp"

namespace quorvel {

// Six digits, from the build (CMakeLists.txt), where the package's version is made from it.
inline constexpr std::string_view kProgramVersion = QUORVEL_PROGRAM_VERSION;
static_assert(kProgramVersion.size() == 6);

struct RunStreams {
  InputReader& input;  // the log (unit 1)
  OutStream& obs;      // the observation file (unit 2)
  OutStream& out;      // standard output: switch echo and report
  OutStream& err;      // standard error: the diagnostic line of a stopped run
};

// Returns the exit status: 0 after the report, else the error number or stop code. Every byte
// written before a stop is handed on to its stream, except that the observation file gets
// whole epochs only.
int run_conversion(const RunStreams& io, std::span<const std::string_view> arguments,
                   std::string_view version = kProgramVersion);

// The frame loop: every frame counted, raw measurements decoded, until the input ends.
void scan_frames(InputReader& input, OutStream& obs, bool& header_pending);

// Message counts in (class, ID) order, then the three drop lines.
void write_report(OutStream& out);

}  // namespace quorvel
