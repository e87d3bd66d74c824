// The built program on hostile input: noise, lying lengths, floods of frames, impossible field
// values, and files that the user running it may not read or write. Each run must end in one of
// the program's defined ways (report and status 0, or one error line and its status), in bounded
// time and memory, with every line it wrote intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion_harness.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/program_run.hpp"
#include "support/ubx_builder.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::fuzzing::check_outputs;
using quorvel::fuzzing::count_sync_pairs;
using quorvel::fuzzing::Invocation;
using quorvel::fuzzing::ParsedRun;
using quorvel::fuzzing::plain_invocation;
using namespace quorvel::test;

#if QUORVEL_PROGRAM_UNDER_ASAN
constexpr long kMaxRssKb = 1024 * 1024;  // the sanitizer's shadow memory counts too
#else
constexpr long kMaxRssKb = 64 * 1024;
#endif

const std::string kNoDropLines(kNoDrops);

class HostileInput : public ::testing::Test {
 protected:
  // The program in the sandbox on the log written last, with a bound on its time.
  Outcome run(const std::vector<std::string>& arguments) {
    return box_.run(arguments, {.time_limit = std::chrono::seconds(120)});
  }

  // A normal end: status 0, nothing on standard error, and outputs that pass every check of
  // the conversion harness for this log and these switches.
  void expect_normal_end(const Outcome& o, const Bytes& log, const Invocation& inv,
                         ParsedRun* parsed = nullptr) {
    EXPECT_FALSE(o.timed_out);
    ASSERT_EQ(o.signal, 0) << "killed by a signal";
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_LE(o.max_rss_kb, kMaxRssKb);
    ASSERT_TRUE(fs::exists(box_.obs()));
    EXPECT_EQ(check_outputs(log, inv.expect, o.out, o.obs, parsed), "");
  }

  Sandbox box_;
};

// ---------------------------------------------------------------------------------------------
// Logs

// Deterministic noise: the raw 32-bit outputs of mt19937, which the standard fixes.
Bytes noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  for (std::size_t i = 0; i < size; i += 4) {
    const auto w = static_cast<std::uint32_t>(gen());
    for (std::size_t k = 0; k < 4 && i + k < size; ++k)
      b[i + k] = static_cast<unsigned char>(w >> (8 * k));
  }
  return b;
}

Bytes noise_without_sync(std::size_t size, std::uint32_t seed) {
  Bytes b = noise(size, seed);
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (b[i] == 0xB5 && b[i + 1] == 0x62) b[i + 1] = 0x63;
  }
  return b;
}

// A raw-measurement frame whose head announces `n` channels and carries n default blocks.
Bytes announcing(int n) { return raw_message(1374, 1000, numbered_channels(n)); }

// F14.3 of the builder's default channel values, and of values that do not fit or are not
// numbers at all.
const std::string kPhase = " 110393624.512";     // 110393624.512 cycles
const std::string kRange = "  21007368.283";     // 21007368.283 m
const std::string kDoppler = "     -1234.567";   // -1234.567F widened: -1234.5670166015625
const std::string kCno45 = "        45.000";     // C/No byte 45
const std::string kQuality7 = "         7.000";  // quality 7
const std::string kNaN = "           NaN";
const std::string kInf = "      Infinity";
const std::string kNegInf = "     -Infinity";
const std::string kStars = "**************";

enum class Layout { normal, full, quality };

// One observation line from its field texts and digits.
std::string observation(Layout layout, const std::string& phase, const std::string& range,
                        const std::string& third, const std::string& cno, char lli, char snr) {
  std::string digits{lli, snr};
  if (layout == Layout::normal) return phase + digits + range + " " + snr;
  return phase + digits + range + digits + third + digits + cno + digits;
}

std::string count_line(const char* text) { return std::string(text) + "\r\n"; }

// ---------------------------------------------------------------------------------------------
// Logs that must end in the report, with exact standard output

struct ExactCase {
  const char* name;
  Bytes (*log)();
  std::string out;  // all of standard output (no switches given)
};

