// GPS week and seconds of week to calendar date and time (GPS time, no leap seconds), by a
// fixed-constant day count that is exact from 1900-03-01 to 2100-02-28.
#pragma once

#include <cstdint>

namespace quorvel {

struct CivilTime {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double seconds = 0;
};

// GPS week and seconds of week to calendar date and time: through the Modified Julian Date.
CivilTime SOWCIV(std::int32_t week, double seconds_of_week);

// The exact remainder of `seconds` by 86400 with the sign of `seconds`: std::fmod(seconds,
// 86400.0) bit for bit, without the library call for the magnitudes a time of week has.
// tests/day_remainder_proof_test.cpp holds it equal to std::fmod around every whole day below
// 2^40 and over millions of other doubles.
double day_remainder(double seconds);

// Modified Julian Date and fraction of day to calendar date and time.
CivilTime MJDCIV(std::int32_t mjd, double fraction_of_day);

}  // namespace quorvel
