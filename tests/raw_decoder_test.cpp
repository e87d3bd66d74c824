// Decoding of one raw-measurement payload straight from the input: field readings, the PRN
// check, the per-PRN loss-of-lock flags, the channel-count limit, how many bytes are consumed,
// and the small helper routines the writers share.
#include "raw/raw_decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/input_reader.hpp"
#include "io/out_stream.hpp"
#include "records.hpp"
#include "rinex/loss_of_lock.hpp"
#include "support/ubx_builder.hpp"

namespace {

using quorvel::EpochTable;
using quorvel::RawOutcome;
using quorvel::SlipFlags;
using quorvel::test::Bytes;
using quorvel::test::Channel;
using quorvel::test::concat;
using quorvel::test::numbered_channels;
using quorvel::test::raw_payload;

constexpr std::int16_t kWeek = 1534;       // starts 2009-05-31
constexpr std::int32_t kOffGridMs = 1000;  // not on the 5 s grid: skipped under -r

// CK_A and CK_B of the raw-measurement frame around `payload`, as they follow it in the log.
Bytes checksum_of(const Bytes& payload) {
  const Bytes whole = quorvel::test::frame(0x02, 0x10, payload);
  return Bytes(whole.end() - 2, whole.end());
}

#define ASSERT_HANDLED(outcome) ASSERT_EQ(outcome, RawOutcome::handled)

class RawDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::reset_run_records(); }

  // The header-pending flag the run would hand to the decoder.
  bool header_pending_ = false;

  // Runs DORAW over `bytes` (a payload and whatever follows it in the log).
  RawOutcome decode(const Bytes& bytes) {
    input_bytes_ = bytes;
    reader_ = std::make_unique<quorvel::InputReader>(std::span<const unsigned char>(input_bytes_),
                                                     1, "quorvel.ubx");
    // The frame head the builder gives a message of this many channels.
    const std::size_t payload_size = bytes.size() < 8 ? 0 : 8 + 24 * std::size_t{bytes[6]};
    const auto frame_head = quorvel::test::raw_frame_head(Bytes(payload_size));
    const RawOutcome outcome = DORAW(*reader_, obs_, header_pending_, frame_head);
    obs_.flush();
    return outcome;
  }

  // Decodes a payload in an epoch that decimation skips, so that the slip flags it noted are
  // still there afterwards.
  void decode_skipped(std::initializer_list<Channel> channels) {
    quorvel::RunOptions.decimation_s = 5;
    ASSERT_HANDLED(decode(raw_payload(kWeek, kOffGridMs, channels)));
    ASSERT_FALSE(EpochTable.selected);
  }

  // The bytes DORAW left in the input.
  Bytes rest() {
    Bytes left;
    unsigned char b = 0;
    while (reader_->read(&b, 1)) left.push_back(b);
    return left;
  }

  Bytes input_bytes_;
  std::unique_ptr<quorvel::InputReader> reader_;
  std::string obs_text_;
  quorvel::OutStream obs_{&obs_text_, 2, "quorvel.obs"};
};

// ---- small routines ----

TEST(Mapsnr, TableEdgesAndNamedValues) {
  const std::pair<std::int32_t, std::int32_t> rows[] = {
      {12, 1}, {13, 2}, {47, 8},  {48, 9}, {0, 1},  {-5, 1}, {10, 1},
      {30, 5}, {50, 9}, {255, 9}, {17, 2}, {18, 3}, {42, 7}, {43, 8},
  };
  for (auto [cno, digit] : rows) {
    SCOPED_TRACE("cno " + std::to_string(cno));
    EXPECT_EQ(quorvel::MAPSNR(cno), digit);
  }
}

TEST(Mapsnr, EveryByteValueFallsInItsFiveDecibelBand) {
  // 12 and below give 1, 48 and above 9, and 13..47 climb one digit per 5 dB from 2.
  for (std::int32_t cno = -128; cno <= 255; ++cno) {
    std::int32_t want = cno <= 12 ? 1 : cno >= 48 ? 9 : 2 + (cno - 13) / 5;
    EXPECT_EQ(quorvel::MAPSNR(cno), want) << "cno " << cno;
  }
}

