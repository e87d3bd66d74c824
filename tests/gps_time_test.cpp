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

}  // namespace
