// Whole conversions in-process over a byte log: sync search, frame reading, where the end of the
// input falls, and the report on standard output. Each case is also read from a file through
// tiny buffers, so that every field of the log straddles a refill somewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

using test::Bytes;
using test::Channel;
using test::concat;
using test::frame;
using test::InProcessRun;
using test::kLastStartLine;
using test::kNoDrops;
using test::raw_message;
using test::raw_payload;
using test::run_in_process;

// Week 1374, time of week 0 is 2006-05-07 00:00:00; one default channel: PRN 5, carrier phase
// 110393624.512, pseudorange 21007368.283, C/No 45 dBHz (digit 8), no loss of lock.
const Bytes& first_raw_payload() {
  static const Bytes payload = raw_payload(1374, 0, {Channel{}});
  return payload;
}
const Bytes& first_raw_message() {
  static const Bytes message = raw_message(1374, 0, {Channel{}});
  return message;
}
const std::string kFirstEpoch =
    "  2006    05    07    00    00    0.0000000     GPS         TIME OF FIRST OBS\r\n" +
    std::string(test::kEndOfHeaderLine) +
    "  6  5  7  0  0  0.0000000  0  1G 5\r\n"
    " 110393624.51208  21007368.283 8\r\n";

Bytes head(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}
Bytes drop_tail(const Bytes& bytes, std::size_t n) { return head(bytes, bytes.size() - n); }

// The observation file after the lines of RINHDR, whose last line is the same for every switch.
std::string after_header(const std::string& obs) {
  std::size_t at = obs.find(kLastStartLine);
  if (at == std::string::npos) {
    ADD_FAILURE() << "header not found in: " << obs;
    return obs;
  }
  return obs.substr(at + kLastStartLine.size());
}

struct ScanCase {
  std::string name;
  Bytes log;
  std::string out;               // the whole of standard output
  std::string obs_after_header;  // what the scan added to the observation file
  std::vector<std::string> args = {};
};

std::string counts(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (std::string_view l : lines) {
    s += l;
    s += "\r\n";
  }
  s += kNoDrops;
  return s;
}

