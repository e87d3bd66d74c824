// The two shortcuts of SOWCIV, each held equal bit for bit to what it stands for, over tens of
// millions of values, built with the program's optimisation: the day remainder to the library's
// remainder, and the date it remembers of the day last converted to MJDCIV's.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "raw/gps_time.hpp"

namespace {

using quorvel::day_remainder;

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

using quorvel::CivilTime;

// The day number and fraction of day as SOWCIV works them out, then MJDCIV on them.
CivilTime afresh(std::int32_t week, double sow) {
  const auto mjd = static_cast<std::int32_t>(
      (sow * 1.1574074074074073e-05 + static_cast<double>(7 * week)) + 44244.0);
  return quorvel::MJDCIV(mjd, quorvel::day_remainder(sow) * 1.1574074074074073e-05);
}

bool same(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute &&
         std::bit_cast<std::uint64_t>(a.seconds) == std::bit_cast<std::uint64_t>(b.seconds);
}

TEST(GpsTime, RememberedDayGivesWhatMjdcivGives) {
  struct Time {
    std::int32_t week;
    double sow;
  };
  std::vector<Time> times;
  // Every millisecond time of week around each day's start and end, in weeks of both centuries
  // and at the ends of the exact range, 1 Hz and 5 Hz days, and the edges of the remembered
  // range: the last fraction of a day it takes and the first it leaves to MJDCIV.
  for (const std::int32_t week : {0, 1, 1374, 1468, 2190, 6268, 6269, 32767, -1, -32768}) {
    for (int day = -1; day <= 8; ++day) {
      for (int ms = -3000; ms <= 3000; ++ms) {
        times.push_back({week, static_cast<double>(86400000 * day + ms) * 0.001});
      }
    }
    for (int s = 0; s < 604800; s += 61) times.push_back({week, static_cast<double>(s)});
    for (int ms = 0; ms < 86400000; ms += 200 * 997) times.push_back({week, ms * 0.001});
    for (int day = 0; day < 7; ++day) {
      double edge = 86400.0 * (day + 1);
      for (int i = 0; i < 64; ++i) {
        edge = std::nextafter(edge, 0.0);
        times.push_back({week, edge});
      }
    }
  }
  // Times of week whose day number an int holds (a message's time of week always is one).
  for (const double odd : {-0.0, 5e-324, 0x1p-1074, 0x1p40, -0x1p40}) times.push_back({1374, odd});
  std::mt19937_64 rng(1374);
  for (int i = 0; i < 500000; ++i) {
    const auto week = static_cast<std::int16_t>(rng());
    const auto tow_ms = static_cast<std::int32_t>(rng());
    times.push_back({week, static_cast<double>(tow_ms) * 0.001});
    times.push_back(
        {static_cast<std::int16_t>(rng() % 4000), static_cast<double>(rng() % 604800000) * 0.001});
  }
  long mismatches = 0;
  // In order, where one day follows another, and shuffled, where the remembered day changes.
  for (const bool shuffled : {false, true}) {
    if (shuffled) std::shuffle(times.begin(), times.end(), rng);
    for (const Time& t : times) {
      const CivilTime got = quorvel::SOWCIV(t.week, t.sow);
      const CivilTime want = afresh(t.week, t.sow);
      if (!same(got, want) && ++mismatches <= 10) {
        ADD_FAILURE() << "week " << t.week << ", " << std::hexfloat << t.sow
                      << " s: " << std::defaultfloat << got.year << "-" << got.month << "-"
                      << got.day << " instead of " << want.year << "-" << want.month << "-"
                      << want.day;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