// Frames at 0, 25278, 50556, ...: each reads class 0xB5, ID 0x62 and length 0x62B5 = 25269 from
// the pairs, skips that, reads two checksum bytes and ends on an odd offset, one byte before
// the next pair. Frame k is counted when its payload ends inside the 1 MiB:
// 25278 k + 25275 <= 1048576, so k = 0..40.
Bytes sync_everywhere() {
  Bytes b(1 << 20);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    b[i] = 0xB5;
    b[i + 1] = 0x62;
  }
  return b;
}

Bytes zero_length_frames(bool cut_last) {
  Bytes one = frame(0x05, 0x01, {});
  Bytes b;
  b.reserve(one.size() * 100000);
  for (int i = 0; i < 100000; ++i) b.insert(b.end(), one.begin(), one.end());
  // Without its checksum, the last frame ends right after its header: reading past its empty
  // payload meets the end of the input, so it is not counted.
  if (cut_last) b.resize(b.size() - 2);
  return b;
}

// A raw measurement announcing 17 channels whose blocks hide two frames: one at the start of
// the blocks, whose sync pair is taken as the checksum of the abandoned message, and one
// further on, which the resumed sync search finds and counts. A good raw measurement follows.
Bytes hiding_frames() {
  Bytes blocks(17 * 24, 0x00);
  const Bytes swallowed = frame(0x01, 0x03, {});
  const Bytes found = frame(0x01, 0x04, {});
  std::copy(swallowed.begin(), swallowed.end(), blocks.begin());
  std::copy(found.begin(), found.end(), blocks.begin() + 24);
  Bytes payload = raw_payload(1374, 1000, {}, 17);
  payload.insert(payload.end(), blocks.begin(), blocks.end());
  return concat({frame(0x02, 0x10, payload), raw_message(1374, 2000, {Channel{}})});
}

const ExactCase kExactCases[] = {
    {"empty log", [] { return Bytes{}; }, kNoDropLines},
    {"1 MB of noise without a sync pair", [] { return noise_without_sync(1000000, 7); },
     kNoDropLines},
    {"sync pair at every other byte", sync_everywhere,
     count_line("cls,id= 181  98  count=       41") + kNoDropLines},
    {"length 65535 declared at the end of the log",
     [] {
       Bytes b = concat({frame(0x01, 0x02, Bytes(4, 0)), {0xB5, 0x62, 0x0A, 0x04, 0xFF, 0xFF}});
       b.insert(b.end(), 1000, 0x00);
       return b;
     },
     count_line("cls,id=   1   2  count=        1") + kNoDropLines},
    {"100000 frames of length 0", [] { return zero_length_frames(false); },
     count_line("cls,id=   5   1  count=   100000") + kNoDropLines},
    {"100000 frames of length 0, the last one cut after its header",
     [] { return zero_length_frames(true); },
     count_line("cls,id=   5   1  count=    99999") + kNoDropLines},
    {"raw measurement announcing 17 channels, then a good one",
     [] {
       return concat({announcing(17), raw_message(1374, 2000, {Channel{}})});
     },
     count_line("cls,id=   2  16  count=        2") + kNoDropLines},
    {"raw measurement announcing 17 channels whose blocks hide frames", hiding_frames,
     count_line("cls,id=   1   4  count=        1") +
         count_line("cls,id=   2  16  count=        2") + kNoDropLines},
    {"raw measurement announcing 255 channels, then a good one",
     [] {
       return concat({announcing(255), raw_message(1374, 2000, {Channel{}})});
     },
     count_line("cls,id=   2  16  count=        2") + kNoDropLines},
    {"raw measurement declaring length 65535, payload of one channel",
     [] { return frame(0x02, 0x10, raw_payload(1374, 2000, {Channel{}}), 65535); },
     count_line("cls,id=   2  16  count=        1") + kNoDropLines},
    {"raw measurement declaring length 65535, log ends before its checksum",
     [] {
       Bytes b = frame(0x02, 0x10, raw_payload(1374, 2000, {Channel{}}), 65535);
       b.resize(b.size() - 2);
       return b;
     },
     count_line("cls,id=   2  16  count=        1") + kNoDropLines},
};

