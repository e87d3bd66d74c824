// The epoch record as it reaches the observation file: the epoch line with its satellite list
// (and continuation lines past 12 satellites), the three observation layouts, the loss-of-lock
// digit, and the header lines completed in front of the first epoch.
#include "rinex/epoch_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/input_reader.hpp"
#include "io/out_stream.hpp"
#include "io/run_stop.hpp"
#include "raw/raw_decoder.hpp"
#include "records.hpp"
#include "support/expected_text.hpp"
#include "support/ubx_builder.hpp"

namespace {

using quorvel::EpochTable;
using quorvel::RunOptions;
using quorvel::test::Bytes;
using quorvel::test::Channel;
using quorvel::test::kEndOfHeaderLine;
using quorvel::test::numbered_channels;
using quorvel::test::raw_payload;

// 2009-06-05 14:03:22.5 GPS time: week 1534 began on Sunday 2009-05-31, and 5 June is its
// sixth day, so 5 * 86400 + 14 * 3600 + 3 * 60 + 22.5 = 482602.5 s.
constexpr std::int16_t kWriterWeek = 1534;
constexpr std::int32_t kExampleMs = 482602500;
const std::string kExampleHead = "  9  6  5 14  3 22.5000000  0";

const std::string kCrLf = "\r\n";
// The builder's default channel without loss of lock: C/No 45 dB-Hz is signal-strength digit 8.
const std::string kDefaultObs = " 110393624.51208  21007368.283 8";

class EpochWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::reset_run_records(); }

  // The header-pending flag the run would hand to the decoder.
  bool header_pending_ = false;

  void decode(const Bytes& payload) {
    quorvel::InputReader reader(std::span<const unsigned char>(payload), 1, "quorvel.ubx");
    ASSERT_EQ(DORAW(reader, obs_, header_pending_, quorvel::test::raw_frame_head(payload)),
              quorvel::RawOutcome::handled);
  }
  void decode(std::int32_t tow_ms, std::initializer_list<Channel> channels) {
    decode(raw_payload(kWriterWeek, tow_ms, channels));
  }

  // Everything written so far, taken out of the file.
  std::string take() {
    obs_.flush();
    std::string text = std::move(obs_text_);
    obs_text_.clear();
    return text;
  }

  std::string obs_text_;
  quorvel::OutStream obs_{&obs_text_, 2, "quorvel.obs"};
};

TEST_F(EpochWriterTest, FirstEpochCompletesTheHeaderOnce) {
  header_pending_ = true;
  decode(kExampleMs, {Channel{.satellite = 5}, Channel{.satellite = 12}, Channel{.satellite = 30}});
  EXPECT_FALSE(header_pending_);
  EXPECT_EQ(take(),
            "  2009    06    05    14    03   22.5000000     GPS         TIME OF FIRST OBS" +
                kCrLf + std::string(kEndOfHeaderLine) + kExampleHead + "  3G 5G12G30" + kCrLf +
                kDefaultObs + kCrLf + kDefaultObs + kCrLf + kDefaultObs + kCrLf);

  decode(kExampleMs + 2500, {Channel{.satellite = 5}});
  EXPECT_EQ(take(), "  9  6  5 14  3 25.0000000  0  1G 5" + kCrLf + kDefaultObs + kCrLf);
}

TEST_F(EpochWriterTest, EpochWithoutValidChannelWritesNothingAndLeavesTheHeaderPending) {
  header_pending_ = true;
  decode(kExampleMs - 2500, {Channel{.satellite = 33}, Channel{.satellite = 0}});
  EXPECT_EQ(take(), "");
  EXPECT_TRUE(header_pending_);
  decode(kExampleMs, {});
  EXPECT_EQ(take(), "");
  EXPECT_TRUE(header_pending_);

  // The header closes with the time of the first epoch that really gets a line.
  decode(kExampleMs, {Channel{.satellite = 5}});
  EXPECT_FALSE(header_pending_);
  std::string text = take();
  EXPECT_EQ(text.substr(0, 43), "  2009    06    05    14    03   22.5000000");
}

