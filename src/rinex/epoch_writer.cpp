#include "epoch_writer.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "../io/run_stop.hpp"
#include "epoch_time.hpp"
#include "obs_header.hpp"
#include "observation_columns.hpp"
#include "record_writer.hpp"
#include "records.hpp"

namespace quorvel {

namespace {
// The most an epoch puts into the stream before its mark: the header's two closing lines (TIME
// OF FIRST OBS, END OF HEADER), an epoch line of 16 satellites with its continuation line and 16
// observation lines of four types. The stream must hold all of it at once, and the room for a
// line end that a record reserves even when it leaves its line open.
constexpr std::size_t kLineEnd = 2;
constexpr std::size_t kLargestEpoch =
    (kHeaderDataWidth + kFirstObsLabel.size() + kLineEnd) +
    (kHeaderDataWidth + kEndOfHeaderLabel.size() + kLineEnd) +
    (record_detail::kRecordPlan<layouts::kEpochHead, 8>.length + 3 * kSatellitesPerLine +
     kLineEnd) +
    (kContinuationIndent + 3 * (kMaxChannels - kSatellitesPerLine) + kLineEnd) +
    kMaxChannels * (record_detail::kRecordPlan<layouts::kObsFull, 12>.length + kLineEnd);
static_assert(kLargestEpoch + kLineEnd <= OutStream::kMinCapacity);

// The epoch line in one reservation: its head, the satellite list with the slack of its stores,
// and its line end.
constexpr std::size_t kEpochLineRoom =
    record_room<layouts::kEpochHead, 8> + kSatelliteListRoom + kLineEnd;
static_assert(kEpochLineRoom <= OutStream::kMaxReserve);

// The observation lines go into the stream in groups of whole lines, a multiple of four (the
// columns are rendered four lines at a time) that fits one reservation.
constexpr std::size_t lines_per_reservation(ObservationLayout layout) {
  const std::size_t lines = OutStream::kMaxReserve / observation_line_size(layout) / 4 * 4;
  return lines < kColumnEntries ? lines : kColumnEntries;
}
static_assert(lines_per_reservation(ObservationLayout::full_dump) >= 4);

// The columns of the valid channels, in receiver order, when some channel is not valid. Left
// unset until then: most epochs never need them.
struct ValidChannels {
  EpochRecord::Column<double> phase, pseudorange, doppler;
  EpochRecord::Column<std::int32_t> prn, snr_digit;
  EpochRecord::Column<std::int8_t> quality, cno;
};

void gather_valid_channels(const EpochRecord& epoch, ValidChannels& valid) {
  // The entries past the last line are read by the vector forms, and ignored.
  valid = {};
  for (std::size_t k = 0, j = 0; k < static_cast<std::size_t>(epoch.channel_count); ++k) {
    if (!epoch.valid[k]) continue;
    valid.phase[j] = epoch.phase[k];
    valid.pseudorange[j] = epoch.pseudorange[k];
    valid.doppler[j] = epoch.doppler[k];
    valid.prn[j] = epoch.prn[k];
    valid.snr_digit[j] = epoch.snr_digit[k];
    valid.quality[j] = epoch.quality[k];
    valid.cno[j] = epoch.cno[k];
    ++j;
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

  // One line per valid channel, in receiver order: the epoch's own columns when every channel is
  // valid, else the valid ones gathered.
  const auto lines = static_cast<std::size_t>(epoch.valid_count);
  const std::int32_t* prn = epoch.prn.data();
  const std::int32_t* snr_digit = epoch.snr_digit.data();
  ObservationColumns columns{.phase = epoch.phase.data(),
                             .pseudorange = epoch.pseudorange.data(),
                             .doppler = epoch.doppler.data(),
                             .quality = epoch.quality.data(),
                             .cno = epoch.cno.data()};
  ValidChannels valid;
  if (epoch.valid_count != epoch.channel_count) {
    gather_valid_channels(epoch, valid);
    prn = valid.prn.data();
    snr_digit = valid.snr_digit.data();
    columns = {.phase = valid.phase.data(),
               .pseudorange = valid.pseudorange.data(),
               .doppler = valid.doppler.data(),
               .quality = valid.quality.data(),
               .cno = valid.cno.data()};
  }

  std::size_t listed = 0;
  at += write_satellite_list(at, prn, lines, listed);
  // The decoder rejects every satellite outside 1..32; one here is a broken invariant. The line
  // so far stays in the stream, without its line end.
  if (listed != lines) {
    obs.advance(static_cast<std::size_t>(at - line));
    stop_with_code(kStopCodeBadPrn);
  }
  std::memcpy(at, record_detail::kLineEndBytes, kLineEnd);
  at += kLineEnd;
  obs.advance(static_cast<std::size_t>(at - line));

  alignas(32) std::array<std::uint16_t, kColumnEntries> digits;
  make_line_digits(digits.data(), prn, snr_digit, lines, SlipFlags);
  columns.digits = digits.data();
  const ObservationLayout layout = RunOptions.quality_dump ? ObservationLayout::quality_dump
                                   : RunOptions.full_dump  ? ObservationLayout::full_dump
                                                           : ObservationLayout::standard;
  const std::size_t group = lines_per_reservation(layout);
  for (std::size_t first = 0; first < lines; first += group) {
    const std::size_t n = lines - first < group ? lines - first : group;
    char* const start = obs.reserve(n * observation_line_size(layout));
    obs.advance(write_observation_lines(start, columns, layout, first, n));
  }
  obs.mark_record_end();
}

}  // namespace quorvel