std::vector<ScanCase> scan_cases() {
  const Bytes empty_frame = frame(0x0A, 0x04, {});  // counted in every end-of-input case
  const std::string_view empty_frame_line = "cls,id=  10   4  count=        1";

  Bytes thousand(1000);
  // A skipped payload is not searched: it holds a complete frame that must not be counted.
  const Bytes hidden = frame(0x05, 0x01, {0x00, 0x00});
  for (std::size_t i = 0; i < thousand.size(); ++i) thousand[i] = hidden[i % hidden.size()];

  // 17 channels announced: only the head is read. The first two block bytes become the checksum
  // although they are a sync pair; the pair right after them starts an empty frame, a whole frame
  // hidden further in the blocks is found by the sync search, and the rest is noise.
  Bytes blocks = {0xB5, 0x62, 0xB5, 0x62, 0x0C, 0x01, 0x00, 0x00, 0xAA, 0xBB};
  const Bytes inner = frame(0x0B, 0x30, {0x01, 0x02});
  blocks.insert(blocks.end(), inner.begin(), inner.end());
  blocks.resize(24 * 17, 0x00);
  Bytes seventeen = raw_payload(1374, 0, {}, 17);
  seventeen.insert(seventeen.end(), blocks.begin(), blocks.end());

  const Bytes raw = first_raw_message();
  const Bytes next = frame(0x01, 0x02, {});

  return {
      {"EmptyInput", {}, std::string(kNoDrops), ""},
      {"NoiseWithoutSyncPair",
       {0x01, 0x62, 0xB5, 0xB5, 0x00, 0x62, 0x62, 0x00, 0xFF, 0xB5},
       std::string(kNoDrops),
       ""},
      {"DoubleFirstSyncByte", concat({{0xB5}, frame(0x01, 0x02, {0x07, 0x08, 0x09})}),
       counts({"cls,id=   1   2  count=        1"}), ""},
      {"ReversedPairIsNoFrame",
       {0x62, 0xB5, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00},
       std::string(kNoDrops),
       ""},
      // The two bytes after a length-0 header are its checksum even when they read 0xB5 0x62.
      {"ZeroLengthFrameTakesNextTwoBytes",
       {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0xB5, 0x62, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00},
       counts({empty_frame_line}),
       ""},
      {"ZeroLengthFrameThenFrame", concat({empty_frame, frame(0x0A, 0x05, {0x01})}),
       counts({empty_frame_line, "cls,id=  10   5  count=        1"}), ""},
      {"ThousandBytePayloadReadPast",
       concat({frame(0x0A, 0x0B, thousand), frame(0x0B, 0x01, {0x01})}),
       counts({"cls,id=  10  11  count=        1", "cls,id=  11   1  count=        1"}), ""},
      {"ClassAndIdAreUnsigned",
       concat({frame(0xFF, 0xFF, {0x01}), frame(0x80, 0x01, {}), frame(0x00, 0x00, {0x02})}),
       counts({"cls,id=   0   0  count=        1", "cls,id= 128   1  count=        1",
               "cls,id= 255 255  count=        1"}),
       ""},
      {"SortedByClassThenId",
       concat({frame(0x0A, 0x09, {0x01}), frame(0x01, 0x30, {}), frame(0x0A, 0x09, {0x02}),
               frame(0x01, 0x20, {0x03, 0x04})}),
       counts({"cls,id=   1  32  count=        1", "cls,id=   1  48  count=        1",
               "cls,id=  10   9  count=        2"}),
       ""},
      // The checksum of a message other than a raw measurement is not tested: it counts all the
      // same.
      {"BadChecksumCounted",
       {0xB5, 0x62, 0x01, 0x02, 0x01, 0x00, 0x33, 0x00, 0x00},
       counts({"cls,id=   1   2  count=        1"}),
       ""},

      // Where the input ends. The frame before is always complete and counted.
      {"EndAfterFirstSyncByte", concat({empty_frame, {0xB5}}), counts({empty_frame_line}), ""},
      {"EndAfterSyncPair", concat({empty_frame, {0xB5, 0x62}}), counts({empty_frame_line}), ""},
      {"EndInsideHeader", concat({empty_frame, {0xB5, 0x62, 0x01, 0x06, 0x03}}),
       counts({empty_frame_line}), ""},
      {"EndInsideSkippedPayload",
       concat({empty_frame, {0xB5, 0x62, 0x01, 0x06, 0x03, 0x00, 0xAA, 0xBB}}),
       counts({empty_frame_line}), ""},
      {"EndBeforeChecksum",
       concat({empty_frame, {0xB5, 0x62, 0x01, 0x06, 0x03, 0x00, 0xAA, 0xBB, 0xCC}}),
       counts({"cls,id=   1   6  count=        1", empty_frame_line}), ""},
      {"EndBetweenChecksumBytes",
       concat({empty_frame, {0xB5, 0x62, 0x01, 0x06, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x11}}),
       counts({"cls,id=   1   6  count=        1", empty_frame_line}), ""},
      // Reading past an empty payload with no byte left meets the end of the input.
      {"EndRightAfterZeroLengthHeader", concat({empty_frame, {0xB5, 0x62, 0x01, 0x06, 0x00, 0x00}}),
       counts({empty_frame_line}), ""},
      {"RawEndBeforeChecksum", drop_tail(raw, 2), counts({"cls,id=   2  16  count=        1"}),
       kFirstEpoch},
      {"RawEndBetweenChecksumBytes", drop_tail(raw, 1),
       counts({"cls,id=   2  16  count=        1"}), kFirstEpoch},
      // The end inside a raw payload ends the run like any other cut frame: nothing of the
      // message is written or counted, and the report follows.
      {"RawCutInsideChannelBlock", concat({next, drop_tail(raw, 2 + 10)}),
       counts({"cls,id=   1   2  count=        1"}), ""},
      {"RawCutInsideHead", concat({next, head(raw, 6 + 5)}),
       counts({"cls,id=   1   2  count=        1"}), ""},

      // The raw decoder reads by channel count, not by the declared length.
      {"RawDeclaringLengthZero", concat({frame(0x02, 0x10, first_raw_payload(), 0), next}),
       counts({"cls,id=   1   2  count=        1", "cls,id=   2  16  count=        1"}),
       kFirstEpoch},
      {"RawDeclaringTooLongLength", concat({frame(0x02, 0x10, first_raw_payload(), 600), next}),
       counts({"cls,id=   1   2  count=        1", "cls,id=   2  16  count=        1"}),
       kFirstEpoch},
      {"SeventeenChannels", concat({frame(0x02, 0x10, seventeen), next}),
       counts({"cls,id=   1   2  count=        1", "cls,id=   2  16  count=        1",
               "cls,id=  11  48  count=        1", "cls,id=  12   1  count=        1"}),
       ""},

      // The switch echo comes first, the report last.
      {"EchoBeforeReport",
       concat({raw, next}),
       std::string(test::kEchoDrop) + std::string(test::kEchoDecimate) +
           counts({"cls,id=   1   2  count=        1", "cls,id=   2  16  count=        1"}),
       kFirstEpoch,
       {"-d", "-r"}},
  };
}

