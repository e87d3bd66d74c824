// The calendar time of an epoch as the epoch line and TIME OF FIRST OBS print it: seconds with
// seven decimals that would print as 60.0000000 become second 0 of the next minute, since no
// reader takes a second 60 (the calendar method often delivers a whole minute as the minute
// before with seconds a hair below 60).
#pragma once

#include <cstdint>

namespace quorvel {

struct EpochTime {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double seconds = 0;
};

// The least double that rounds to 60.0000000 at seven decimals: the double nearest 59.99999995
// lies just above that exact half (epoch_time_test holds this against the renderer).
inline constexpr double kSecondsPrintedAsSixty = 59.99999995;

// Second 0 of the next minute, the minute carried into the hour, day, month and year by the
// Gregorian calendar.
EpochTime carry_into_next_minute(EpochTime t);

// The time to print for an epoch: as it stands, or carried when its seconds print as 60.
inline EpochTime printed_epoch_time(const EpochTime& t) {
  return t.seconds >= kSecondsPrintedAsSixty ? carry_into_next_minute(t) : t;
}

}  // namespace quorvel