struct EpochLineCase {
  std::int16_t week;
  std::int32_t tow_ms;
  std::string line;
};

TEST_F(EpochWriterTest, EpochLineColumns) {
  const EpochLineCase rows[] = {
      {kWriterWeek, kExampleMs, "  9  6  5 14  3 22.5000000  0  1G 5"},
      {1565, 0, " 10  1  3  0  0  0.0000000  0  1G 5"},          // 2010-01-03
      {1042, 518400000, "  0  1  1  0  0  0.0000000  0  1G 5"},  // 2000-01-01
      // Whole minutes that arrive as the minute before with seconds just below 60 are printed
      // as second 0 of the minute: 00:01:00, and 07:00:00, which carries into the hour.
      {1374, 60000, "  6  5  7  0  1  0.0000000  0  1G 5"},
      {1374, 25200000, "  6  5  7  7  0  0.0000000  0  1G 5"},
      // 01:00:00 arrives exact.
      {1374, 3600000, "  6  5  7  1  0  0.0000000  0  1G 5"},
  };
  for (const EpochLineCase& r : rows) {
    SCOPED_TRACE(r.line);
    decode(raw_payload(r.week, r.tow_ms, {Channel{.satellite = 5}}));
    EXPECT_EQ(take(), r.line + kCrLf + kDefaultObs + kCrLf);
  }
}

// Epochs come many to a minute, and the head keeps the text of year, month, day, hour and minute
// from one to the next: each row differs from the one before in one of the five alone, so that a
// field the kept text does not follow prints the earlier epoch's value.
TEST_F(EpochWriterTest, EpochLineFollowsEachFieldOfItsMinute) {
  const EpochLineCase rows[] = {
      {2347, 522000000, " 25  1  4  1  0  0.0000000  0  1G 5"},  // Saturday 2025-01-04 01:00
      {2400, 3600000, " 26  1  4  1  0  0.0000000  0  1G 5"},    // Sunday 2026-01-04: the year
      {2404, 262800000, " 26  2  4  1  0  0.0000000  0  1G 5"},  // Wednesday: the month
      {2404, 349200000, " 26  2  5  1  0  0.0000000  0  1G 5"},  // the day
      {2404, 352800000, " 26  2  5  2  0  0.0000000  0  1G 5"},  // the hour
      {2404, 352860000, " 26  2  5  2  1  0.0000000  0  1G 5"},  // the minute
      {2404, 349260000, " 26  2  5  1  1  0.0000000  0  1G 5"},  // the hour, back
      {2400, 90060000, " 26  1  5  1  1  0.0000000  0  1G 5"},   // Monday: the month, back
      {2348, 3660000, " 25  1  5  1  1  0.0000000  0  1G 5"},    // Sunday: the year, back
      {2347, 522060000, " 25  1  4  1  1  0.0000000  0  1G 5"},  // the day, back
      {2347, 522000000, " 25  1  4  1  0  0.0000000  0  1G 5"},  // the minute, back
  };
  for (const EpochLineCase& r : rows) {
    SCOPED_TRACE(r.line);
    decode(raw_payload(r.week, r.tow_ms, {Channel{.satellite = 5}}));
    EXPECT_EQ(take(), r.line + kCrLf + kDefaultObs + kCrLf);
  }
}

struct ObsLayoutCase {
  const char* name;
  bool quality_dump, full_dump;
  Channel channel;
  std::string line;
};

