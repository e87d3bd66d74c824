#include "conversion.hpp"

#include <string_view>

#include "../io/run_stop.hpp"
#include "../raw/raw_decoder.hpp"
#include "../raw/screening.hpp"
#include "../rinex/obs_header.hpp"
#include "../rinex/record_writer.hpp"
#include "records.hpp"
#include "switches.hpp"

namespace quorvel {

void reset_run_records() {
  INIARGS();
  INISLIP();
  SLIPSET();
  EpochTable = EpochRecord{};
}

namespace {
// The diagnostic line of a stopped run goes out after whatever the run already wrote. Nothing
// here takes memory or throws: the run may have stopped because there was none left.
int report_stop(const RunStreams& io, std::string_view line, int status) {
  // Up to the last whole epoch: an epoch the stop cut short never reaches the file.
  io.obs.flush_quietly();
  io.obs.release_reservation();
  io.out.flush_quietly();
  io.err.write_line_now(line);
  return status;
}
}  // namespace

int run_conversion(const RunStreams& io, std::span<const std::string_view> arguments,
                   std::string_view version) {
  // Owned by the run: RINHDR sets it, RINHD2 clears it in front of the first epoch.
  bool header_pending = false;
  try {
    // However the run ends, the observation file holds whole header lines and whole epochs.
    io.obs.keep_whole_records();
    // A log that pauses has its epochs so far in the file while it waits.
    io.input.hand_on_before_waiting(io.obs);
    // Each record is reset by its own routine, in the order of start-up; EpochTable needs none,
    // since every decoded message overwrites it before anything reads it.
    INIARGS();
    DOARGS(io.out, arguments);
    // The echo reaches the user before a long conversion starts.
    io.out.flush();
    INISLIP();
    RINHDR(io.obs, version, header_pending);
    for (auto& row : MessageTally) row.fill(0);
    SLIPSET();
    scan_frames(io.input, io.obs, header_pending);
    // Epoch output is complete before the report appears, and the file holds no more space
    // than its records take.
    io.obs.flush();
    io.obs.release_reservation();
    write_report(io.out);
    io.out.flush();
    return 0;
  } catch (const RunStop& stop) {
    return report_stop(io, stop.line, stop.status);
  } catch (...) {
    // A broken internal check or exhausted memory: reported like any stop, never a crash.
    InternalErrorText text;
    return report_stop(io, internal_error_line(text, current_exception_text()), kStopInternal);
  }
}

}  // namespace quorvel
