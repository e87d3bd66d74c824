#include "screening.hpp"

#include <cmath>
#include <span>

#include "records.hpp"

namespace quorvel {

namespace {
constexpr std::int32_t kQualityThreshold = 7;  // below this the phase is not trusted
constexpr double kPhaseThreshold = 0.0005;     // cycles; a phase this small was never measured
}  // namespace

void INISLIP() { DropCounters = {}; }

void GETNSLIP(std::int32_t& mqi4, std::int32_t& mqi5, std::int32_t& mqi6) {
  mqi4 = DropCounters.mqi4;
  mqi5 = DropCounters.mqi5;
  mqi6 = DropCounters.mqi6;
}

void INCR4() { raise_count(DropCounters.mqi4); }
void INCR5() { raise_count(DropCounters.mqi5); }
void INCR6() { raise_count(DropCounters.mqi6); }

bool decimation_selects(double tow_s) {
  std::int32_t interval = RunOptions.decimation_s;
  if (interval <= 0) return true;
  // Time of week in tenths of a second, halves away from zero.
  auto tenths = static_cast<std::int32_t>(std::round(tow_s * 10.0));
  return tenths % (10 * interval) == 0;
}

void screen_bad_phase() {
  EpochRecord& epoch = EpochTable;
  for (ChannelRecord& ch :
       std::span(epoch.channels).first(static_cast<std::size_t>(epoch.channel_count))) {
    // A phase that is not a number fails the comparison and stays.
    bool dropped = ch.quality < kQualityThreshold || std::fabs(ch.phase) <= kPhaseThreshold;
    if (!dropped) continue;
    if (ch.valid) {
      ch.valid = false;
      --epoch.valid_count;
    }
    // Already-invalid channels are counted too.
    if (ch.quality == 6) {
      INCR6();
    } else if (ch.quality == 5) {
      INCR5();
    } else {
      INCR4();
    }
  }
}

}  // namespace quorvel
