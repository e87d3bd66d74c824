// Two epoch records compared byte for byte, field by field and entry by entry: the bytes of each
// value, so that a not-a-number, the sign of a zero and an entry past the last channel all count.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "records.hpp"

namespace quorvel::test {

// "" when every field of `got` holds the bytes of the same field of `want`, else the first field
// that does not (and its entry, for a column).
inline std::string epoch_record_difference(const EpochRecord& got, const EpochRecord& want) {
  std::string difference;
  const auto field = [&difference](const char* name, const auto& a, const auto& b) {
    if (difference.empty() && std::memcmp(&a, &b, sizeof a) != 0) difference = name;
  };
  const auto column = [&difference](const char* name, const auto& a, const auto& b) {
    for (std::size_t k = 0; k < a.size() && difference.empty(); ++k) {
      if (std::memcmp(&a[k], &b[k], sizeof a[k]) != 0) {
        difference = std::string(name) + "[" + std::to_string(k) + "]";
      }
    }
  };
  column("phase", got.phase, want.phase);
  column("pseudorange", got.pseudorange, want.pseudorange);
  column("doppler", got.doppler, want.doppler);
  field("tow_s", got.tow_s, want.tow_s);
  field("seconds", got.seconds, want.seconds);
  column("prn", got.prn, want.prn);
  column("snr_digit", got.snr_digit, want.snr_digit);
  field("channel_count", got.channel_count, want.channel_count);
  field("valid_count", got.valid_count, want.valid_count);
  field("year", got.year, want.year);
  field("month", got.month, want.month);
  field("day", got.day, want.day);
  field("hour", got.hour, want.hour);
  field("minute", got.minute, want.minute);
  column("cno", got.cno, want.cno);
  column("quality", got.quality, want.quality);
  column("valid", got.valid, want.valid);
  field("selected", got.selected, want.selected);
  return difference;
}

}  // namespace quorvel::test
