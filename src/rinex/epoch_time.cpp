#include "epoch_time.hpp"

namespace quorvel {

namespace {

bool is_leap_year(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t days_in_month(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // A month outside 1..12 comes from no calendar conversion; it is taken as a long one.
  return month >= 1 && month <= 12 ? kDays[month - 1] : 31;
}

}  // namespace

EpochTime carry_into_next_minute(EpochTime t) {
  t.seconds = 0.0;
  if (++t.minute < 60) return t;
  t.minute = 0;
  if (++t.hour < 24) return t;
  t.hour = 0;
  if (++t.day <= days_in_month(t.year, t.month)) return t;
  t.day = 1;
  if (++t.month <= 12) return t;
  t.month = 1;
  ++t.year;
  return t;
}

}  // namespace quorvel