TEST_F(EpochWriterTest, ObservationLineLayouts) {
  const ObsLayoutCase rows[] = {
      // L1, loss-of-lock digit, signal digit; C1, a blank, signal digit.
      {"default", false, false, Channel{.cno = 40, .loss_of_lock = 1},
       " 110393624.51217  21007368.283 7"},
      // L1, C1, D1, S1, each followed by both digits.
      {"full, negative values", false, true, Channel{.cno = 200, .loss_of_lock = 3},
       " 110393624.51239  21007368.28339     -1234.56739       -56.00039"},
      {"full", false, true, Channel{.doppler = 2500.25F, .cno = 12, .loss_of_lock = 2},
       " 110393624.51221  21007368.28321      2500.25021        12.00021"},
      // The quality indicator takes the place of the Doppler.
      {"quality", true, false, Channel{.quality = 7},
       " 110393624.51208  21007368.28308         7.00008        45.00008"},
      {"quality, negative", true, false, Channel{.quality = -7, .cno = 30, .loss_of_lock = 1},
       " 110393624.51215  21007368.28315        -7.00015        30.00015"},
      {"quality over full", true, true, Channel{.quality = 7},
       " 110393624.51208  21007368.28308         7.00008        45.00008"},
  };
  for (const ObsLayoutCase& r : rows) {
    SCOPED_TRACE(r.name);
    RunOptions.quality_dump = r.quality_dump;
    RunOptions.full_dump = r.full_dump;
    decode(kExampleMs, {r.channel});
    EXPECT_EQ(take(), kExampleHead + "  1G 5" + kCrLf + r.line + kCrLf);
  }
}

TEST_F(EpochWriterTest, SatelliteListContinuesAfterTwelveEntries) {
  const std::string twelve = "G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12";
  const std::string indent(32, ' ');
  struct Row {
    int n;
    std::string list;
    std::vector<std::size_t> lengths;  // of the list lines, without the line end
  };
  const Row rows[] = {
      {12, kExampleHead + " 12" + twelve + kCrLf, {68}},
      {13, kExampleHead + " 13" + twelve + kCrLf + indent + "G13" + kCrLf, {68, 35}},
      {16, kExampleHead + " 16" + twelve + kCrLf + indent + "G13G14G15G16" + kCrLf, {68, 44}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.n) + " satellites");
    decode(raw_payload(kWriterWeek, kExampleMs, numbered_channels(r.n)));
    std::string want = r.list;
    for (int k = 0; k < r.n; ++k) want += kDefaultObs + kCrLf;
    std::string got = take();
    EXPECT_EQ(got, want);
    std::size_t start = 0;
    for (std::size_t length : r.lengths) {
      std::size_t end = got.find(kCrLf, start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(end - start, length);
      start = end + 2;
    }
  }
}

TEST_F(EpochWriterTest, ContinuationCountsValidEntriesNotChannels) {
  std::vector<Channel> channels = numbered_channels(14);
  channels[2].satellite = 40;  // third channel rejected: 13 valid
  decode(raw_payload(kWriterWeek, kExampleMs, channels));
  std::string want = kExampleHead + " 13G 1G 2G 4G 5G 6G 7G 8G 9G10G11G12G13" + kCrLf +
                     std::string(32, ' ') + "G14" + kCrLf;
  for (int k = 0; k < 13; ++k) want += kDefaultObs + kCrLf;
  EXPECT_EQ(take(), want);
}

TEST_F(EpochWriterTest, OnlyValidChannelsInReceiverOrder) {
  RunOptions.drop_bad_phase = true;
  decode(kExampleMs, {Channel{.phase = 100.25, .satellite = 30}, Channel{.satellite = 40},
                      Channel{.phase = 300.75, .satellite = 5},
                      Channel{.satellite = 9, .quality = 6},  // dropped by the screen
                      Channel{.satellite = 0}, Channel{.phase = 500.0, .satellite = 12}});
  EXPECT_EQ(take(), kExampleHead + "  3G30G 5G12" + kCrLf +           //
                        "       100.25008  21007368.283 8" + kCrLf +  //
                        "       300.75008  21007368.283 8" + kCrLf +  //
                        "       500.00008  21007368.283 8" + kCrLf);
}

TEST_F(EpochWriterTest, SamePrnTwiceSharesItsLossOfLockDigit) {
  decode(kExampleMs, {Channel{.phase = 1000.5, .satellite = 7, .loss_of_lock = 1},
                      Channel{.phase = 2000.25, .satellite = 7, .loss_of_lock = 0}});
  EXPECT_EQ(take(), kExampleHead + "  2G 7G 7" + kCrLf +              //
                        "      1000.50018  21007368.283 8" + kCrLf +  //
                        "      2000.25018  21007368.283 8" + kCrLf);
}

