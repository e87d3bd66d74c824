// GPS week and seconds of week to calendar time. Every seconds value is compared bit for bit:
// the last digits depend on the exact order of the double operations, and the epoch line prints
// seven decimals of them.
#include "raw/gps_time.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

using quorvel::CivilTime;
using quorvel::day_remainder;
using quorvel::MJDCIV;
using quorvel::SOWCIV;

struct Civil {
  std::int32_t year, month, day, hour, minute;
  double seconds;
};

void expect_civil(const CivilTime& got, const Civil& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.seconds, want.seconds);
}

// The reference conversions, with the day number and day fraction the week reduces to.
struct WorkedExample {
  std::int32_t week;
  double sow;
  std::int32_t mjd;
  double fraction;
  Civil civil;
};

constexpr WorkedExample kWorkedExamples[] = {
    {1374, 0.0, 53862, 0.0, {2006, 5, 7, 0, 0, 0.0}},
    {1374, 412199.0, 53866, 0.7708217592592592, {2006, 5, 11, 18, 29, 58.999999999996646}},
    // e = 14: the month wraps to January of the following year.
    {1356, 0.0, 53736, 0.0, {2006, 1, 1, 0, 0, 0.0}},
    // e = 15: February, on a leap day.
    {1468, 432000.0, 54525, 0.0, {2008, 2, 29, 0, 0, 0.0}},
};

TEST(GpsTime, WorkedExamplesFromWeekAndFromDayNumber) {
  for (const WorkedExample& row : kWorkedExamples) {
    SCOPED_TRACE("week " + std::to_string(row.week) + ", " + std::to_string(row.sow) + " s");
    expect_civil(SOWCIV(row.week, row.sow), row.civil);
    expect_civil(MJDCIV(row.mjd, row.fraction), row.civil);
  }
}

// Calendar time at these weeks and seconds of week. In week 1374, most whole minutes arrive as
// the minute before with seconds just short of 60, but not all of them.
struct WeekTime {
  std::int32_t week;
  double sow;
  Civil civil;
};

constexpr WeekTime kWeekTimes[] = {
    {1374, 60.0, {2006, 5, 7, 0, 0, 59.999999999999986}},
    {1374, 25200.0, {2006, 5, 7, 6, 59, 59.99999999999659}},
    {1374, 50400.0, {2006, 5, 7, 13, 59, 59.999999999993605}},
    {1374, 3600.0, {2006, 5, 7, 1, 0, 0.0}},
    // A full week and more carries into the following days.
    {1374, 608400.0, {2006, 5, 14, 1, 0, 0.0}},
    // Not something a receiver sends: the fraction of day goes negative and the hour with it.
    {1374, -3600.0, {2006, 5, 4, -1, 0, 0.0}},
    // Week 6269 starts on MJD 88127, the last day the fixed constants get right; the next day
    // is already one behind.
    {6269, 0.0, {2100, 2, 28, 0, 0, 0.0}},
    {6269, 86400.0, {2100, 2, 29, 0, 0, 0.0}},
};

TEST(GpsTime, CalendarTimesOfWeekAndSecondsOfWeek) {
  for (const WeekTime& row : kWeekTimes) {
    SCOPED_TRACE("week " + std::to_string(row.week) + ", " + std::to_string(row.sow) + " s");
    expect_civil(SOWCIV(row.week, row.sow), row.civil);
  }
}

TEST(GpsTime, WholeDaysAdvanceTheDateWithNoTimeOfDay) {
  // 86400 times the seconds-to-days constant rounds to exactly 1, and so do the multiples up
  // to a full week: every whole day lands on midnight with no fraction left.
  for (std::int32_t k = 0; k <= 7; ++k) {
    SCOPED_TRACE("day " + std::to_string(k));
    expect_civil(SOWCIV(1374, 86400.0 * k), {2006, 5, 7 + k, 0, 0, 0.0});
  }
}

