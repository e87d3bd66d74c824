#include "epoch_writer.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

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
    kMaxChannels * longest_observation_line();
static_assert(kLargestEpoch + kLineEnd <= OutStream::kMinCapacity);

// The shortest epoch, one satellite in the default layout, is no shorter than the buffer the
// stream keeps per remembered record end: the table of ends never fills before the buffer does.
constexpr std::size_t kShortestEpoch = record_detail::kRecordPlan<layouts::kEpochHead, 8>.length +
                                       3 + kLineEnd +
                                       observation_line_size(ObservationLayout::standard);
static_assert(kShortestEpoch >= OutStream::kBytesPerRecordEnd);

// The epoch line in one reservation: its head, the satellite list with the slack of its stores,
// and its line end.
constexpr std::size_t kEpochLineRoom =
    record_room<layouts::kEpochHead, 8> + kSatelliteListRoom + kLineEnd;
static_assert(kEpochLineRoom <= OutStream::kMaxReserve);

// The head's minute fields and their text, as last rendered: epochs come many to a minute, and
// the text depends on the five values alone (the year's last two digits from the year). Starts as
// the text of five zeros.
constexpr auto& kMinutePlan = record_detail::kRecordPlan<layouts::kEpochMinute, 5>;
constexpr auto& kSecondPlan = record_detail::kRecordPlan<layouts::kEpochSecond, 3>;
static_assert(kMinutePlan.length + kSecondPlan.length ==
              record_detail::kRecordPlan<layouts::kEpochHead, 8>.length);
struct MinuteText {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // The record, and the room its rendering and a 16-byte copy of it take.
  std::array<char, record_room<layouts::kEpochMinute, 5>> text{
      ' ', ' ', '0', ' ', ' ', '0', ' ', ' ', '0', ' ', ' ', '0', ' ', ' ', '0'};
};
static_assert(kMinutePlan.length == 15 && record_room<layouts::kEpochMinute, 5> >= 16);
MinuteText minute_text;

// The head of the epoch line at `line`, its end returned.
[[gnu::always_inline]] inline char* write_epoch_head(char* line, const EpochTime& t,
                                                     std::int32_t satellites) {
  MinuteText& m = minute_text;
  if (t.minute != m.minute || t.hour != m.hour || t.day != m.day || t.month != m.month ||
      t.year != m.year) [[unlikely]] {
    m.year = t.year;
    m.month = t.month;
    m.day = t.day;
    m.hour = t.hour;
    m.minute = t.minute;
    (void)write_record<layouts::kEpochMinute>(m.text.data(), t.year - 100 * (t.year / 100), t.month,
                                              t.day, t.hour, t.minute);
  }
  // The text's one byte past the record is overwritten by the seconds.
  std::memcpy(line, m.text.data(), 16);
  char* at = line + kMinutePlan.length;
  return at + write_record<layouts::kEpochSecond>(at, t.seconds, std::int32_t{0}, satellites);
}

// The valid channels of an epoch with invalid ones, in receiver order, in a record of their own
// whose entries past the last stay zero (the vector forms read them, and ignore them). Apart, and
// with its record made by the caller only then, so that the epochs without an invalid channel
// pay for neither.
[[gnu::noinline]] const EpochRecord& gather_valid_channels(const EpochRecord& epoch,
                                                           void* storage) {
  auto& valid = *new (storage) EpochRecord{};
  for (std::size_t k = 0, j = 0; k < static_cast<std::size_t>(epoch.channel_count); ++k) {
    if (!epoch.valid[k]) continue;
    for (const ObservationSourceRow& row : kObservationSources) {
      if (row.reals != nullptr) {
        (valid.*row.reals)[j] = (epoch.*row.reals)[k];
      } else {
        (valid.*row.bytes)[j] = (epoch.*row.bytes)[k];
      }
    }
    // The inputs of the digits after each field.
    valid.prn[j] = epoch.prn[k];
    valid.snr_digit[j] = epoch.snr_digit[k];
    ++j;
  }
  return valid;
}
}  // namespace

void write_epoch(OutStream& obs, bool& header_pending) {
  const EpochRecord& epoch = EpochTable;
  const EpochTime t = printed_epoch_time(
      {epoch.year, epoch.month, epoch.day, epoch.hour, epoch.minute, epoch.seconds});
  if (header_pending) {
    RINHD2(obs, t.year, t.month, t.day, t.hour, t.minute, t.seconds, header_pending);
  }
  char* const line = obs.reserve(kEpochLineRoom);
  char* at = write_epoch_head(line, t, epoch.valid_count);

  const ObservationLayout layout = run_layout(RunOptions);
  // One line per valid channel, in receiver order: the epoch's own channels when every one is
  // valid, else the valid ones gathered.
  alignas(EpochRecord) unsigned char storage[sizeof(EpochRecord)];
  const EpochRecord& channels =
      epoch.valid_count == epoch.channel_count ? epoch : gather_valid_channels(epoch, storage);
  // The decoder rejects every satellite outside 1..32; one here is a broken invariant. The
  // epoch it interrupts never reaches the file, which takes whole epochs only.
  if (!column_kernels().epoch_lines(obs, line, at, channels,
                                    static_cast<std::size_t>(epoch.valid_count), layout,
                                    SlipFlags)) {
    stop_with_code(kStopCodeBadPrn);
  }
  obs.mark_record_end();
}

}  // namespace quorvel
