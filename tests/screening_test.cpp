// Epoch screening: the 5-second decimation grid, the bad-phase screen with its three drop
// counters, and what a screened epoch leaves in the slip flags and the observation file.
#include "raw/screening.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "io/input_reader.hpp"
#include "io/out_stream.hpp"
#include "raw/raw_decoder.hpp"
#include "records.hpp"
#include "support/ubx_builder.hpp"

namespace {

using quorvel::DropCounters;
using quorvel::EpochTable;
using quorvel::RunOptions;
using quorvel::SlipFlags;
using quorvel::test::Bytes;
using quorvel::test::Channel;
using quorvel::test::raw_payload;

// The value is arbitrary for the screen: every epoch here shares this one week, and the cases
// differ in time of week, quality and phase alone.
constexpr std::int16_t kScreenWeek = 1534;
// Has 33 entries so that it compares as a whole with a flag array indexed directly by satellite
// number, 32 being the last index.
constexpr std::array<bool, 33> kNoFlags{};

class ScreeningTest : public ::testing::Test {
 protected:
  // Options, counters, epoch table and slip flags are globals that outlive a test. Several tests
  // never turn a switch off or zero a counter, and count on this reset to start with both clear.
  void SetUp() override { quorvel::reset_run_records(); }

  // The header-pending flag the run would hand to the decoder.
  bool header_pending_ = false;

  // Runs one epoch through the decoder: the channels become a raw message, the reader hands its
  // bytes to DORAW, and the results are left in the globals and in obs_text_. A failed assertion
  // here ends only this helper, and the calling test goes on.
  void decode(std::int32_t tow_ms, std::initializer_list<Channel> channels) {
    input_bytes_ = raw_payload(kScreenWeek, tow_ms, channels);
    quorvel::InputReader reader(std::span<const unsigned char>(input_bytes_), 1, "quorvel.ubx");
    ASSERT_EQ(DORAW(reader, obs_, header_pending_, quorvel::test::raw_frame_head(input_bytes_)),
              quorvel::RawOutcome::handled);
    // Flushed at once, so that the tests can look at obs_text_ as soon as decode returns.
    obs_.flush();
  }

  static void expect_counters(std::int32_t mqi4, std::int32_t mqi5, std::int32_t mqi6) {
    // No case expects -1, so an output that GETNSLIP failed to set would show as a mismatch and
    // not pass for a zero count.
    std::int32_t c4 = -1, c5 = -1, c6 = -1;
    quorvel::GETNSLIP(c4, c5, c6);
    EXPECT_EQ(c4, mqi4);
    EXPECT_EQ(c5, mqi5);
    EXPECT_EQ(c6, mqi6);
  }

