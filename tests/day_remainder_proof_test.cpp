// The day remainder that SOWCIV takes, held equal to the library's remainder bit for bit: a
// proof over tens of millions of values, built with the program's optimisation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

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

}  // namespace
