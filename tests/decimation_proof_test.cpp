// The decimation test on the time of week in seconds, held equal to its rule on the millisecond
// count near every grid point of a week: a proof over millions of values, built with the
// program's optimisation.
#include <gtest/gtest.h>

#include <cstdint>

#include "raw/screening.hpp"
#include "records.hpp"

namespace {

using quorvel::RunOptions;

TEST(DecimationProof, AroundEveryGridPointOfAWeek) {
  // Equivalent rule on the millisecond count: remainder by 5000 in 4950..4999 or 0..49. The
  // answer only changes near the grid points, so every millisecond within 0.1 s of each of
  // them is checked, through the end of the week.
  RunOptions.decimation_s = 5;
  int wrong = 0;
  for (std::int32_t grid = 0; grid <= 604800000; grid += 5000) {
    for (std::int32_t ms = grid - 100; ms <= grid + 100; ++ms) {
      if (ms < 0) continue;
      std::int32_t r = ms % 5000;
      bool want = r >= 4950 || r < 50;
      if (quorvel::decimation_selects(ms * 0.001) != want && ++wrong <= 5) {
        ADD_FAILURE() << "tow " << ms << " ms";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