TEST_F(HostileInput, LogsThatEndInTheReport) {
  for (const ExactCase& c : kExactCases) {
    SCOPED_TRACE(c.name);
    const Bytes log = c.log();
    box_.write_log(log);
    const Invocation inv = plain_invocation({});
    ParsedRun parsed;
    Outcome o = run({});
    expect_normal_end(o, log, inv, &parsed);
    EXPECT_EQ(o.out, c.out);
    // Only the good raw measurements become epochs, each one observation of PRN 5.
    for (const auto& epoch : parsed.obs.epochs) {
      ASSERT_EQ(epoch.prns, std::vector<int>{5});
      EXPECT_EQ(epoch.observations[0],
                observation(Layout::normal, kPhase, kRange, "", "", '0', '8'));
    }
    EXPECT_EQ(parsed.obs.epochs.size(),
              static_cast<std::size_t>(parsed.report.count_of(2, 16) > 0 ? 1 : 0));
  }
}

TEST(HostileInputLogs, AnnouncedChannelBlocksHoldNoSyncPair) {
  // The exact counts above rest on the skipped blocks not starting a frame of their own.
  EXPECT_EQ(count_sync_pairs(announcing(255)), 1U);
  EXPECT_EQ(count_sync_pairs(announcing(17)), 1U);
}

TEST_F(HostileInput, RandomNoiseUnderEverySwitch) {
  const Bytes log = noise(1000000, 12345);
  ASSERT_GT(count_sync_pairs(log), 5U);  // some frames start by chance
  box_.write_log(log);
  const Invocation invocations[] = {plain_invocation({}), plain_invocation({"-q", "-d"}),
                                    plain_invocation({"-f", "-r"})};
  for (const Invocation& inv : invocations) {
    SCOPED_TRACE(testing::PrintToString(inv.arguments));
    expect_normal_end(run(inv.arguments), log, inv);
  }
}

// ---------------------------------------------------------------------------------------------
// Non-finite and huge reals in every real field, in every layout

struct ExtremeReal {
  double as_double;
  float as_float;  // for the 32-bit Doppler
  std::string text;
};

TEST_F(HostileInput, NonFiniteAndHugeRealsInEveryField) {
  const double inf = std::numeric_limits<double>::infinity();
  const ExtremeReal values[] = {
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), kNaN},
      {inf, std::numeric_limits<float>::infinity(), kInf},
      {-inf, -std::numeric_limits<float>::infinity(), kNegInf},
      {1e300, 3.0e38F, kStars},
  };
  // Twelve channels, PRN 1..12: phase, pseudorange and Doppler each take every value.
  std::vector<Channel> channels;
  struct Expected {
    std::string phase = kPhase, range = kRange, doppler = kDoppler;
  };
  std::vector<Expected> expected;
  int prn = 1;
  for (int field = 0; field < 3; ++field) {
    for (const ExtremeReal& v : values) {
      Channel ch{.satellite = static_cast<std::uint8_t>(prn++)};
      Expected e;
      if (field == 0) {
        ch.phase = v.as_double;
        e.phase = v.text;
      } else if (field == 1) {
        ch.pseudorange = v.as_double;
        e.range = v.text;
      } else {
        ch.doppler = v.as_float;
        e.doppler = v.text;
      }
      channels.push_back(ch);
      expected.push_back(e);
    }
  }
  const Bytes log = raw_message(1374, 1000, channels);
  box_.write_log(log);

  struct Run {
    Invocation inv;
    Layout layout;
  };
  // -d keeps them all: quality 7, and a phase that is not a number or is huge is no weak phase.
  const Run runs[] = {{plain_invocation({}), Layout::normal},
                      {plain_invocation({"-f"}), Layout::full},
                      {plain_invocation({"-q"}), Layout::quality},
                      {plain_invocation({"-d"}), Layout::normal}};
  for (const Run& r : runs) {
    SCOPED_TRACE(testing::PrintToString(r.inv.arguments));
    ParsedRun parsed;
    expect_normal_end(run(r.inv.arguments), log, r.inv, &parsed);
    ASSERT_EQ(parsed.obs.epochs.size(), 1U);
    const auto& epoch = parsed.obs.epochs[0];
    ASSERT_EQ(epoch.observations.size(), 12U);
    for (std::size_t k = 0; k < 12; ++k) {
      SCOPED_TRACE("PRN " + std::to_string(k + 1));
      const Expected& e = expected[k];
      std::string third = r.layout == Layout::quality ? kQuality7 : e.doppler;
      EXPECT_EQ(epoch.observations[k],
                observation(r.layout, e.phase, e.range, third, kCno45, '0', '8'));
    }
    EXPECT_EQ(parsed.report.drops, (std::array<std::int64_t, 3>{0, 0, 0}));
  }
}