TEST(GpsTime, ShiftedWholeMinutesOfADay) {
  // The truncations of the hour and the minute meet products just below a whole number for
  // most whole minutes; the count pins the exact order of the operations.
  int shifted = 0;
  for (int m = 0; m < 1440; ++m) {
    SCOPED_TRACE("minute of day " + std::to_string(m));
    CivilTime t = SOWCIV(1374, 60.0 * m);
    ASSERT_EQ(t.day, 7);
    int minute_of_day = t.hour * 60 + t.minute;
    if (minute_of_day == m) {
      EXPECT_GE(t.seconds, 0.0);
      EXPECT_LT(t.seconds, 1e-6);
    } else {
      ++shifted;
      EXPECT_EQ(minute_of_day, m - 1);
      EXPECT_GT(t.seconds, 60.0 - 1e-6);
      EXPECT_LT(t.seconds, 60.0);
    }
  }
  EXPECT_EQ(shifted, 1007);
}

struct DayNumber {
  std::int32_t mjd;
  Civil civil;
};

constexpr DayNumber kDayNumbers[] = {
    {15079, {1900, 3, 1, 0, 0, 0.0}},  // first day the fixed constants get right
    {51544, {2000, 1, 1, 0, 0, 0.0}},
    {51603, {2000, 2, 29, 0, 0, 0.0}},
    {53794, {2006, 2, 28, 0, 0, 0.0}},
    {53795, {2006, 3, 1, 0, 0, 0.0}},    // e = 4: March
    {54100, {2006, 12, 31, 0, 0, 0.0}},  // e = 13: December
    {54101, {2007, 1, 1, 0, 0, 0.0}},
    {88127, {2100, 2, 28, 0, 0, 0.0}},  // last day the fixed constants get right
    // 2100 is no leap year, but the method has it one: from here on the date lags by a day.
    {88128, {2100, 2, 29, 0, 0, 0.0}},
    {88129, {2100, 3, 1, 0, 0, 0.0}},
};

TEST(GpsTime, CalendarDatesOfDayNumbers) {
  for (const DayNumber& row : kDayNumbers) {
    SCOPED_TRACE("MJD " + std::to_string(row.mjd));
    expect_civil(MJDCIV(row.mjd, 0.0), row.civil);
  }
}

// The remainder of a day that SOWCIV takes must be std::fmod's, bit for bit (sign of zero
// included): around every multiple of a day that times of week reach, over every time of week in
// milliseconds as the decoder forms it, and over any double.
TEST(GpsTime, DayRemainderIsTheLibrarysRemainder) {
  long mismatches = 0;
  auto check = [&mismatches](double x) {
    const double want = std::fmod(x, 86400.0);
    const double got = day_remainder(x);
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) &&
        !(std::isnan(got) && std::isnan(want))) {
      if (++mismatches <= 10) {
        ADD_FAILURE() << std::hexfloat << x << ": " << got << " instead of " << want;
      }
    }
  };
  auto check_around = [&check](double x, int n) {
    for (double sign : {1.0, -1.0}) {
      double up = sign * x;
      double down = sign * x;
      check(up);
      for (int i = 0; i < n; ++i) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        check(up);
        check(down);
      }
    }
  };
  for (int days = 0; days <= 40; ++days) check_around(86400.0 * days, 64);
  // Every whole day below 2^40, where a product rounded down would give a day too few, and just
  // short of it, where one rounded up would give a day too many.
  for (std::int64_t days = 1; days <= (std::int64_t{1} << 40) / 86400; ++days) {
    const double whole = 86400.0 * static_cast<double>(days);
    check(whole);
    check(std::nextafter(whole, 0.0));
  }
  for (double edge : {0x1p40, 0x1p53, 1e300, 0.0, 5e-324, 86400.0 * 12725829, 2147483.647}) {
    check_around(edge, 16);
  }
  for (double special :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    check(special);
  }
  std::mt19937_64 rng(86400);
  for (int i = 0; i < 1000000; ++i) {
    const auto tow_ms = static_cast<std::int32_t>(rng());
    check(static_cast<double>(tow_ms) * 0.001);
    check(std::bit_cast<double>(rng()));
    check(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 100) - 60));
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
