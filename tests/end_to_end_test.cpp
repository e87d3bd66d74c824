// The built program run as a user runs it, in a fresh directory holding quorvel.ubx: its
// standard output, standard error, exit status and quorvel.obs compared byte for byte with
// golden files, only the creation date and time of the header masked; the runs that stop with an
// error line; and the safety of the observation file, whatever ends a run.
//
// Golden files: tests/data/<case>.obs (observation file) and tests/data/<case>.out (standard
// output). To regenerate them after a deliberate change of the output:
//
//   QUORVEL_UPDATE_GOLDEN=1 ctest --test-dir <build> -R EndToEnd
//
// which writes the files instead of comparing (those tests then pass without checking). Review
// every changed line before committing it (see support/golden.hpp). The input logs are built
// below; no binary fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/golden.hpp"
#include "support/program_run.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

constexpr std::int16_t kWeek = 1374;  // starts 2006-05-07

// One channel of the larger epochs, its values derived from the PRN so that every observation
// line differs: the .125 and .25 fractions are exact in binary and show as written.
Channel numbered(std::uint8_t prn, std::uint8_t loss_of_lock = 0) {
  Channel c;
  c.phase = 100000000.0 + prn * 1234567.125;
  c.pseudorange = 20000000.0 + prn * 100000.25;
  c.doppler = -3000.5F + static_cast<float>(prn) * 250.0F;
  c.satellite = prn;
  c.quality = 7;
  c.cno = static_cast<std::uint8_t>(20 + prn);
  c.loss_of_lock = loss_of_lock;
  return c;
}