// ---------------------------------------------------------------------------------------------
// Every byte value in every byte field of a channel block

enum class ByteField { satellite, quality, cno, loss_of_lock };

// 256 messages one second apart, message v carrying one channel with byte v in `field`.
Bytes every_byte_value(ByteField field) {
  Bytes log;
  for (int v = 0; v < 256; ++v) {
    Channel ch;
    auto b = static_cast<std::uint8_t>(v);
    switch (field) {
      case ByteField::satellite: ch.satellite = b; break;
      case ByteField::quality: ch.quality = static_cast<std::int8_t>(b); break;
      case ByteField::cno: ch.cno = b; break;
      case ByteField::loss_of_lock: ch.loss_of_lock = b; break;
    }
    Bytes m = raw_message(1374, (v + 1) * 1000, {ch});
    log.insert(log.end(), m.begin(), m.end());
  }
  return log;
}

std::string real_of(int v) {
  std::string s = std::to_string(v) + ".000";
  return std::string(14 - s.size(), ' ') + s;
}

// The signal-strength digit for a C/No byte: 12 or less 1, 13-17 2, ..., 48 or more 9.
char snr_of(int cno) { return static_cast<char>('1' + std::clamp((cno - 8) / 5, 0, 8)); }

struct ByteCase {
  const char* name;
  ByteField field;
  Invocation inv;
  Layout layout;
  std::size_t epochs;
  std::array<std::int64_t, 3> drops;
  bool (*written)(int v);  // whether message v becomes an epoch
  // The observation line of the epoch written for message v.
  std::string (*line)(int v, Layout layout);
};

bool always(int) { return true; }
bool valid_satellite(int v) { return v >= 1 && v <= 32; }
bool strong_quality(int v) { return static_cast<std::int8_t>(v) >= 7; }
bool on_five_second_grid(int v) { return (v + 1) % 5 == 0; }  // time of week (v + 1) s

