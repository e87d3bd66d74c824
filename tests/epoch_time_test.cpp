// The time an epoch is printed with: seconds that would print as 60.0000000 become second 0 of
// the next minute, carried through hour, day, month and year.
#include "rinex/epoch_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rinex/field_render.hpp"

namespace {

using quorvel::EpochTime;
using quorvel::kSecondsPrintedAsSixty;
using quorvel::printed_epoch_time;

// The buffer is exactly the field width, with no terminator. It starts as question marks, so a
// column the renderer left unwritten would show up in the comparison.
std::string seven_decimals(double seconds, int width) {
  std::string text(static_cast<std::size_t>(width), '?');
  quorvel::render_real_reference(text.data(), seconds, width, 7);
  return text;
}

// The carry starts exactly where F11.7 (epoch line) and F13.7 (TIME OF FIRST OBS) print 60.
TEST(EpochTime, CarryStartsWhereSevenDecimalsPrintSixty) {
  // The largest double below the threshold. No double lies between the two, so the checks pin the
  // constant to the exact value where rounding to seven decimals turns from 59.9999999 to
  // 60.0000000, and show that both field widths turn at the same value.
  const double below = std::nextafter(kSecondsPrintedAsSixty, 0.0);
  EXPECT_EQ(seven_decimals(kSecondsPrintedAsSixty, 11), " 60.0000000");
  EXPECT_EQ(seven_decimals(kSecondsPrintedAsSixty, 13), "   60.0000000");
  EXPECT_EQ(seven_decimals(below, 11), " 59.9999999");
  EXPECT_EQ(seven_decimals(below, 13), "   59.9999999");
}

struct CarryCase {
  const char* name;
  EpochTime in;
  EpochTime out;
};

TEST(EpochTime, PrintedTime) {
  const double below = std::nextafter(kSecondsPrintedAsSixty, 0.0);
  // Rows that carry use seconds such as 59.9999999999, which round to 60.0000000; 59.99999994
  // rounds down to 59.9999999 and must come back unchanged. The year row carries through every
  // field: 23:59 on 31 December 2008 becomes 00:00 on 1 January 2009. The row with hour -1 shows
  // that fields are not normalised when no carry is due.
  const CarryCase rows[] = {
      // As the calendar conversion delivers 00:01:00 of week 1374.
      {"minute", {2006, 5, 7, 0, 0, 59.999999999999986}, {2006, 5, 7, 0, 1, 0.0}},
      {"hour", {2006, 5, 7, 6, 59, 59.99999999999659}, {2006, 5, 7, 7, 0, 0.0}},
      {"first second that prints as 60",
       {2006, 5, 7, 6, 59, kSecondsPrintedAsSixty},
       {2006, 5, 7, 7, 0, 0.0}},
      {"day", {2009, 6, 5, 23, 59, 59.9999999999}, {2009, 6, 6, 0, 0, 0.0}},
      {"30-day month", {2009, 6, 30, 23, 59, 59.9999999999}, {2009, 7, 1, 0, 0, 0.0}},
      {"31-day month", {2009, 7, 30, 23, 59, 59.9999999999}, {2009, 7, 31, 0, 0, 0.0}},
      {"year", {2008, 12, 31, 23, 59, 59.9999999999}, {2009, 1, 1, 0, 0, 0.0}},
      {"February, leap year", {2024, 2, 28, 23, 59, 59.9999999999}, {2024, 2, 29, 0, 0, 0.0}},
      {"February 29", {2024, 2, 29, 23, 59, 59.9999999999}, {2024, 3, 1, 0, 0, 0.0}},
      {"February, common year", {2023, 2, 28, 23, 59, 59.9999999999}, {2023, 3, 1, 0, 0, 0.0}},
      {"February 2000, leap by 400",
       {2000, 2, 28, 23, 59, 59.9999999999},
       {2000, 2, 29, 0, 0, 0.0}},
      {"February 2100, no leap year",
       {2100, 2, 28, 23, 59, 59.9999999999},
       {2100, 3, 1, 0, 0, 0.0}},
      // Everything that prints below 60 stays as it is, bit for bit.
      {"last second that prints 59.9999999",
       {2006, 5, 7, 6, 59, below},
       {2006, 5, 7, 6, 59, below}},
      {"59.9999999", {2006, 5, 7, 6, 59, 59.9999999}, {2006, 5, 7, 6, 59, 59.9999999}},
      {"59.99999994", {2006, 5, 7, 6, 59, 59.99999994}, {2006, 5, 7, 6, 59, 59.99999994}},
      {"second 0", {2006, 5, 7, 1, 0, 0.0}, {2006, 5, 7, 1, 0, 0.0}},
      {"half second", {2006, 5, 7, 23, 59, 59.5}, {2006, 5, 7, 23, 59, 59.5}},
      {"negative time of week", {2006, 5, 6, -1, 0, -0.0}, {2006, 5, 6, -1, 0, -0.0}},
  };
  for (const CarryCase& r : rows) {
    SCOPED_TRACE(r.name);
    const EpochTime got = printed_epoch_time(r.in);
    EXPECT_EQ(got.year, r.out.year);
    EXPECT_EQ(got.month, r.out.month);
    EXPECT_EQ(got.day, r.out.day);
    EXPECT_EQ(got.hour, r.out.hour);
    EXPECT_EQ(got.minute, r.out.minute);
    // Negative zero compares equal to zero, so the sign needs its own check: a carry must give
    // +0.0, while the untouched -0.0 must keep its sign.
    EXPECT_EQ(std::signbit(got.seconds), std::signbit(r.out.seconds));
    // Exact equality on purpose: a tolerance would hide a change in the last bit of seconds that
    // should pass through, or a small remainder left after a carry.
    EXPECT_EQ(got.seconds, r.out.seconds);
  }
}

}  // namespace