TEST_F(EpochWriterTest, LossOfLockInASkippedEpochShowsOnTheNextWrittenOne) {
  struct Row {
    std::uint8_t skipped, selected;
    char digit;
  };
  // Loss of lock gathers until written; the half-cycle flag is the latest one seen.
  const Row rows[] = {{1, 0, '1'}, {2, 0, '0'}, {3, 0, '1'}, {1, 2, '3'}, {0, 0, '0'}};
  RunOptions.decimation_s = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE("indicator " + std::to_string(r.skipped) + " then " + std::to_string(r.selected));
    quorvel::SLIPSET();
    decode(1000, {Channel{.satellite = 7, .loss_of_lock = r.skipped}});
    EXPECT_EQ(take(), "");
    decode(5000, {Channel{.satellite = 7, .loss_of_lock = r.selected}});
    EXPECT_EQ(take(), "  9  5 31  0  0  5.0000000  0  1G 7" + kCrLf + " 110393624.512" + r.digit +
                          "8  21007368.283 8" + kCrLf);
    // Reported once: the next written epoch starts from clear flags.
    decode(10000, {Channel{.satellite = 7}});
    EXPECT_EQ(take(), "  9  5 31  0  0 10.0000000  0  1G 7" + kCrLf + kDefaultObs + kCrLf);
  }
}

// The example epoch with PRNs 5, 0 and 12 valid: the decoder never lets such a channel through;
// the writer still refuses to print it.
void set_epoch_with_prn_zero() {
  EpochTable.year = 2009;
  EpochTable.month = 6;
  EpochTable.day = 5;
  EpochTable.hour = 14;
  EpochTable.minute = 3;
  EpochTable.seconds = 22.5;
  EpochTable.channel_count = 3;
  EpochTable.valid_count = 3;
  for (std::size_t k = 0; k < 3; ++k) EpochTable.valid[k] = true;
  EpochTable.prn[0] = 5;
  EpochTable.prn[1] = 0;
  EpochTable.prn[2] = 12;
}

void expect_stop_code_98484(quorvel::OutStream& obs, bool& header_pending) {
  try {
    quorvel::write_epoch(obs, header_pending);
    ADD_FAILURE() << "the run did not stop";
  } catch (const quorvel::RunStop& stop) {
    EXPECT_EQ(stop.status, 98484);
    EXPECT_EQ(stop.line, "98484");
  }
}

// The observation file of a run gets whole epochs only: nothing of the epoch the stop cut
// short, nor the header lines that were to stand in front of it.
TEST_F(EpochWriterTest, StoppedEpochNeverReachesAFileOfWholeRecords) {
  obs_.keep_whole_records();
  header_pending_ = true;
  set_epoch_with_prn_zero();
  expect_stop_code_98484(obs_, header_pending_);
  obs_.flush_quietly();
  EXPECT_EQ(obs_text_, "");

  quorvel::OutStream obs(&obs_text_, 2, "quorvel.obs");
  obs.keep_whole_records();
  header_pending_ = true;
  const Bytes payload = raw_payload(kWriterWeek, kExampleMs, numbered_channels(1));
  quorvel::InputReader reader(std::span<const unsigned char>(payload), 1, "quorvel.ubx");
  ASSERT_EQ(DORAW(reader, obs, header_pending_, quorvel::test::raw_frame_head(payload)),
            quorvel::RawOutcome::handled);
  set_epoch_with_prn_zero();
  expect_stop_code_98484(obs, header_pending_);
  obs.flush_quietly();
  EXPECT_EQ(obs_text_,
            "  2009    06    05    14    03   22.5000000     GPS         TIME OF FIRST OBS" +
                kCrLf + std::string(kEndOfHeaderLine) + kExampleHead + "  1G 1" + kCrLf +
                kDefaultObs + kCrLf);
}

}  // namespace