// The default channel (PRN 5) at `seconds` past 2006-05-07 00:00:00 with loss-of-lock digit
// `lli`, as an epoch record; with `first`, TIME OF FIRST OBS and END OF HEADER in front of it.
std::string one_channel_epoch(int seconds, char lli, bool first = false) {
  char clock[12];
  std::snprintf(clock, sizeof clock, "%2d.0000000", seconds);
  std::string text;
  if (first) {
    text += std::string("  2006    05    07    00    00   ") + clock +
            "     GPS         TIME OF FIRST OBS\r\n" + std::string(test::kEndOfHeaderLine);
  }
  text += std::string("  6  5  7  0  0 ") + clock + "  0  1G 5\r\n";
  text += std::string(" 110393624.512") + lli + "8  21007368.283 8\r\n";
  return text;
}

// Sixteen channels, PRN 1 to 16: the largest message the decoder reads.
Bytes sixteen_channel_message() { return raw_message(1374, 1000, test::numbered_channels(16)); }

// A copy of `bytes` with bit 0 of byte `at` (counted from the sync pair) flipped.
Bytes flip_bit(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

// Raw-measurement messages that lost or changed bytes on the way: the checksum after the blocks
// tells them apart, and they change nothing but their count.
std::vector<ScanCase> damaged_cases() {
  Channel lock_lost;
  lock_lost.loss_of_lock = 3;
  lock_lost.quality = 4;  // dropped and counted by -d, were the message intact
  const Bytes first = raw_message(1374, 0, {Channel{}});
  const Bytes damaged_lock_lost = flip_bit(raw_message(1374, 1000, {lock_lost}), 6 + 8 + 3);
  const Bytes second = raw_message(1374, 2000, {Channel{}});
  const Bytes nav = frame(0x01, 0x02, {});
  const std::string_view nav_line = "cls,id=   1   2  count=        1";
  // Two channels announced, the second block and the checksum lost in transmission.
  Bytes cut = raw_message(1374, 0, {Channel{}, Channel{}});
  cut.resize(cut.size() - 24 - 2);
  // Under -r: a loss of lock noted in a skipped epoch, then a selected message that would clear
  // the flags, then the next written epoch.
  Channel skipped_lock = Channel{};
  skipped_lock.loss_of_lock = 1;
  const Bytes off_grid = raw_message(1374, 1000, {skipped_lock});
  const Bytes on_grid_10 = raw_message(1374, 10000, {Channel{}});
  const std::string r_echo(test::kEchoDecimate);

  return {
      // A flipped bit in a block: its loss-of-lock bits do not reach the next epoch.
      {"DamagedBetweenIntactOnes", concat({first, damaged_lock_lost, second}),
       counts({"cls,id=   2  16  count=        3"}),
       one_channel_epoch(0, '0', true) + one_channel_epoch(2, '0')},
      // With -d its weak measurement is neither dropped nor counted.
      {"DamagedCountsNoDrop",
       concat({first, damaged_lock_lost, second}),
       std::string(test::kEchoDrop) + counts({"cls,id=   2  16  count=        3"}),
       one_channel_epoch(0, '0', true) + one_channel_epoch(2, '0'),
       {"-d"}},
      {"DamagedFirstMessage", concat({flip_bit(first, 6 + 8 + 20), second}),
       counts({"cls,id=   2  16  count=        2"}), one_channel_epoch(2, '0', true)},
      // The blocks it announces run into the next frames: those are found and handled.
      {"CutMessageSwallowsNextFrames", concat({cut, nav, second}),
       counts({nav_line, "cls,id=   2  16  count=        2"}), one_channel_epoch(2, '0', true)},
      {"OnlySecondChecksumByteWrong", concat({flip_bit(first, first.size() - 1), nav}),
       counts({nav_line, "cls,id=   2  16  count=        1"}), ""},
      {"OnlyFirstChecksumByteWrong", concat({flip_bit(first, first.size() - 2), nav}),
       counts({nav_line, "cls,id=   2  16  count=        1"}), ""},
      // A selected message, damaged, clears no loss-of-lock flag: the one noted in the skipped
      // epoch reaches the next written epoch. An intact one would have cleared it.
      {"DamagedSelectedMessageClearsNoFlags",
       concat({off_grid, flip_bit(raw_message(1374, 5000, {Channel{}}), 6 + 8 + 4), on_grid_10}),
       r_echo + counts({"cls,id=   2  16  count=        3"}),
       one_channel_epoch(10, '1', true),
       {"-r"}},
      {"DamagedZeroChannelMessageClearsNoFlags",
       concat({off_grid, flip_bit(raw_message(1374, 5000, {}), 6 + 1), on_grid_10}),
       r_echo + counts({"cls,id=   2  16  count=        3"}),
       one_channel_epoch(10, '1', true),
       {"-r"}},
      {"IntactZeroChannelMessageClearsFlags",
       concat({off_grid, raw_message(1374, 5000, {}), on_grid_10}),
       r_echo + counts({"cls,id=   2  16  count=        3"}),
       one_channel_epoch(10, '0', true),
       {"-r"}},
      // A log that ends after CK_A is tested against that byte: a wrong one marks the message
      // damaged (a right one converts it: RawEndBetweenChecksumBytes).
      {"WrongChecksumCutAfterFirstByte", drop_tail(flip_bit(first, first.size() - 2), 1),
       counts({"cls,id=   2  16  count=        1"}), ""},
      {"WrongFirstChecksumByteThenFrames",
       concat({drop_tail(flip_bit(first, first.size() - 2), 1), nav, second}),
       counts({nav_line, "cls,id=   2  16  count=        2"}), one_channel_epoch(2, '0', true)},
      // The largest message the decoder reads, damaged: the search goes back to its class byte
      // from the furthest point a damaged message can reach.
      {"DamagedSixteenChannels",
       concat({flip_bit(sixteen_channel_message(), 6 + 8 + 15 * 24), nav, second}),
       counts({nav_line, "cls,id=   2  16  count=        2"}), one_channel_epoch(2, '0', true)},
  };
}

// A damaged 16-channel message through a reader of every size from one byte to past the
// largest frame: the bytes back to its class byte must still be there, whichever refill it
// straddles.
TEST(FrameScannerRewind, DamagedSixteenChannelsThroughEveryBufferSize) {
  const Bytes log =
      concat({frame(0x01, 0x02, {}), flip_bit(sixteen_channel_message(), 6 + 8 + 15 * 24 + 23),
              raw_message(1374, 2000, {Channel{}})});
  const InProcessRun whole = run_in_process(log, {});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(after_header(whole.obs), one_channel_epoch(2, '0', true));
  for (std::size_t capacity = 1; capacity <= 2 * log.size(); ++capacity) {
    SCOPED_TRACE("buffer capacity " + std::to_string(capacity));
    const InProcessRun run = run_in_process(log, {}, capacity);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out, whole.out);
    ASSERT_EQ(test::mask_creation_stamp(run.obs), test::mask_creation_stamp(whole.obs));
  }
}

// Test names are enough to tell the cases apart in failure messages.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class FrameScannerTest : public ::testing::TestWithParam<ScanCase> {};

void expect_run(const ScanCase& c, const InProcessRun& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(after_header(r.obs), c.obs_after_header);
}

TEST_P(FrameScannerTest, InMemory) {
  const ScanCase& c = GetParam();
  expect_run(c, run_in_process(c.log, c.args));
}

TEST_P(FrameScannerTest, FromFileThroughSmallBuffers) {
  const ScanCase& c = GetParam();
  for (std::size_t capacity : {1U, 2U, 3U, 7U, 4096U}) {
    SCOPED_TRACE("buffer capacity " + std::to_string(capacity));
    expect_run(c, run_in_process(c.log, c.args, capacity));
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, FrameScannerTest, ::testing::ValuesIn(scan_cases()),
                         [](const ::testing::TestParamInfo<ScanCase>& case_info) {
                           return case_info.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(DamagedRaw, FrameScannerTest, ::testing::ValuesIn(damaged_cases()),
                         [](const ::testing::TestParamInfo<ScanCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace quorvel
