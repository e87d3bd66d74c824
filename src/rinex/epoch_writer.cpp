#include "epoch_writer.hpp"

#include <array>
#include <cstring>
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
    (kHeaderDataWidth + kFirstObsLabel.size() + kLineEnd) +
    (kHeaderDataWidth + kEndOfHeaderLabel.size() + kLineEnd) +
    (record_detail::kRecordPlan<layouts::kEpochHead, 8>.length +
     3 * std::size_t{kSatellitesPerLine} + kLineEnd) +
    (kContinuationIndent.size() + std::size_t{3} * (kMaxChannels - kSatellitesPerLine) + kLineEnd) +
    kMaxChannels * (record_detail::kRecordPlan<layouts::kObsFull, 12>.length + kLineEnd);
static_assert(kLargestEpoch + kLineEnd <= OutStream::kMinCapacity);

// "G" and the PRN as the satellite layout ("G", I2, $) renders them, for every PRN 1..32: an
// entry of the satellite list is then one copy. Worked out at compile time, so that nothing runs
// before main; the golden files hold every PRN from 1 to 32. The fourth byte is room for a 4-byte
// copy, overwritten by whatever follows.
constexpr std::size_t kSatelliteEntrySize =
    static_cast<std::size_t>(record_detail::kRecordPlan<layouts::kSatellite, 1>.length);
static_assert(kSatelliteEntrySize == 3);
using SatelliteEntry = std::array<char, 4>;
constexpr std::array<SatelliteEntry, kMaxPrn + 1> kSatelliteEntries = [] {
  std::array<SatelliteEntry, kMaxPrn + 1> entries{};
  for (std::size_t prn = 1; prn <= kMaxPrn; ++prn) {
    entries[prn] = {'G', prn < 10 ? ' ' : static_cast<char>('0' + prn / 10),
                    static_cast<char>('0' + prn % 10), ' '};
  }
  return entries;
}();

// One observation line per valid channel, in receiver order, through `line(channel, lli, snr)`.
template <typename Line>
inline void write_observations(const EpochRecord& epoch, Line line) {
  // Counted before the loop: the lines are written through char pointers, after which the
  // compiler would read the epoch's fields again.
  const int count = epoch.channel_count;
  for (int k = 0; k < count; ++k) {
    const ChannelRecord& ch = epoch.channels[static_cast<std::size_t>(k)];
    if (!ch.valid) continue;
    const auto prn = static_cast<std::size_t>(ch.prn);
    line(ch, LLISET(SlipFlags.loss_of_lock[prn], SlipFlags.half_cycle[prn]), ch.snr_digit);
  }
}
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

  const int count = epoch.channel_count;
  int on_line = 0;
  for (int k = 0; k < count; ++k) {
    const ChannelRecord& ch = epoch.channels[static_cast<std::size_t>(k)];
    if (!ch.valid) continue;
    // The decoder rejects every satellite outside 1..32; one here is a broken invariant.
    if (ch.prn < 1 || ch.prn > kMaxPrn) stop_with_code(kStopCodeBadPrn);
    if (on_line == kSatellitesPerLine) {
      PUTREC<layouts::kEmptyRecord>(obs);
      PUTREC(obs, layouts::kOpenText, {kContinuationIndent});
      on_line = 0;
    }
    std::memcpy(obs.reserve(sizeof(SatelliteEntry)),
                kSatelliteEntries[static_cast<std::size_t>(ch.prn)].data(), sizeof(SatelliteEntry));
    obs.advance(kSatelliteEntrySize);
    ++on_line;
  }
  PUTREC<layouts::kEmptyRecord>(obs);

  // The quality indicator and the C/No value are read from one signed byte each.
  if (RunOptions.quality_dump) {
    write_observations(epoch, [&obs](const ChannelRecord& ch, std::int32_t lli, std::int32_t snr) {
      PUTREC<layouts::kObsFull>(obs, ch.phase, lli, snr, ch.pseudorange, lli, snr,
                                ByteReal{static_cast<double>(ch.quality)}, lli, snr,
                                ByteReal{ch.cno}, lli, snr);
    });
  } else if (RunOptions.full_dump) {
    write_observations(epoch, [&obs](const ChannelRecord& ch, std::int32_t lli, std::int32_t snr) {
      PUTREC<layouts::kObsFull>(obs, ch.phase, lli, snr, ch.pseudorange, lli, snr, ch.doppler, lli,
                                snr, ByteReal{ch.cno}, lli, snr);
    });
  } else {
    write_observations(epoch, [&obs](const ChannelRecord& ch, std::int32_t lli, std::int32_t snr) {
      PUTREC<layouts::kObsDefault>(obs, ch.phase, lli, snr, ch.pseudorange, snr);
    });
  }
  obs.mark_record_end();
}

}  // namespace quorvel
