#include "conversion.hpp"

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
  for (auto& row : MessageTally) row.fill(0);
  EpochTable = EpochRecord{};
  SlipFlags = SlipFlagsRecord{};
  DropCounters = DropCountersRecord{};
  HeaderPending = false;
}

int run_conversion(const RunStreams& io, std::span<const std::string_view> arguments,
                   std::string_view version) {
  reset_run_records();
  // However the run ends, the observation file holds whole header lines and whole epochs.
  io.obs.keep_whole_records();
  try {
    DOARGS(io.out, arguments);
    // The echo reaches the user before a long conversion starts.
    io.out.flush();
    INISLIP();
    RINHDR(io.obs, version, HeaderPending);
    for (auto& row : MessageTally) row.fill(0);
    SLIPSET();
    scan_frames(io.input, io.obs, HeaderPending);
    // Epoch output is complete before the report appears.
    io.obs.flush();
    write_report(io.out);
    io.out.flush();
    return 0;
  } catch (const RunStop& stop) {
    // Up to the last whole epoch: an epoch the stop cut short never reaches the file.
    io.obs.flush_quietly();
    io.out.flush_quietly();
    io.err.put(stop.line);
    io.err.end_line();
    io.err.flush_quietly();
    return stop.status;
  }
}

}  // namespace quorvel
