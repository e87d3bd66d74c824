#include "epoch_writer.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "../io/run_stop.hpp"
#include "epoch_time.hpp"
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

// The shortest epoch, one satellite in the default layout, is no shorter than the buffer the
// stream keeps per remembered record end: the table of ends never fills before the buffer does.
constexpr std::size_t kShortestEpoch = record_detail::kRecordPlan<layouts::kEpochHead, 8>.length +
                                       kSatelliteEntrySize + kLineEnd +
                                       record_room<layouts::kObsDefault, 5>;
static_assert(kShortestEpoch >= OutStream::kBytesPerRecordEnd);

// The epoch line in one reservation: its head, up to 16 satellite entries with the slack of
// their 4-byte copies, a continuation line's line end and indent, and its own line end.
constexpr std::size_t kEpochLineRoom = record_room<layouts::kEpochHead, 8> +
                                       std::size_t{3} * kMaxChannels + 1 + kLineEnd +
                                       kContinuationIndent.size() + kLineEnd;
static_assert(kEpochLineRoom <= OutStream::kMaxReserve);

// One observation line per valid channel, in receiver order, through
// `line(at, channel, lli, snr)`, which writes the line at `at` and returns its length. As many
// lines as `room` (the most one line takes) allows share one reservation of the stream.
template <typename Line>
inline void write_observations(OutStream& obs, const EpochRecord& epoch, std::size_t room,
                               Line line) {
  const std::size_t lines_per_reservation = OutStream::kMaxReserve / room;
  // Counted before the loop: the lines are written through char pointers, after which the
  // compiler would read the epoch's fields again.
  const int count = epoch.channel_count;
  int k = 0;
  while (k < count) {
    char* const start = obs.reserve(lines_per_reservation * room);
    char* at = start;
    for (std::size_t written = 0; written < lines_per_reservation && k < count; ++k) {
      const ChannelRecord& ch = epoch.channels[static_cast<std::size_t>(k)];
      if (!ch.valid) continue;
      const auto prn = static_cast<std::size_t>(ch.prn);
      at += line(at, ch, LLISET(SlipFlags.loss_of_lock[prn], SlipFlags.half_cycle[prn]),
                 ch.snr_digit);
      ++written;
    }
    obs.advance(static_cast<std::size_t>(at - start));
  }
}
}  // namespace

void write_epoch(OutStream& obs, bool& header_pending) {
  const EpochRecord& epoch = EpochTable;
  const EpochTime t = printed_epoch_time(
      {epoch.year, epoch.month, epoch.day, epoch.hour, epoch.minute, epoch.seconds});
  if (header_pending) {
    RINHD2(obs, t.year, t.month, t.day, t.hour, t.minute, t.seconds, header_pending);
  }
  std::int32_t year2 = t.year - 100 * (t.year / 100);
  char* const line = obs.reserve(kEpochLineRoom);
  char* at = line + write_record<layouts::kEpochHead>(line, year2, t.month, t.day, t.hour, t.minute,
                                                      t.seconds, 0, epoch.valid_count);
  const int count = epoch.channel_count;
  int on_line = 0;
  for (int k = 0; k < count; ++k) {
    const ChannelRecord& ch = epoch.channels[static_cast<std::size_t>(k)];
    if (!ch.valid) continue;
    // The decoder rejects every satellite outside 1..32; one here is a broken invariant. The
    // epoch it interrupts never reaches the file, which takes whole epochs only.
    if (ch.prn < 1 || ch.prn > kMaxPrn) stop_with_code(kStopCodeBadPrn);
    if (on_line == kSatellitesPerLine) {
      std::memcpy(at, record_detail::kLineEndBytes, kLineEnd);
      at += kLineEnd;
      std::memcpy(at, kContinuationIndent.data(), kContinuationIndent.size());
      at += kContinuationIndent.size();
      on_line = 0;
    }
    std::memcpy(at, kSatelliteEntries[static_cast<std::size_t>(ch.prn)].data(),
                sizeof(SatelliteEntry));
    at += kSatelliteEntrySize;
    ++on_line;
  }
  std::memcpy(at, record_detail::kLineEndBytes, kLineEnd);
  at += kLineEnd;
  obs.advance(static_cast<std::size_t>(at - line));

  // The quality indicator and the C/No value are read from one signed byte each.
  if (RunOptions.quality_dump) {
    write_observations(
        obs, epoch, record_room<layouts::kObsFull, 12>,
        [](char* at_line, const ChannelRecord& ch, std::int32_t lli, std::int32_t snr) {
          return write_record<layouts::kObsFull>(at_line, ch.phase, lli, snr, ch.pseudorange, lli,
                                                 snr, ByteReal{static_cast<double>(ch.quality)},
                                                 lli, snr, ByteReal{ch.cno}, lli, snr);
        });
  } else if (RunOptions.full_dump) {
    write_observations(
        obs, epoch, record_room<layouts::kObsFull, 12>,
        [](char* at_line, const ChannelRecord& ch, std::int32_t lli, std::int32_t snr) {
          return write_record<layouts::kObsFull>(at_line, ch.phase, lli, snr, ch.pseudorange, lli,
                                                 snr, ch.doppler, lli, snr, ByteReal{ch.cno}, lli,
                                                 snr);
        });
  } else {
    write_observations(
        obs, epoch, record_room<layouts::kObsDefault, 5>,
        [](char* at_line, const ChannelRecord& ch, std::int32_t lli, std::int32_t snr) {
          return write_record<layouts::kObsDefault>(at_line, ch.phase, lli, snr, ch.pseudorange,
                                                    snr);
        });
  }
  obs.mark_record_end();
}

}  // namespace quorvel