// The shared log. Times of week in ms; with -r only 60000, 65000 and 70000 are kept.
Bytes fixture_log() {
  std::vector<Bytes> parts;
  parts.push_back(frame(0x01, 0x06, Bytes(52, 0x00)));

  // 00:01:00, which the time conversion gives as minute 0 and seconds just below 60.
  Channel a;                                                   // PRN 5 with the builder's values
  Channel b{-12345.678, 22345678.901, 2345.5F, 12, 5, 30, 0};  // quality 5
  Channel c{0.0, 23456789.012, 0.0F, 30, 7, 12, 0};            // carrier phase zero
  parts.push_back(raw_message(kWeek, 60000, {a, b, c}));

  // 00:01:01: PRN 5 loses lock, PRN 12 reports a half cycle, satellite byte 0, quality 6.
  Channel a2 = a;
  a2.loss_of_lock = 1;
  a2.cno = 46;
  Channel b2{54321.5, 22345778.125, -2345.25F, 12, 7, 31, 2};
  Channel zero{1000.0, 24000000.0, 10.0F, 0, 3, 40, 1};
  Channel q6{7777777.777, 25000000.5, 100.0F, 17, 6, 35, 0};
  parts.push_back(raw_message(kWeek, 61000, {a2, b2, zero, q6}));

  // 17 channels announced: counted, nothing decoded; the scan goes on inside its blocks.
  Bytes seventeen = raw_payload(kWeek, 62000, {}, 17);
  seventeen.resize(8 + 24 * 17, 0x00);
  parts.push_back(frame(0x02, 0x10, seventeen));
  parts.push_back(frame(0x01, 0x03, Bytes(16, 0x11)));

  // 00:01:05: twelve valid satellites and a satellite byte of 0.
  std::vector<Channel> twelve;
  for (std::uint8_t prn = 1; prn <= 12; ++prn) twelve.push_back(numbered(prn));
  Channel zero_valid_looking = numbered(7);
  zero_valid_looking.satellite = 0;
  twelve.push_back(zero_valid_looking);
  parts.push_back(raw_message(kWeek, 65000, twelve));

  // 00:01:06: thirteen valid satellites; PRN 20 with both loss-of-lock bits.
  std::vector<Channel> thirteen;
  for (std::uint8_t prn = 13; prn <= 25; ++prn)
    thirteen.push_back(numbered(prn, prn == 20 ? 3 : 0));
  parts.push_back(raw_message(kWeek, 66000, thirteen));

  // 00:01:10: sixteen valid satellites, with the odd values a receiver may send.
  std::vector<Channel> sixteen;
  for (std::uint8_t prn = 17; prn <= 32; ++prn) sixteen.push_back(numbered(prn, prn == 20 ? 2 : 0));
  sixteen[4].cno = 200;              // PRN 21: C/No -56 as signed, digit 9 as unsigned
  sixteen[6].quality = -7;           // PRN 23: dropped by -d
  sixteen[8].phase = 12345678901.0;  // PRN 25: too wide for F14.3
  sixteen[10].doppler = -98765.4F;   // PRN 27: widened from single precision
  sixteen[15].pseudorange = 0.0625;  // PRN 32: an exact half at the third decimal
  parts.push_back(raw_message(kWeek, 70000, sixteen));
  parts.push_back(frame(0x0B, 0x31, {0x01, 0x02, 0x03, 0x04}));

  // The log ends inside the second channel block of a last raw message.
  Bytes cut = raw_message(kWeek, 75000, {numbered(3), numbered(4)});
  cut.resize(6 + 8 + 24 + 10);
  parts.push_back(cut);

  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The observation file with its creation stamp masked, once the stamp is seen to have its shape.
std::string masked(const std::string& obs) {
  EXPECT_EQ(creation_stamp_problem(obs), "");
  return mask_creation_stamp(obs);
}

// ---------------------------------------------------------------------------------------------
// Runs that end normally.

struct GoldenCase {
  std::string name;  // golden files <name>.obs and <name>.out
  std::vector<std::string> args;
  bool empty_log = false;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class EndToEndGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(EndToEndGolden, MatchesGoldenFiles) {
  const GoldenCase& c = GetParam();
  Sandbox box;
  box.write_log(c.empty_log ? Bytes{} : fixture_log());
  // A stale, longer observation file must not survive the run.
  write_file(box.obs(), std::string(100000, '#'));

  const Outcome outcome = box.run(c.args);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(golden_mismatch(c.name + ".out", outcome.out), "");
  EXPECT_EQ(golden_mismatch(c.name + ".obs", masked(outcome.obs)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndToEndGolden,
    ::testing::Values(GoldenCase{"default", {}}, GoldenCase{"full_dump", {"-f"}},
                      GoldenCase{"quality_dump", {"-q"}}, GoldenCase{"drop_bad_phase", {"-d"}},
                      GoldenCase{"decimate", {"-r"}}, GoldenCase{"empty_log", {}, true}),
    [](const ::testing::TestParamInfo<GoldenCase>& case_info) { return case_info.param.name; });

// The local clock as the header writes it, "YYYYMMDD HH:MM:SS".
std::string local_clock_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
  return text;
}

// The goldens mask the creation date and time; here they must be the local clock's during the
// run. Both readings are cut to the second like the stamp, and the date comes first in the
// text, so the stamp compares between them as text also when the run crosses a second or
// midnight. (Only a local clock turned back during the run, as at the end of summer time, could
// make this fail.)
TEST(EndToEndHeader, CreationStampIsTheLocalClockDuringTheRun) {
  Sandbox box;
  box.write_log(fixture_log());
  const std::string before = local_clock_stamp();
  const Outcome outcome = box.run({});
  const std::string after = local_clock_stamp();
  ASSERT_EQ(outcome.status, 0);
  ASSERT_EQ(creation_stamp_problem(outcome.obs), "");
  const std::string stamp(creation_stamp(outcome.obs));
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

// ---------------------------------------------------------------------------------------------
// Runs that stop with an error line: status, the line, what reached standard output and what is
// left of the observation file. The log is never changed.

// What is left of quorvel.obs.
enum class ObsLeft {
  unchecked,     // a device, or a link to nowhere
  nothing,       // no file or link of that name was made
  directory,     // the directory of that name is still there
  as_before,     // the file that was there, byte for byte
  golden,        // the golden file of the row (the failure came after the file was complete)
  golden_start,  // the golden file's lines up to the end of those written at start-up
};

// An error line with placeholders: {log}, {obs} and {base} for the paths, {status} for the exit
// status, and * for a text of the system's own on the one line.
struct StopCase {
  std::string name;
  void (*prepare)(const Sandbox&);  // the files of the run directory
  std::vector<std::string> args;
  Launch launch;
  int status;  // kAnyStatus: any but 0
  std::string err;
  std::string out;
  ObsLeft obs;
  std::string golden = {};
  std::string run_dir = "run";
};

constexpr int kAnyStatus = -1;

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_fixture_log(const Sandbox& box) { box.write_log(fixture_log()); }

const std::string kOlderFile = "an older observation file\r\n";

const StopCase kStopCases[] = {
    {"MissingInput",
     [](const Sandbox&) {},
     {"-q"},
     {},
     29,
     "quorvel: severe (29): file not found, unit 1, file {log}\r\n",
     // No switch is echoed before the input is open.
     "",
     ObsLeft::nothing},
    {"InputIsADirectory",
     [](const Sandbox& box) { fs::create_directory(box.log()); },
     {"-q"},
     {},
     30,
     "quorvel: severe (30): open failure (Is a directory), unit 1, file {log}\r\n",
     "",
     ObsLeft::nothing},
    // The first read of the log fails: the echo and the header lines written so far stay, and
    // no report follows.
    {"ReadErrorOnTheLog",
     [](const Sandbox& box) { fs::create_symlink("/proc/self/mem", box.log()); },
     {"-f", "-d"},
     {},
     39,
     "quorvel: severe (39): error during read (Input/output error), unit 1, file {log}\r\n",
     std::string(kEchoFull) + std::string(kEchoDrop),
     ObsLeft::golden_start,
     "full_dump.obs"},
    {"ObservationFileIsADirectory",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_directory(box.obs());
     },
     {"-d"},
     {},
     kAnyStatus,
     "quorvel: severe ({status}): *, unit 2, file {obs}\r\n",
     "",
     ObsLeft::directory},
    // A link into a missing directory is "not found" like a missing log, with the file's unit.
    {"ObservationFileInAMissingDirectory",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_symlink("missing/quorvel.obs", box.obs());
     },
     {"-f"},
     {},
     29,
     "quorvel: severe (29): file not found, unit 2, file {obs}\r\n",
     "",
     ObsLeft::unchecked},
    // The run would overwrite its own input.
    {"ObservationFileHardLinkedToTheLog",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_hard_link(box.log(), box.obs());
     },
     {"-f"},
     {},
     30,
     "quorvel: severe (30): open failure (observation file is the log itself), unit 2, file "
     "{obs}\r\n",
     "",
     ObsLeft::as_before},
    {"ObservationFileSymbolicLinkToTheLog",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_symlink("quorvel.ubx", box.obs());
     },
     {"-f"},
     {},
     30,
     "quorvel: severe (30): open failure (observation file is the log itself), unit 2, file "
     "{obs}\r\n",
     "",
     ObsLeft::as_before},
    // A run stopped by a write error prints no report.
    {"ObservationFileOnFullDevice",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_symlink("/dev/full", box.obs());
     },
     {},
     {},
     38,
     "quorvel: severe (38): error during write (No space left on device), unit 2, file "
     "{obs}\r\n",
     "",
     ObsLeft::unchecked},
    // Standard output fails after the observation file is complete: the file is kept whole.
    {"StandardOutputOnFullDevice",
     write_fixture_log,
     {},
     {.stdout_to = StdoutTo::dev_full},
     38,
     "quorvel: severe (38): error during write (No space left on device), unit 6, file standard "
     "output\r\n",
     "",
     ObsLeft::golden,
     "default.obs"},
    // The observation file must not have been opened on the free descriptor 1.
    {"StandardOutputClosed",
     write_fixture_log,
     {},
     {.stdout_to = StdoutTo::closed},
     kAnyStatus,
     "quorvel: severe ({status}): *, unit 6, file standard output\r\n",
     "",
     ObsLeft::golden,
     "default.obs"},
    // A reader that went away (`quorvel -f | head -1`) is a write failure like any other:
    // reported, not a silent death by signal.
    {"StandardOutputBrokenPipe",
     write_fixture_log,
     {"-d"},
     {.stdout_to = StdoutTo::broken_pipe},
     38,
     "quorvel: severe (38): error during write (Broken pipe), unit 6, file standard output\r\n",
     "",
     ObsLeft::unchecked},
    // The echo fails before any line reaches the observation file: the older file is kept whole.
    {"OlderFileKeptWhenTheRunStopsBeforeItsFirstLine",
     [](const Sandbox& box) {
       write_fixture_log(box);
       write_file(box.obs(), kOlderFile);
     },
     {"-f"},
     {.stdout_to = StdoutTo::dev_full},
     38,
     "quorvel: severe (38): error during write (No space left on device), unit 6, file standard "
     "output\r\n",
     "",
     ObsLeft::as_before},
    // A directory name with control bytes cannot split the error line or reach the terminal.
    {"ErrorLineEscapesControlBytesOfThePath",
     [](const Sandbox&) {},
     {},
     {},
     29,
     "quorvel: severe (29): file not found, unit 1, file "
     "{base}/run\\n\\r\\t\\x1b[31m\\x7f\\x01 \xc3\xa9/quorvel.ubx\r\n",
     "",
     ObsLeft::nothing,
     "",
     "run\n\r\t\x1b[31m\x7f\x01 \xc3\xa9"},
};

