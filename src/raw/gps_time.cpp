// Every operation below is one IEEE double operation in the order written; the build turns off
// contraction into fused multiply-add, since the last digits of the seconds depend on it.
#include "gps_time.hpp"

#include <cmath>

namespace quorvel {

namespace {
// Divisions are multiplications by these nearest doubles to the reciprocals.
constexpr double kPerSecondInDays = 1.1574074074074073e-05;  // 1/86400
constexpr double kPerJulianYear = 0.0027378507871321013;     // 1/365.25
constexpr double kYearOffset = 0.33429158110882956;          // 122.1/365.25
constexpr double kPerMonthDays = 0.03267963176590926;        // 1/30.6001
constexpr double kPerFourteen = 0.07142857142857142;         // 1/14
constexpr double kPerTen = 0.1;                              // 1/10
constexpr double kMjdOfGpsEpoch = 44244.0;                   // 1980-01-06
constexpr double kJulianDayOffset = 2400001.0;

// Truncation toward zero, as a conversion to integer does.
inline std::int32_t trunc_int(double v) { return static_cast<std::int32_t>(v); }
}  // namespace

double day_remainder(double seconds) {
  const double magnitude = std::fabs(seconds);
  // Not a number, infinities and magnitudes far past any time of week: the library's remainder.
  if (!(magnitude < 0x1p40)) return std::fmod(seconds, 86400.0);
  if (magnitude < 86400.0) return seconds;
  // Below 2^40 the truncated product is the whole number of days: the reciprocal is short of
  // 1/86400 by under half a unit of the quotient's last place, and a magnitude short of a whole
  // day falls short by at least one of its own last places, more than the product's rounding can
  // make up. The subtraction is then exact: the rest is a multiple of the magnitude's last place
  // below 86400, which a double holds.
  const auto days = static_cast<double>(static_cast<std::int64_t>(magnitude * kPerSecondInDays));
  return std::copysign(magnitude - days * 86400.0, seconds);
}

namespace {

// Steps 9 to 11 of MJDCIV: the time of day from the fraction of day alone.
inline void set_time_of_day(CivilTime& t, double f) {
  double x = f * 24.0;
  t.hour = trunc_int(x);
  double y = (x - static_cast<double>(t.hour)) * 60.0;
  t.minute = trunc_int(y);
  t.seconds = (y - static_cast<double>(t.minute)) * 60.0;
}

// The date of the day last converted. For a day number from 0 to 2^24 and a fraction of day
// from 0 to 1 - 2^-20, the date depends on the day alone: the sums that take the fraction in
// round to less than 2^-28 from their exact value, so that they truncate to the whole day they
// start from, as with a fraction of 0. Epochs come a day's worth at a time, so the date is
// worked out once a day. tests/day_remainder_proof_test.cpp holds SOWCIV equal to MJDCIV.
struct LastDay {
  std::int32_t mjd = -1;
  CivilTime date;
};
LastDay last_day;

constexpr std::int32_t kLastSafeDay = std::int32_t{1} << 24;
constexpr double kLastSafeFraction = 1.0 - 0x1p-20;

}  // namespace

CivilTime SOWCIV(std::int32_t week, double seconds_of_week) {
  const double days_of_week = seconds_of_week * kPerSecondInDays;
  std::int32_t mjd = trunc_int((days_of_week + static_cast<double>(7 * week)) + kMjdOfGpsEpoch);
  // The remainder is exact: it carries the sign of the dividend and no rounding. From the first
  // whole day on, it is day_remainder's own subtraction, from the product already made (a
  // remainder from 0 to below a day, so that its sign is the dividend's).
  const double rest =
      seconds_of_week >= 86400.0 && seconds_of_week < 0x1p40
          ? seconds_of_week - static_cast<double>(static_cast<std::int64_t>(days_of_week)) * 86400.0
          : day_remainder(seconds_of_week);
  double fraction = rest * kPerSecondInDays;
  if (!(mjd >= 0 && mjd <= kLastSafeDay && fraction >= 0.0 && fraction <= kLastSafeFraction)) {
    return MJDCIV(mjd, fraction);
  }
  if (mjd != last_day.mjd) last_day = {mjd, MJDCIV(mjd, 0.0)};
  CivilTime t = last_day.date;
  set_time_of_day(t, fraction);
  return t;
}

CivilTime MJDCIV(std::int32_t mjd, double fraction_of_day) {
  const double f = fraction_of_day;
  std::int32_t a = trunc_int((static_cast<double>(mjd) + f) + kJulianDayOffset);
  std::int32_t b = a + 1537;
  std::int32_t c = trunc_int(static_cast<double>(b) * kPerJulianYear - kYearOffset);
  std::int32_t d = trunc_int(static_cast<double>(c) * 365.25);
  std::int32_t e = trunc_int(static_cast<double>(b - d) * kPerMonthDays);
  CivilTime t;
  t.day = trunc_int(static_cast<double>(b - d - trunc_int(static_cast<double>(e) * 30.6001)) + f);
  t.month = e - 1 - 12 * trunc_int(static_cast<double>(e) * kPerFourteen);
  t.year = c - trunc_int(static_cast<double>(t.month + 7) * kPerTen) - 4715;
  set_time_of_day(t, f);
  return t;
}

}  // namespace quorvel