TEST(LossOfLockBits, BitsAndDigit) {
  struct Row {
    std::int32_t indicator;
    bool bit0, bit1;
  };
  const Row rows[] = {{0, false, false},   {1, true, false},    {2, false, true},
                      {3, true, true},     {4, false, false},   {0xFC, false, false},
                      {0xFD, true, false}, {0xFE, false, true}, {0xFF, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE("indicator " + std::to_string(r.indicator));
    EXPECT_EQ(quorvel::LBIT0(r.indicator), r.bit0);
    EXPECT_EQ(quorvel::LBIT1(r.indicator), r.bit1);
  }
  EXPECT_EQ(quorvel::LLISET(false, false), 0);
  EXPECT_EQ(quorvel::LLISET(true, false), 1);
  EXPECT_EQ(quorvel::LLISET(false, true), 2);
  EXPECT_EQ(quorvel::LLISET(true, true), 3);
}

// ---- field readings ----

TEST_F(RawDecoderTest, StoresEveryFieldWithItsOwnSignedness) {
  Channel weak{.phase = -2.5e8,
               .pseudorange = 1.25e7,
               .doppler = -1234.567F,
               .satellite = 12,
               .quality = -7,  // byte 0xF9
               .cno = 200,     // 0xC8: -56 signed, 200 unsigned
               .loss_of_lock = 0};
  Channel strong{.phase = 110393624.512, .satellite = 30, .quality = 7, .cno = 45};
  ASSERT_HANDLED(decode(raw_payload(kWeek, 482602500, {weak, strong})));

  EXPECT_EQ(EpochTable.channel_count, 2);
  EXPECT_EQ(EpochTable.valid_count, 2);
  EXPECT_EQ(EpochTable.tow_s, 482602.5);
  EXPECT_EQ(EpochTable.year, 2009);
  EXPECT_EQ(EpochTable.month, 6);
  EXPECT_EQ(EpochTable.day, 5);
  EXPECT_EQ(EpochTable.hour, 14);
  EXPECT_EQ(EpochTable.minute, 3);
  EXPECT_NEAR(EpochTable.seconds, 22.5, 1e-9);
  EXPECT_TRUE(EpochTable.selected);

  // First channel.
  EXPECT_EQ(EpochTable.phase[0], -2.5e8);
  EXPECT_EQ(EpochTable.pseudorange[0], 1.25e7);
  // The float nearest -1234.567, widened without any further rounding.
  EXPECT_EQ(EpochTable.doppler[0], -1234.5670166015625);
  EXPECT_EQ(EpochTable.prn[0], 12);
  EXPECT_TRUE(EpochTable.valid[0]);
  EXPECT_EQ(EpochTable.quality[0], -7);
  EXPECT_EQ(EpochTable.cno[0], -56);
  EXPECT_EQ(EpochTable.snr_digit[0], 9);

  // Second channel.
  EXPECT_EQ(EpochTable.phase[1], 110393624.512);
  EXPECT_EQ(EpochTable.pseudorange[1], 21007368.283);
  EXPECT_EQ(EpochTable.prn[1], 30);
  EXPECT_EQ(EpochTable.quality[1], 7);
  EXPECT_EQ(EpochTable.cno[1], 45);
  EXPECT_EQ(EpochTable.snr_digit[1], 8);
}

TEST_F(RawDecoderTest, WeekAndTimeOfWeekAreSigned) {
  // Week 0xFFFF is week -1, the week before the GPS epoch, not week 65535.
  ASSERT_HANDLED(decode(raw_payload(-1, 0, {Channel{}})));
  EXPECT_EQ(EpochTable.year, 1979);
  EXPECT_EQ(EpochTable.month, 12);
  EXPECT_EQ(EpochTable.day, 30);
  ASSERT_HANDLED(decode(raw_payload(kWeek, -1000, {Channel{}})));
  EXPECT_EQ(EpochTable.tow_s, -1.0);
}

// ---- PRN check and slip flags ----

TEST_F(RawDecoderTest, SatelliteByteOutsideOneTo32GivesAnInvalidPrnZero) {
  struct Row {
    std::uint8_t satellite;
    std::int32_t prn;
    bool valid;
  };
  // A satellite byte of 0 is rejected exactly like one above 32.
  const Row rows[] = {{1, 1, true}, {32, 32, true}, {33, 0, false}, {255, 0, false}, {0, 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE("satellite byte " + std::to_string(r.satellite));
    quorvel::reset_run_records();
    decode_skipped({Channel{.satellite = 9}, Channel{.satellite = r.satellite, .loss_of_lock = 3}});
    EXPECT_EQ(EpochTable.prn[0], 9);
    EXPECT_TRUE(EpochTable.valid[0]);
    EXPECT_EQ(EpochTable.prn[1], r.prn);
    EXPECT_EQ(EpochTable.valid[1], r.valid);
    EXPECT_EQ(EpochTable.valid_count, r.valid ? 2 : 1);
    // The bits of the channel go to the PRN as it stands after the check.
    for (std::size_t prn = 0; prn <= 32; ++prn) {
      bool noted = static_cast<std::int32_t>(prn) == r.prn;
      EXPECT_EQ(SlipFlags.loss_of_lock[prn], noted) << "PRN " << prn;
      EXPECT_EQ(SlipFlags.half_cycle[prn], noted) << "PRN " << prn;
    }
  }
}

TEST_F(RawDecoderTest, LossOfLockByteSetsTheFlagsOfItsPrn) {
  struct Row {
    std::uint8_t indicator;
    bool loss_of_lock, half_cycle;
  };
  const Row rows[] = {{0, false, false},  {1, true, false},     {2, false, true},
                      {3, true, true},    {0xFC, false, false}, {0xFD, true, false},
                      {0xFE, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE("indicator " + std::to_string(r.indicator));
    quorvel::reset_run_records();
    decode_skipped({Channel{.satellite = 7, .loss_of_lock = r.indicator}});
    EXPECT_EQ(SlipFlags.loss_of_lock[7], r.loss_of_lock);
    EXPECT_EQ(SlipFlags.half_cycle[7], r.half_cycle);
    EXPECT_FALSE(SlipFlags.loss_of_lock[6] || SlipFlags.loss_of_lock[8]);
    EXPECT_FALSE(SlipFlags.half_cycle[6] || SlipFlags.half_cycle[8]);
  }
}

TEST_F(RawDecoderTest, LossOfLockIsStickyWhileHalfCycleTakesTheLatestValue) {
  decode_skipped({Channel{.satellite = 7, .loss_of_lock = 3}});
  decode_skipped({Channel{.satellite = 7, .loss_of_lock = 0}});
  EXPECT_TRUE(SlipFlags.loss_of_lock[7]);
  EXPECT_FALSE(SlipFlags.half_cycle[7]);

  decode_skipped({Channel{.satellite = 7, .loss_of_lock = 2}});
  EXPECT_TRUE(SlipFlags.loss_of_lock[7]);
  EXPECT_TRUE(SlipFlags.half_cycle[7]);

  // Within one message too: the later channel of the same PRN decides the half-cycle flag.
  decode_skipped(
      {Channel{.satellite = 9, .loss_of_lock = 3}, Channel{.satellite = 9, .loss_of_lock = 0}});
  EXPECT_TRUE(SlipFlags.loss_of_lock[9]);
  EXPECT_FALSE(SlipFlags.half_cycle[9]);
}

TEST_F(RawDecoderTest, SelectedEpochClearsTheSlipFlagsAfterwards) {
  decode_skipped({Channel{.satellite = 7, .loss_of_lock = 3}});
  ASSERT_HANDLED(decode(raw_payload(kWeek, 5000, {Channel{.satellite = 9, .loss_of_lock = 3}})));
  ASSERT_TRUE(EpochTable.selected);
  EXPECT_EQ(SlipFlags.loss_of_lock, (std::array<bool, 33>{}));
  EXPECT_EQ(SlipFlags.half_cycle, (std::array<bool, 33>{}));
  EXPECT_FALSE(obs_text_.empty());
}

// ---- channel count and bytes consumed ----

TEST_F(RawDecoderTest, CompleteMessageConsumesExactlyItsBlocks) {
  const Bytes payload =
      raw_payload(kWeek, 1000, {Channel{.satellite = 3}, Channel{.satellite = 4}});
  const Bytes trailer = concat({checksum_of(payload), {0xB5, 0x62}});
  ASSERT_HANDLED(decode(concat({payload, trailer})));
  EXPECT_EQ(rest(), trailer);
}

// The checksum bytes after the blocks decide, and only they: a message that fails changes
// nothing and consumes nothing beyond its blocks; one the log ends inside of is tested against
// what is there.
TEST_F(RawDecoderTest, ChecksumAfterTheBlocksDecides) {
  const Bytes payload = raw_payload(kWeek, 5000, {Channel{.satellite = 7, .loss_of_lock = 1}});
  const Bytes right = checksum_of(payload);
  const Bytes wrong_a{static_cast<unsigned char>(right[0] ^ 0x01), right[1]};
  const Bytes wrong_b{right[0], static_cast<unsigned char>(right[1] ^ 0x80)};
  struct Row {
    const char* name;
    Bytes after;  // what follows the blocks in the log
    RawOutcome outcome;
  };
  const Row rows[] = {
      {"both right", right, RawOutcome::handled},
      {"CK_A wrong", wrong_a, RawOutcome::damaged},
      {"CK_B wrong", wrong_b, RawOutcome::damaged},
      {"log ends after a right CK_A", {right[0]}, RawOutcome::handled},
      {"log ends after a wrong CK_A", {wrong_a[0]}, RawOutcome::damaged},
      {"log ends after the blocks", {}, RawOutcome::handled},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    quorvel::reset_run_records();
    obs_text_.clear();
    header_pending_ = true;
    SlipFlags.half_cycle[9] = true;
    const quorvel::EpochRecord before = EpochTable;
    ASSERT_EQ(decode(concat({payload, r.after})), r.outcome);
    // Only looked at: the scanner reads the checksum, or goes back to the class byte.
    EXPECT_EQ(rest(), r.after);
    if (r.outcome == RawOutcome::handled) {
      EXPECT_EQ(EpochTable.channel_count, 1);
      EXPECT_NE(obs_text_.find("G 7"), std::string::npos);
      EXPECT_FALSE(header_pending_);
      EXPECT_FALSE(SlipFlags.half_cycle[9]);  // cleared after the selected epoch
    } else {
      EXPECT_EQ(EpochTable.channel_count, before.channel_count);
      EXPECT_EQ(EpochTable.tow_s, before.tow_s);
      EXPECT_EQ(obs_text_, "");
      EXPECT_TRUE(header_pending_);
      EXPECT_FALSE(SlipFlags.loss_of_lock[7]);
      EXPECT_TRUE(SlipFlags.half_cycle[9]);
    }
  }
}

TEST_F(RawDecoderTest, ChannelCountZeroConsumesTheHeadAndWritesNothing) {
  header_pending_ = true;
  SlipFlags.loss_of_lock[7] = true;
  SlipFlags.half_cycle[0] = true;
  // The message's own checksum follows it; it is looked at, not consumed.
  const Bytes payload = raw_payload(kWeek, 5000, {});
  const Bytes trailer = checksum_of(payload);
  ASSERT_HANDLED(decode(concat({payload, trailer})));
  EXPECT_EQ(rest(), trailer);
  EXPECT_EQ(EpochTable.channel_count, 0);
  EXPECT_EQ(EpochTable.valid_count, 0);
  EXPECT_TRUE(EpochTable.selected);
  EXPECT_EQ(obs_text_, "");
  EXPECT_TRUE(header_pending_);
  // Selected, so the flags are cleared even though nothing was written.
  EXPECT_EQ(SlipFlags.loss_of_lock, (std::array<bool, 33>{}));
  EXPECT_EQ(SlipFlags.half_cycle, (std::array<bool, 33>{}));
}

TEST_F(RawDecoderTest, SixteenChannelsAreDecodedInFull) {
  const Bytes payload = raw_payload(kWeek, 0, numbered_channels(16));
  const Bytes trailer = concat({checksum_of(payload), {0x01}});
  ASSERT_HANDLED(decode(concat({payload, trailer})));
  EXPECT_EQ(rest(), trailer);
  EXPECT_EQ(EpochTable.channel_count, 16);
  EXPECT_EQ(EpochTable.valid_count, 16);
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(EpochTable.prn[k], static_cast<std::int32_t>(k + 1));
    EXPECT_TRUE(EpochTable.valid[k]);
  }
  EXPECT_NE(obs_text_.find("G16"), std::string::npos);
}

void expect_same_epoch(const quorvel::EpochRecord& got, const quorvel::EpochRecord& want) {
  EXPECT_EQ(got.channel_count, want.channel_count);
  EXPECT_EQ(got.valid_count, want.valid_count);
  EXPECT_EQ(got.tow_s, want.tow_s);
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.selected, want.selected);
  for (std::size_t k = 0; k < got.phase.size(); ++k) {
    SCOPED_TRACE("channel " + std::to_string(k + 1));
    EXPECT_EQ(got.phase[k], want.phase[k]);
    EXPECT_EQ(got.pseudorange[k], want.pseudorange[k]);
    EXPECT_EQ(got.doppler[k], want.doppler[k]);
    EXPECT_EQ(got.cno[k], want.cno[k]);
    EXPECT_EQ(got.prn[k], want.prn[k]);
    EXPECT_EQ(got.valid[k], want.valid[k]);
    EXPECT_EQ(got.snr_digit[k], want.snr_digit[k]);
    EXPECT_EQ(got.quality[k], want.quality[k]);
  }
}

TEST_F(RawDecoderTest, MoreThanSixteenChannelsConsumeOnlyTheHeadAndChangeNothing) {
  quorvel::RunOptions.decimation_s = 5;
  ASSERT_HANDLED(
      decode(raw_payload(kWeek, kOffGridMs, {Channel{.satellite = 3, .loss_of_lock = 1}})));
  const quorvel::EpochRecord before = EpochTable;
  const quorvel::SlipFlagsRecord flags_before = SlipFlags;
  header_pending_ = true;

  for (int n : {17, 255}) {
    SCOPED_TRACE(std::to_string(n) + " channels");
    // Blocks that would change everything if they were read: a selected epoch whose channels
    // would be written and would then clear the slip flags.
    Bytes payload = raw_payload(kWeek, 5000, numbered_channels(n, Channel{.loss_of_lock = 3}));
    ASSERT_HANDLED(decode(payload));
    EXPECT_EQ(rest(), Bytes(payload.begin() + 8, payload.end()));
    expect_same_epoch(EpochTable, before);
    EXPECT_EQ(SlipFlags.loss_of_lock, flags_before.loss_of_lock);
    EXPECT_EQ(SlipFlags.half_cycle, flags_before.half_cycle);
    EXPECT_EQ(obs_text_, "");
    EXPECT_TRUE(header_pending_);
  }
}

TEST_F(RawDecoderTest, EndOfInputInsideThePayloadEndsTheMessageUnwritten) {
  header_pending_ = true;
  const Bytes full = raw_payload(kWeek, 5000, {Channel{.satellite = 3}, Channel{.satellite = 4}});
  ASSERT_EQ(full.size(), 56U);
  // Cut inside the head, right after it, inside the first block, between the blocks and one
  // byte short of the end.
  for (std::size_t cut : {0U, 5U, 7U, 8U, 20U, 32U, 40U, 55U}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    EXPECT_EQ(decode(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))),
              RawOutcome::input_ended);
    EXPECT_EQ(obs_text_, "");
    EXPECT_TRUE(header_pending_);
  }
  EXPECT_EQ(decode(full), RawOutcome::handled);
  EXPECT_EQ(rest(), Bytes{});
}

}  // namespace