class EndToEndErrors : public ::testing::TestWithParam<StopCase> {};

TEST_P(EndToEndErrors, StopWithTheirErrorLine) {
  const StopCase& c = GetParam();
  Sandbox box(c.run_dir);
  c.prepare(box);
  // Only regular files are read back: not the devices and special files some rows link to.
  std::error_code ec;
  const bool log_is_file = fs::is_regular_file(fs::symlink_status(box.log(), ec));
  const std::string log_before = log_is_file ? read_file(box.log()) : "";
  const std::string obs_before = fs::is_regular_file(box.obs(), ec) ? read_file(box.obs()) : "";

  Launch launch = c.launch;
  launch.time_limit = 120s;
  const Outcome outcome = box.run(c.args, launch);
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_EQ(outcome.signal, 0) << "killed by a signal";
  if (c.status == kAnyStatus) {
    EXPECT_NE(outcome.status, 0);
  } else {
    EXPECT_EQ(outcome.status, c.status);
  }
  std::string err = replace_all(c.err, "{status}", std::to_string(outcome.status));
  err = replace_all(err, "{log}", box.log().string());
  err = replace_all(err, "{obs}", box.obs().string());
  err = replace_all(err, "{base}", box.base().string());
  EXPECT_TRUE(matches_line_pattern(outcome.err, err)) << "standard error: " << outcome.err;
  EXPECT_EQ(outcome.out, c.out);
  if (log_is_file) {
    EXPECT_TRUE(read_file(box.log()) == log_before) << "the log changed";
  }

  struct stat st {};
  switch (c.obs) {
    case ObsLeft::unchecked: break;
    case ObsLeft::nothing:
      EXPECT_NE(lstat(box.obs().c_str(), &st), 0) << "an observation file was made";
      break;
    case ObsLeft::directory: EXPECT_TRUE(fs::is_directory(box.obs())); break;
    case ObsLeft::as_before:
      EXPECT_TRUE(read_file(box.obs()) == obs_before) << "the observation file changed";
      break;
    case ObsLeft::golden:
      if (!updating_goldens()) {
        EXPECT_EQ(golden_mismatch(c.golden, masked(outcome.obs)), "");
      }
      break;
    case ObsLeft::golden_start: {
      if (updating_goldens()) break;
      const std::string golden = golden_text(c.golden);
      const std::size_t end = golden.find(kLastStartLine);
      ASSERT_NE(end, std::string::npos) << "no start-up header in " << c.golden;
      EXPECT_EQ(masked(outcome.obs), golden.substr(0, end + kLastStartLine.size()));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEndErrors, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& case_info) {
                           return case_info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// The observation file is safe: the log is never overwritten, an older file lives until the
// first line of the new one, one run per directory, and whatever ends a run the file holds
// whole epochs.

// "" when `obs` holds whole lines of whole epochs: it ends with CR LF, and after END OF HEADER
// every epoch line is followed by its continuation line (past 12 satellites) and by exactly as
// many observation lines as it announces satellites. Otherwise, what is wrong.
std::string whole_epochs_problem(std::string_view obs) {
  if (obs.empty()) return {};
  if (!obs.ends_with("\r\n")) return "the file does not end with CR LF";
  const std::size_t header_end = obs.find(kEndOfHeaderLine);
  if (header_end == std::string_view::npos) return {};  // header lines only
  std::vector<std::string_view> lines;
  for (std::string_view rest = obs.substr(header_end + kEndOfHeaderLine.size()); !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view head = lines[i++];
    std::string_view count = head.size() >= 32 ? head.substr(29, 3) : "";
    count.remove_prefix(std::min(count.find_first_not_of(' '), count.size()));
    std::size_t satellites = 0;
    const auto parsed = std::from_chars(count.data(), count.data() + count.size(), satellites);
    if (count.empty() || parsed.ptr != count.data() + count.size()) {
      return "no epoch line where one belongs: \"" + std::string(head) + "\"";
    }
    const std::size_t on_line = std::min<std::size_t>(satellites, 12);
    if (head.size() != 32 + 3 * on_line) {
      return "the epoch line does not list its satellites: \"" + std::string(head) + "\"";
    }
    std::size_t follow = satellites;
    if (satellites > 12) {
      if (i == lines.size()) return "the last epoch has no continuation line";
      if (lines[i++].size() != 32 + 3 * (satellites - 12)) return "bad continuation line";
    }
    for (std::size_t k = 0; k < follow; ++k, ++i) {
      if (i == lines.size()) {
        return "the last epoch announces " + std::to_string(satellites) + " satellites and has " +
               std::to_string(k) + " observation lines";
      }
      if (lines[i].size() != 32 && lines[i].size() != 64) {
        return "no observation line where one belongs: \"" + std::string(lines[i]) + "\"";
      }
    }
  }
  return {};
}

// The invariant, and that the file of a run that was ended is where the same run left alone
// would have been at that point: the start of its file.
void expect_whole_epochs_of(const std::string& cut, const std::string& whole) {
  EXPECT_EQ(whole_epochs_problem(cut), "");
  ASSERT_NE(cut.find(kEndOfHeaderLine), std::string::npos) << "no epoch reached the file";
  ASSERT_LE(cut.size(), whole.size());
  const std::string a = masked(cut), b = masked(whole);
  const auto differ = std::mismatch(a.begin(), a.end(), b.begin()).first;
  EXPECT_TRUE(differ == a.end()) << "differs from the run left alone at byte "
                                 << (differ - a.begin()) << " of " << a.size();
}

// A log of about `megabytes` MB from the project's generator, 10 to 16 channels per epoch so
// that epochs past 12 satellites take a continuation line.
std::string generated_log(const Sandbox& box, int megabytes) {
  const fs::path path = box.base() / "generated.ubx";
  std::string size = std::to_string(megabytes) + "M";
  std::string args[] = {QUORVEL_UBXGEN, "--seed",   "9",  "--bytes", size,         "--min-ch",
                        "10",           "--max-ch", "16", "-o",      path.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (pid > 0 && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(pid > 0 && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "ubxgen failed";
  std::string log = read_file(path);
  fs::remove(path);
  return log;
}

// The same conversion in a directory of its own, with nothing to disturb it.
Outcome undisturbed_run(std::string_view log, const std::vector<std::string>& args) {
  Sandbox box;
  box.write_log(log);
  Outcome outcome = box.run(args);
  EXPECT_EQ(outcome.status, 0);
  return outcome;
}

// The log as a named pipe that the test writes into: a run started on it is held in the middle
// of its log for as long as the test needs, since it cannot end before the pipe is closed.
class LogPipe {
 public:
  explicit LogPipe(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0644) != 0) {
      ADD_FAILURE() << "mkfifo failed: " << std::strerror(errno);
      return;
    }
    // Opened for reading too, so that the open does not wait for the program; non-blocking, so
    // that a program which stops reading fails the test instead of hanging it.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) ADD_FAILURE() << "cannot open the pipe: " << std::strerror(errno);
  }
  ~LogPipe() { close_pipe(); }
  LogPipe(const LogPipe&) = delete;
  LogPipe& operator=(const LogPipe&) = delete;

  // Returns once the program has taken all but the last pipe-full of the bytes.
  void feed(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ADD_FAILURE() << "writing the pipe failed: " << std::strerror(errno);
        return;
      }
      pollfd room{fd_, POLLOUT, 0};
      if (poll(&room, 1, 60000) == 0) {
        ADD_FAILURE() << "the program stopped reading its log";
        return;
      }
    }
  }
  // Returns once the program has taken every byte fed so far. A log that fits in the pipe is
  // taken by feed() at once; closing it before a slow-starting program has opened it would leave
  // the program waiting for a writer for ever.
  void wait_until_taken() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int waiting = 0;
    while (fd_ >= 0 && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the program did not read its log";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The end of the log, once the program has read what is left in the pipe.
  void close_pipe() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

constexpr int kGeneratedMegabytes = 20;

// A link to a file elsewhere is how some users keep their files: it is followed, and the file
// it names is overwritten in place.
TEST(EndToEndSafety, ObservationFileLinkedElsewhereIsFollowed) {
  Sandbox box;
  box.write_log(fixture_log());
  const fs::path target = box.base() / "kept.obs";
  write_file(target, std::string(100000, '#'));
  fs::create_symlink(target, box.obs());
  const Outcome outcome = box.run({});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(fs::is_symlink(box.obs()));
  if (!updating_goldens()) {
    EXPECT_EQ(golden_mismatch("default.obs", masked(read_file(target))), "");
  }
}

// Returns once the program waits in poll, or has ended (it stays to be waited for): a test that
// read the program's pipe before then might drain it before the program ever found it full.
void wait_until_polling_or_ended(pid_t pid) {
  const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return;
    }
    // "running", or the number of the system call the program waits in and its arguments.
    std::ifstream in(syscall_file);
    std::string number;
    if (!(in >> number)) return;  // not to be seen on this system: read at once
#ifdef SYS_poll
    if (number == std::to_string(SYS_poll)) return;
#endif
    if (number == std::to_string(SYS_ppoll)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the program neither waited for its standard output nor ended";
}

// Standard output on a pipe that the caller made non-blocking, already full when the program
// starts, with a report longer than a pipe holds: the program waits for the reader.
TEST(EndToEndSafety, NonBlockingStandardOutputIsWaitedFor) {
  Sandbox box;
  Bytes log;
  for (int cls = 0x10; cls <= 0x1F; ++cls) {
    for (int id = 0; id <= 0xFF; ++id) {
      Bytes f = frame(static_cast<std::uint8_t>(cls), static_cast<std::uint8_t>(id), {});
      log.insert(log.end(), f.begin(), f.end());
    }
  }
  const Bytes shared = fixture_log();
  log.insert(log.end(), shared.begin(), shared.end());
  box.write_log(log);
  const Outcome to_file = box.run({"-f"});
  ASSERT_EQ(to_file.status, 0);
  ASSERT_GT(to_file.out.size(), 2u * 65536);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  std::string filler;
  const std::string chunk(4096, '.');
  // Writes of one page to a pipe are all or nothing.
  while (write(fds[1], chunk.data(), chunk.size()) > 0) filler += chunk;
  ASSERT_EQ(errno, EAGAIN);

  const Started run = box.start({"-f"}, {.stdout_to = StdoutTo::descriptor, .stdout_fd = fds[1]});
  close(fds[1]);
  wait_until_polling_or_ended(run.pid);
  std::string piped;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) piped.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(piped == filler + to_file.out) << "standard output differs from the run to a file";
  if (!updating_goldens()) {
    EXPECT_EQ(golden_mismatch("full_dump.obs", masked(outcome.obs)), "");
  }
}

// Two runs at once in one directory: the second is refused before it touches the file, and
// the first ends as if it had been alone.
TEST(EndToEndSafety, SecondRunInTheSameDirectoryIsRefused) {
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Outcome alone = undisturbed_run(log, {"-f"});
  LogPipe pipe(box.log());
  const Started first = box.start({"-f"});
  // Once half the log is read, the first run holds the lock and has written part of its file.
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  ASSERT_GT(fs::file_size(box.obs()), 0u);

  // A second run that went ahead would wait for the log for ever.
  const Outcome second = box.run({}, {.time_limit = 60s});
  EXPECT_EQ(second.status, 30);
  EXPECT_EQ(second.err,
            "quorvel: severe (30): open failure (observation file in use by another run), unit "
            "2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(second.out, "");

  pipe.feed(std::string_view(log).substr(log.size() / 2));
  pipe.close_pipe();
  const Outcome outcome = box.finish(first);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, alone.out);
  EXPECT_TRUE(masked(outcome.obs) == masked(alone.obs))
      << "the first run's file differs from a run alone";
}

// Only a shared regular file is locked: two runs that both send their file to /dev/null, for
// the report alone, do not refuse each other.
TEST(EndToEndSafety, RunsWritingToTheNullDeviceDoNotRefuseEachOther) {
  Sandbox first_box, second_box;
  fs::create_symlink("/dev/null", first_box.obs());
  fs::create_symlink("/dev/null", second_box.obs());
  const std::string log = text_of(fixture_log());
  LogPipe pipe(first_box.log());
  const Started first = first_box.start({});
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  pipe.wait_until_taken();
  second_box.write_log(log);
  const Outcome second = second_box.run({}, {.time_limit = 60s});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  pipe.feed(std::string_view(log).substr(log.size() / 2));
  pipe.close_pipe();
  const Outcome outcome = first_box.finish(first);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, second.out);
}

// A run ended by a signal in the middle of its log, as by Ctrl-C, a service manager or a
// closed terminal: the signal's usual status, and whole epochs in the file.
class EndToEndEndedBySignal : public ::testing::TestWithParam<int> {};

TEST_P(EndToEndEndedBySignal, LeavesWholeEpochs) {
  const int sig = GetParam();
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Outcome alone = undisturbed_run(log, {"-f"});
  LogPipe pipe(box.log());
  const Started run = box.start({"-f"});
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  ASSERT_EQ(kill(run.pid, sig), 0);
  // A run that outlived the signal would now meet the end of its log and end normally.
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, sig) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.err, "");
  expect_whole_epochs_of(outcome.obs, alone.obs);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndEndedBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& case_info) {
                           return std::string(sigabbrev_np(case_info.param));
                         });