const ByteCase kByteCases[] = {
    {"satellite, default layout",
     ByteField::satellite,
     plain_invocation({}),
     Layout::normal,
     32,
     {0, 0, 0},
     valid_satellite,
     [](int, Layout l) { return observation(l, kPhase, kRange, "", "", '0', '8'); }},
    {"satellite, quality dump",
     ByteField::satellite,
     plain_invocation({"-q"}),
     Layout::quality,
     32,
     {0, 0, 0},
     valid_satellite,
     [](int, Layout l) { return observation(l, kPhase, kRange, kQuality7, kCno45, '0', '8'); }},
    {"quality, quality dump",
     ByteField::quality,
     plain_invocation({"-q"}),
     Layout::quality,
     256,
     {0, 0, 0},
     always,
     [](int v, Layout l) {
       return observation(l, kPhase, kRange, real_of(static_cast<std::int8_t>(v)), kCno45, '0',
                          '8');
     }},
    // Quality 7..127 survive; 5 and 6 once each; -128..4, 133 values, count as MQI=4.
    {"quality, quality dump, drop bad phase",
     ByteField::quality,
     plain_invocation({"-q", "-d"}),
     Layout::quality,
     121,
     {133, 1, 1},
     strong_quality,
     [](int v, Layout l) {
       return observation(l, kPhase, kRange, real_of(static_cast<std::int8_t>(v)), kCno45, '0',
                          '8');
     }},
    {"quality, drop bad phase",
     ByteField::quality,
     plain_invocation({"-d"}),
     Layout::normal,
     121,
     {133, 1, 1},
     strong_quality,
     [](int, Layout l) { return observation(l, kPhase, kRange, "", "", '0', '8'); }},
    {"C/No, full dump",
     ByteField::cno,
     plain_invocation({"-f"}),
     Layout::full,
     256,
     {0, 0, 0},
     always,
     [](int v, Layout l) {
       return observation(l, kPhase, kRange, kDoppler, real_of(static_cast<std::int8_t>(v)), '0',
                          snr_of(v));
     }},
    {"C/No, default layout",
     ByteField::cno,
     plain_invocation({}),
     Layout::normal,
     256,
     {0, 0, 0},
     always,
     [](int v, Layout l) { return observation(l, kPhase, kRange, "", "", '0', snr_of(v)); }},
    // Every epoch is written and clears the flags: the digit is bits 0 and 1 of the byte.
    {"loss of lock, default layout",
     ByteField::loss_of_lock,
     plain_invocation({}),
     Layout::normal,
     256,
     {0, 0, 0},
     always,
     [](int v, Layout l) {
       return observation(l, kPhase, kRange, "", "", static_cast<char>('0' + (v & 3)), '8');
     }},
    // Every fifth message is written; it gathers the loss-of-lock bits of itself and the four
    // skipped before it, among which two are odd, and keeps its own half-cycle bit.
    {"loss of lock, decimated",
     ByteField::loss_of_lock,
     plain_invocation({"-r", "-f"}),
     Layout::full,
     51,
     {0, 0, 0},
     on_five_second_grid,
     [](int v, Layout l) {
       return observation(l, kPhase, kRange, kDoppler, kCno45,
                          static_cast<char>('1' + 2 * ((v >> 1) & 1)), '8');
     }},
};

TEST_F(HostileInput, EveryByteValueInEveryByteField) {
  for (const ByteCase& c : kByteCases) {
    SCOPED_TRACE(c.name);
    const Bytes log = every_byte_value(c.field);
    box_.write_log(log);
    ParsedRun parsed;
    expect_normal_end(run(c.inv.arguments), log, c.inv, &parsed);
    EXPECT_EQ(parsed.report.count_of(2, 16), 256);
    EXPECT_EQ(parsed.report.drops, c.drops);
    ASSERT_EQ(parsed.obs.epochs.size(), c.epochs);

    std::size_t e = 0;
    for (int v = 0; v < 256; ++v) {
      if (!c.written(v)) continue;
      SCOPED_TRACE("byte " + std::to_string(v));
      ASSERT_LT(e, parsed.obs.epochs.size());
      const auto& epoch = parsed.obs.epochs[e++];
      ASSERT_EQ(epoch.prns, std::vector<int>{c.field == ByteField::satellite ? v : 5});
      EXPECT_EQ(epoch.observations[0], c.line(v, c.layout));
    }
    EXPECT_EQ(e, c.epochs);
  }
}

// ---------------------------------------------------------------------------------------------
// Files the user may not use. The program runs as user nobody here, so these runs stay out of
// the end-to-end tests, whose program runs a memory checker follows as the same user. The other
// files a run is refused are rows of the end-to-end error table.

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

const std::string kOlderFile = "an older observation file\r\n";

struct RefusedFile {
  std::string name;
  void (*prepare)(const Sandbox&);  // the log, and an older observation file or none
  std::vector<std::string> args;
  int unit;       // of the refused file: 1 the log, 2 the observation file
  bool obs_kept;  // the older observation file stays as it was; without one, none is made
};

void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

