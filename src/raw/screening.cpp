#include "screening.hpp"

#include <cmath>
#include <cstddef>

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
  for (std::size_t k = 0; k < static_cast<std::size_t>(epoch.channel_count); ++k) {
    // The quality indicator is a signed byte: its sign extension is the point.
    const std::int32_t quality = epoch.quality[k];  // NOLINT(bugprone-signed-char-misuse)
    // A phase that is not a number fails the comparison and stays.
    bool dropped = quality < kQualityThreshold || std::fabs(epoch.phase[k]) <= kPhaseThreshold;
    if (!dropped) continue;
    if (epoch.valid[k]) {
      epoch.valid[k] = false;
      --epoch.valid_count;
    }
    // Already-invalid channels are counted too.
    if (quality == 6) {
      INCR6();
    } else if (quality == 5) {
      INCR5();
    } else {
      INCR4();
    }
  }
}

}  // namespace quorvel
