#include "epoch_writer.hpp"

#include <span>
#include <string_view>

#include "../io/run_stop.hpp"
#include "loss_of_lock.hpp"
#include "obs_header.hpp"
#include "record_writer.hpp"
#include "records.hpp"

namespace quorvel {

namespace {
// RINEX 2 puts at most 12 satellites on an epoch line; the rest go on continuation lines that
// start at column 33.
constexpr int kSatellitesPerLine = 12;
constexpr std::string_view kContinuationIndent = "                                ";
static_assert(kContinuationIndent.size() == 32);

// The most an epoch puts into the stream before its mark: the header's two closing lines (TIME
// OF FIRST OBS, END OF HEADER), an epoch line of 16 satellites with its continuation line and 16
// observation lines of four types. The stream must hold all of it at once, and the room for a
// line end that a record reserves even when it leaves its line open.
constexpr std::size_t kLineEnd = 2;
constexpr std::size_t kLargestEpoch =
    (60 + 17 + kLineEnd) + (60 + 13 + kLineEnd) +
    (record_detail::kRecordPlan<layouts::kEpochHead, 8>.length +
     3 * std::size_t{kSatellitesPerLine} + kLineEnd) +
    (kContinuationIndent.size() + std::size_t{3} * (kMaxChannels - kSatellitesPerLine) + kLineEnd) +
    kMaxChannels * (record_detail::kRecordPlan<layouts::kObsFull, 12>.length + kLineEnd);
static_assert(kLargestEpoch + kLineEnd <= OutStream::kMinCapacity);
}  // namespace

void write_epoch(OutStream& obs, bool& header_pending) {
  const EpochRecord& epoch = EpochTable;
  if (header_pending) {
    RINHD2(obs, epoch.year, epoch.month, epoch.day, epoch.hour, epoch.minute, epoch.seconds,
           header_pending);
  }
  std::int32_t year2 = epoch.year - 100 * (epoch.year / 100);
  PUTREC<layouts::kEpochHead>(obs, year2, epoch.month, epoch.day, epoch.hour, epoch.minute,
                              epoch.seconds, 0, epoch.valid_count);

  const auto channels =
      std::span(epoch.channels).first(static_cast<std::size_t>(epoch.channel_count));
  int on_line = 0;
  for (const ChannelRecord& ch : channels) {
    if (!ch.valid) continue;
    // The decoder rejects every satellite outside 1..32; one here is a broken invariant.
    if (ch.prn < 1 || ch.prn > kMaxPrn) stop_with_code(kStopCodeBadPrn);
    if (on_line == kSatellitesPerLine) {
      PUTREC<layouts::kEmptyRecord>(obs);
      PUTREC(obs, layouts::kOpenText, {kContinuationIndent});
      on_line = 0;
    }
    PUTREC<layouts::kSatellite>(obs, ch.prn);
    ++on_line;
  }
  PUTREC<layouts::kEmptyRecord>(obs);

  for (const ChannelRecord& ch : channels) {
    if (!ch.valid) continue;
    const auto prn = static_cast<std::size_t>(ch.prn);
    std::int32_t lli = LLISET(SlipFlags.loss_of_lock[prn], SlipFlags.half_cycle[prn]);
    std::int32_t snr = ch.snr_digit;
    if (RunOptions.quality_dump) {
      PUTREC<layouts::kObsFull>(obs, ch.phase, lli, snr, ch.pseudorange, lli, snr,
                                static_cast<double>(ch.quality), lli, snr, ch.cno, lli, snr);
    } else if (RunOptions.full_dump) {
      PUTREC<layouts::kObsFull>(obs, ch.phase, lli, snr, ch.pseudorange, lli, snr, ch.doppler, lli,
                                snr, ch.cno, lli, snr);
    } else {
      PUTREC<layouts::kObsDefault>(obs, ch.phase, lli, snr, ch.pseudorange, snr);
    }
  }
  obs.mark_record_end();
}

}  // namespace quorvel