// A file-size limit (ulimit -f) is an ordinary write error: its line and status, and a file
// cut back to whole epochs.
TEST(EndToEndSafety, FileSizeLimitIsAWriteErrorAndLeavesWholeEpochs) {
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Outcome alone = undisturbed_run(log, {"-f"});
  box.write_log(log);
  constexpr rlim_t kLimit = 1 << 20;
  const Outcome outcome = box.run({"-f"}, {.file_size_limit = kLimit});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (File too large), unit 2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(outcome.out, kEchoFull);
  EXPECT_LE(outcome.obs.size(), kLimit);
  expect_whole_epochs_of(outcome.obs, alone.obs);
}

// A full disk: a small file system of its own, mounted in a mount namespace of this test
// process that goes away with it. Where mounting is not allowed the file-size limit above
// covers the same failed and short writes.
TEST(EndToEndSafety, FullDiskLeavesWholeEpochs) {
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Outcome alone = undisturbed_run(log, {"-f"});
  write_file(box.base() / "kept.ubx", log);
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", box.run_dir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{box.run_dir()};
  fs::create_symlink(box.base() / "kept.ubx", box.log());
  const Outcome outcome = box.run({"-f"});
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 2, file " +
                box.obs().string() + "\r\n");
  expect_whole_epochs_of(outcome.obs, alone.obs);
}

// ---------------------------------------------------------------------------------------------
// Standard output in order.

// The switches are echoed before the conversion starts: with a run held in the middle of its log,
// standard output already holds the echo lines, and nothing else yet.
TEST(EndToEndStreams, EchoReachesStandardOutputBeforeTheConversion) {
  Bytes frames;
  for (int i = 0; i < 100000; ++i) {
    const Bytes f = frame(0x05, 0x01, {});
    frames.insert(frames.end(), f.begin(), f.end());
  }
  const std::string head = text_of(frames), rest = text_of(fixture_log());
  const Outcome alone = undisturbed_run(head + rest, {"-q", "-r"});
  Sandbox box;
  LogPipe pipe(box.log());
  const Started run = box.start({"-q", "-r"});
  // Far more than a pipe holds: feed() returns only once the program is well into the log.
  pipe.feed(head);
  EXPECT_EQ(box.stdout_so_far(run), std::string(kEchoQuality) + std::string(kEchoDecimate));
  pipe.feed(rest);
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, alone.out);
}

}  // namespace
}  // namespace quorvel