const RefusedFile kRefusedFiles[] = {
    {"UnreadableInput",
     [](const Sandbox& box) {
       box.write_log(raw_message(1374, 1000, {Channel{}}));
       fs::permissions(box.log(), fs::perms::owner_write);
     },
     {"-q"},
     1,
     false},
    // The switches are read only after both files are open: nothing is echoed.
    {"ReadOnlyObservationFile",
     [](const Sandbox& box) {
       box.write_log(raw_message(1374, 1000, {Channel{}}));
       write_file(box.obs(), kOlderFile);
       if (geteuid() == 0 && chown(box.obs().c_str(), kNobody, kNoGroup) != 0) {
         throw std::runtime_error("cannot give the observation file to nobody");
       }
       fs::permissions(box.obs(),
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     {"-q", "-f"},
     2,
     true},
};

class RefusedToAnotherUser : public ::testing::TestWithParam<RefusedFile> {};

// The error text is the program's own; its number, unit, path and the one CR LF-ended line are
// fixed, and it says the access was denied.
TEST_P(RefusedToAnotherUser, OneErrorLineAndNothingElse) {
  if (kProgramOnWindows) GTEST_SKIP() << kWineHasNoOtherUser;
  const RefusedFile& c = GetParam();
  if (geteuid() == 0 && getpwuid(kNobody) == nullptr) GTEST_SKIP() << "no unprivileged user";
  Sandbox box;
  c.prepare(box);
  const Outcome o =
      box.run(c.args, {.time_limit = std::chrono::seconds(120), .unprivileged = true});
  if (o.status == kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as the unprivileged user here (user switch or directory access "
                    "refused)";
  }
  EXPECT_FALSE(o.timed_out);
  ASSERT_EQ(o.signal, 0) << "killed by a signal";
  EXPECT_EQ(o.status, 9);
  EXPECT_EQ(o.out, "");
  const fs::path file = c.unit == 1 ? box.log() : box.obs();
  EXPECT_TRUE(matches_line_pattern(o.err, "quorvel: severe (9): *denied*, unit " +
                                              std::to_string(c.unit) + ", file " + file.string() +
                                              "\r\n"))
      << o.err;
  if (c.obs_kept) {
    EXPECT_EQ(read_file(box.obs()), kOlderFile);
  } else {
    struct stat st {};
    EXPECT_NE(lstat(box.obs().c_str(), &st), 0) << "an observation file was made";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedToAnotherUser, ::testing::ValuesIn(kRefusedFiles),
                         [](const ::testing::TestParamInfo<RefusedFile>& case_info) {
                           return case_info.param.name;
                         });

// The unreadable log with standard error appended to it (`2>> quorvel.ubx`): the refusal writes
// no line, into the log least of all, and the status alone tells. The log is refused before
// anything of it is known but its name, so the name alone must keep the line out.
TEST(RefusedToAnotherUserWithErrorsIntoTheLog, WritesNoLineIntoTheLog) {
  if (kProgramOnWindows) GTEST_SKIP() << kWineHasNoOtherUser;
  if (geteuid() == 0 && getpwuid(kNobody) == nullptr) GTEST_SKIP() << "no unprivileged user";
  Sandbox box;
  const Bytes log = raw_message(1374, 1000, {Channel{}});
  box.write_log(log);
  const int appended = open(box.log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appended, 0);
  fs::permissions(box.log(), fs::perms::owner_write);
  const Outcome o = box.run(
      {"-q"},
      {.stderr_fd = appended, .time_limit = std::chrono::seconds(120), .unprivileged = true});
  close(appended);
  fs::permissions(box.log(), fs::perms::owner_read | fs::perms::owner_write);
  if (o.status == kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as the unprivileged user here (user switch or directory access "
                    "refused)";
  }
  ASSERT_EQ(o.signal, 0) << "killed by a signal";
  EXPECT_EQ(o.status, 9);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(read_file(box.log()) == text_of(log)) << "a line was written into the log";
  struct stat st {};
  EXPECT_NE(lstat(box.obs().c_str(), &st), 0) << "an observation file was made";
}

}  // namespace