  Bytes input_bytes_;
  std::string obs_text_;
  // Declared after obs_text_, whose address it holds: members are destroyed in reverse order, so
  // the string outlives the stream.
  quorvel::OutStream obs_{&obs_text_, 2, "quorvel.obs"};
};

// ---- decimation ----

struct GridCase {
  std::int32_t tow_ms;
  bool selected;
};

// The time of week rounded to tenths must be a multiple of 5 s: [5k - 0.05, 5k + 0.05).
constexpr GridCase kGridCases[] = {
    {0, true},
    {4950, true},
    {5000, true},
    {5049, true},
    {4949, false},
    {5050, false},
    {1000, false},
    {9950, true},
    {10049, true},
    {10050, false},
    {2500, false},
    // Halves round away from zero, also below zero.
    {-4950, true},
    {-5050, false},
    // The end of the week is itself on the grid.
    {604799999, true},
    {604797500, false},
};

// Calls the selection alone, with milliseconds turned into seconds as a double. For example, 4950
// ms rounds to 5.0 s and is kept, while 4949 ms rounds to 4.9 s and is not.
TEST_F(ScreeningTest, DecimationKeepsTheFiveSecondGrid) {
  RunOptions.decimation_s = 5;
  for (const GridCase& c : kGridCases) {
    SCOPED_TRACE("tow " + std::to_string(c.tow_ms) + " ms");
    EXPECT_EQ(quorvel::decimation_selects(c.tow_ms * 0.001), c.selected);
  }
}

TEST_F(ScreeningTest, WithoutIntervalEveryEpochIsSelected) {
  // Zero and negative intervals both mean no decimation. The times chosen would all be refused on
  // a 5-second grid.
  for (std::int32_t interval : {0, -5}) {
    RunOptions.decimation_s = interval;
    for (std::int32_t ms : {1000, 4949, 1234567}) {
      EXPECT_TRUE(quorvel::decimation_selects(ms * 0.001)) << interval << " " << ms;
    }
  }
}

TEST_F(ScreeningTest, DecimationDecidesWhatDorawWrites) {
  RunOptions.decimation_s = 5;
  for (const GridCase& c : kGridCases) {
    SCOPED_TRACE("tow " + std::to_string(c.tow_ms) + " ms");
    quorvel::SLIPSET();
    // One stream serves all cases, so text left by a selected epoch such as 5049 ms would make the
    // skipped 4949 ms after it look written.
    obs_text_.clear();
    decode(c.tow_ms, {Channel{.satellite = 7, .loss_of_lock = 1}});
    EXPECT_EQ(EpochTable.selected, c.selected);
    // Written and flags cleared when selected; otherwise nothing written and the flag kept.
    EXPECT_EQ(obs_text_.empty(), !c.selected);
    EXPECT_EQ(SlipFlags.loss_of_lock[7], !c.selected);
  }
}

// ---- bad-phase screen ----

struct PhaseCase {
  std::int8_t quality;
  double phase;
  bool dropped;
  // A drop raises exactly one of the three, and a kept measurement none.
  std::int32_t mqi4, mqi5, mqi6;  // counters after the one measurement
};

// Quality 5 and 6 have counters of their own; anything lower, negatives included, goes to mqi4.
// From 7 upwards only a phase within 0.0005 of zero is dropped, also under mqi4. A NaN phase
// passes at quality 7, since it is not within the threshold, but at quality 6 the quality alone
// drops it.
const PhaseCase kPhaseCases[] = {
    {7, 0.0, true, 1, 0, 0},
    {7, -0.0, true, 1, 0, 0},
    {7, -0.0004, true, 1, 0, 0},
    {7, 0.0005, true, 1, 0, 0},
    {7, -0.0005, true, 1, 0, 0},
    {7, 0.0006, false, 0, 0, 0},
    {7, -12345.678, false, 0, 0, 0},
    {7, 0.0005000000000000001, false, 0, 0, 0},  // the next double above the threshold
    {7, std::numeric_limits<double>::quiet_NaN(), false, 0, 0, 0},
    {7, std::numeric_limits<double>::infinity(), false, 0, 0, 0},
    {8, 0.0, true, 1, 0, 0},
    {127, 0.0001, true, 1, 0, 0},
    {127, 110393624.512, false, 0, 0, 0},
    {6, 110393624.512, true, 0, 0, 1},
    {5, 110393624.512, true, 0, 1, 0},
    {4, 110393624.512, true, 1, 0, 0},
    {0, 110393624.512, true, 1, 0, 0},
    {-3, 110393624.512, true, 1, 0, 0},
    {-128, 110393624.512, true, 1, 0, 0},
    {6, std::numeric_limits<double>::quiet_NaN(), true, 0, 0, 1},
};

TEST_F(ScreeningTest, BadPhaseScreenDropsAndCountsByQuality) {
  RunOptions.drop_bad_phase = true;
  for (const PhaseCase& c : kPhaseCases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality) + ", phase " + std::to_string(c.phase));
    // Counters add up over epochs, so they are zeroed for each row to show the effect of its one
    // measurement.
    quorvel::INISLIP();
    // The second channel is good in every row: it shows that a drop touches only its own
    // measurement.
    decode(0, {Channel{.phase = c.phase, .satellite = 5, .quality = c.quality},
               Channel{.phase = 1.0e8, .satellite = 6, .quality = 7}});
    // The table is indexed by the channel's position in the message, not by satellite number.
    EXPECT_EQ(EpochTable.valid[0], !c.dropped);
    EXPECT_TRUE(EpochTable.valid[1]);
    EXPECT_EQ(EpochTable.valid_count, c.dropped ? 1 : 2);
    expect_counters(c.mqi4, c.mqi5, c.mqi6);
  }
}

