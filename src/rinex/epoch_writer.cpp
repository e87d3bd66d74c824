#include "epoch_writer.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "../io/run_stop.hpp"
#include "epoch_time.hpp"
#include "fixed_width_render.hpp"
#include "loss_of_lock.hpp"
#include "obs_header.hpp"
#include "observation_columns.hpp"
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

// The epoch line in one reservation: its head, up to 16 satellite entries with the slack of
// their 4-byte copies, a continuation line's line end and indent, and its own line end.
constexpr std::size_t kEpochLineRoom = record_room<layouts::kEpochHead, 8> +
                                       std::size_t{3} * kMaxChannels + 1 + kLineEnd +
                                       kContinuationIndent.size() + kLineEnd;
static_assert(kEpochLineRoom <= OutStream::kMaxReserve);

// The observation lines go into the stream in groups of whole lines, a multiple of four (the
// columns are rendered four lines at a time) that fits one reservation.
constexpr std::size_t lines_per_reservation(ObservationLayout layout) {
  const std::size_t lines = OutStream::kMaxReserve / observation_line_size(layout) / 4 * 4;
  return lines < ObservationColumns::kEntries ? lines : ObservationColumns::kEntries;
}
static_assert(lines_per_reservation(ObservationLayout::full_dump) >= 4);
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
  // The two characters after each field of the observation lines, made while the satellites are
  // listed: the loss-of-lock digit (looked up by PRN) and the signal-strength digit, and in the
  // standard layout after C1 a blank and the signal-strength digit.
  alignas(8) std::array<std::uint16_t, ObservationColumns::kEntries> digits{};
  alignas(8) std::array<std::uint16_t, ObservationColumns::kEntries> blank_and_snr{};
  const auto count = static_cast<std::size_t>(epoch.channel_count);
  std::size_t lines = 0;
  int on_line = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!epoch.valid[k]) continue;
    const std::int32_t prn = epoch.prn[k];
    // The decoder rejects every satellite outside 1..32; one here is a broken invariant. The
    // line so far stays in the stream, without its line end.
    if (prn < 1 || prn > kMaxPrn) {
      obs.advance(static_cast<std::size_t>(at - line));
      stop_with_code(kStopCodeBadPrn);
    }
    if (on_line == kSatellitesPerLine) {
      std::memcpy(at, record_detail::kLineEndBytes, kLineEnd);
      at += kLineEnd;
      std::memcpy(at, kContinuationIndent.data(), kContinuationIndent.size());
      at += kContinuationIndent.size();
      on_line = 0;
    }
    const auto index = static_cast<std::size_t>(prn);
    std::memcpy(at, kSatelliteEntries[index].data(), sizeof(SatelliteEntry));
    at += kSatelliteEntrySize;
    ++on_line;
    const auto lli = static_cast<std::uint16_t>(
        '0' + LLISET(SlipFlags.loss_of_lock[index], SlipFlags.half_cycle[index]));
    const auto snr = static_cast<std::uint16_t>(
        static_cast<unsigned char>(render_detail::i1_text(epoch.snr_digit[k])) << 8);
    digits[lines] = static_cast<std::uint16_t>(lli | snr);
    blank_and_snr[lines] = static_cast<std::uint16_t>(' ' | snr);
    ++lines;
  }
  std::memcpy(at, record_detail::kLineEndBytes, kLineEnd);
  at += kLineEnd;
  obs.advance(static_cast<std::size_t>(at - line));

  // The observation lines by columns: the epoch's own when every channel is valid, else the valid
  // channels' values gathered in receiver order.
  ObservationColumns columns{.phase = epoch.phase.data(),
                             .pseudorange = epoch.pseudorange.data(),
                             .doppler = epoch.doppler.data(),
                             .quality = epoch.quality.data(),
                             .cno = epoch.cno.data(),
                             .digits = digits.data(),
                             .blank_and_snr = blank_and_snr.data()};
  EpochRecord::Column<double> phase, pseudorange, doppler;
  EpochRecord::Column<std::int8_t> quality, cno;
  if (lines != count) {
    phase = {};
    pseudorange = {};
    doppler = {};
    quality = {};
    cno = {};
    for (std::size_t k = 0, j = 0; k < count; ++k) {
      if (!epoch.valid[k]) continue;
      phase[j] = epoch.phase[k];
      pseudorange[j] = epoch.pseudorange[k];
      doppler[j] = epoch.doppler[k];
      quality[j] = epoch.quality[k];
      cno[j] = epoch.cno[k];
      ++j;
    }
    columns.phase = phase.data();
    columns.pseudorange = pseudorange.data();
    columns.doppler = doppler.data();
    columns.quality = quality.data();
    columns.cno = cno.data();
  }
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