// The switch stays off, as SetUp left it. With it on, the same three channels would all be dropped
// and counted as 2, 0 and 1.
TEST_F(ScreeningTest, WithoutTheSwitchNothingIsDroppedOrCounted) {
  decode(0, {Channel{.phase = 0.0, .satellite = 5, .quality = 7},
             Channel{.satellite = 6, .quality = 6}, Channel{.satellite = 7, .quality = -3}});
  EXPECT_EQ(EpochTable.valid_count, 3);
  expect_counters(0, 0, 0);
}

TEST_F(ScreeningTest, AlreadyInvalidChannelIsCountedButLowersTheValidCountOnce) {
  RunOptions.drop_bad_phase = true;
  // Satellite 40 fails the PRN check, satellite 0 likewise; both are still screened.
  decode(0, {Channel{.satellite = 40, .quality = 3}, Channel{.satellite = 9, .quality = 7},
             Channel{.satellite = 0, .quality = 5}});
  EXPECT_FALSE(EpochTable.valid[0]);
  EXPECT_TRUE(EpochTable.valid[1]);
  EXPECT_FALSE(EpochTable.valid[2]);
  // Of three channels the PRN check leaves one valid. Were the screen to lower the count again for
  // the two it also rejects, the result would be -1.
  EXPECT_EQ(EpochTable.valid_count, 1);
  expect_counters(1, 1, 0);
}

TEST_F(ScreeningTest, EpochWithEveryMeasurementDroppedWritesNothing) {
  RunOptions.drop_bad_phase = true;
  // Set so that the test can tell an epoch that wrote nothing from one that wrote the rest of the
  // header: the flag must still be up afterwards.
  header_pending_ = true;
  decode(0, {Channel{.satellite = 5, .quality = 6, .loss_of_lock = 3},
             Channel{.phase = 0.0, .satellite = 6, .quality = 7, .loss_of_lock = 1}});
  EXPECT_TRUE(EpochTable.selected);
  EXPECT_EQ(EpochTable.valid_count, 0);
  EXPECT_EQ(obs_text_, "");
  EXPECT_TRUE(header_pending_);
  expect_counters(1, 0, 1);
  // Selected: the flags of the dropped measurements go with the epoch.
  EXPECT_EQ(SlipFlags.loss_of_lock, kNoFlags);
  EXPECT_EQ(SlipFlags.half_cycle, kNoFlags);
}

TEST_F(ScreeningTest, DropsInSkippedEpochsAreCounted) {
  RunOptions.drop_bad_phase = true;
  RunOptions.decimation_s = 5;
  // 1000 ms is off the grid, yet the screen still runs, and each of the three qualities raises its
  // own counter.
  decode(1000, {Channel{.satellite = 5, .quality = 4, .loss_of_lock = 1},
                Channel{.satellite = 6, .quality = 5}, Channel{.satellite = 7, .quality = 6}});
  EXPECT_FALSE(EpochTable.selected);
  EXPECT_EQ(obs_text_, "");
  expect_counters(1, 1, 1);
  // Not selected: the flag of the dropped measurement stays for the next selected epoch.
  EXPECT_TRUE(SlipFlags.loss_of_lock[5]);
  // A second skipped epoch with no reset between: the near-zero phase adds to mqi4, which goes
  // from 1 to 2.
  decode(2000, {Channel{.phase = 0.0, .satellite = 5, .quality = 7}});
  expect_counters(2, 1, 1);
}

// ---- drop counters ----

TEST_F(ScreeningTest, CountersAreReadInOrderAndReset) {
  // Three different counts, so that outputs returned in the wrong order cannot pass.
  quorvel::INCR4();
  for (int i = 0; i < 2; ++i) quorvel::INCR5();
  for (int i = 0; i < 3; ++i) quorvel::INCR6();
  expect_counters(1, 2, 3);
  quorvel::INISLIP();
  expect_counters(0, 0, 0);
}

TEST_F(ScreeningTest, CountersStopAtTheLargestValue) {
  // One below the limit: the first round reaches INT32_MAX and the second must leave it there,
  // where a plain signed increment would overflow.
  DropCounters.mqi4 = INT32_MAX - 1;
  DropCounters.mqi5 = INT32_MAX - 1;
  DropCounters.mqi6 = INT32_MAX - 1;
  for (int i = 0; i < 2; ++i) {
    quorvel::INCR4();
    quorvel::INCR5();
    quorvel::INCR6();
  }
  expect_counters(INT32_MAX, INT32_MAX, INT32_MAX);
}

}  // namespace
