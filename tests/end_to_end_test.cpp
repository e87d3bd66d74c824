// The built program run as a user runs it: in a fresh directory holding quorvel.ubx, with
// standard output and standard error captured to files. Output is compared byte for byte with
// golden files; only the creation date and time (columns 41-57 of the header's second line)
// are masked, as "XXXXXXXX XX:XX:XX".
//
// Golden files: tests/data/<case>.obs (observation file) and tests/data/<case>.out (standard
// output). To regenerate them after a deliberate change of the output:
//
//   QUORVEL_UPDATE_GOLDEN=1 ctest --test-dir <build> -R EndToEnd
//
// which writes the files instead of comparing (those tests then pass without checking). Review
// every changed line before committing it: epoch line columns, F14.3 values, loss-of-lock and
// signal-strength digits, header lines. The input logs are built below; no binary fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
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
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ubx_builder.hpp"

namespace quorvel {
namespace {

using test::Bytes;
using test::Channel;
using test::concat;
using test::frame;
using test::raw_message;
using test::raw_payload;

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

// A raw-measurement frame from any number of channels.
Bytes raw_frame(std::int32_t tow_ms, const std::vector<Channel>& channels) {
  Bytes payload = raw_payload(kWeek, tow_ms, {}, static_cast<int>(channels.size()));
  for (const Channel& c : channels) {
    Bytes one = raw_payload(kWeek, tow_ms, {c});
    payload.insert(payload.end(), one.begin() + 8, one.end());
  }
  return frame(0x02, 0x10, payload);
}

// The shared log. Times of week in ms; with -r only 60000, 65000 and 70000 are kept.
Bytes fixture_log() {
  std::vector<Bytes> parts;
  parts.push_back(frame(0x01, 0x06, Bytes(52, 0x00)));

  // 00:01:00, which the time conversion gives as minute 0 and seconds just below 60.
  Channel a;                                                   // PRN 5 with the builder's values
  Channel b{-12345.678, 22345678.901, 2345.5F, 12, 5, 30, 0};  // quality 5
  Channel c{0.0, 23456789.012, 0.0F, 30, 7, 12, 0};            // carrier phase zero
  parts.push_back(raw_frame(60000, {a, b, c}));

  // 00:01:01: PRN 5 loses lock, PRN 12 reports a half cycle, satellite byte 0, quality 6.
  Channel a2 = a;
  a2.loss_of_lock = 1;
  a2.cno = 46;
  Channel b2{54321.5, 22345778.125, -2345.25F, 12, 7, 31, 2};
  Channel zero{1000.0, 24000000.0, 10.0F, 0, 3, 40, 1};
  Channel q6{7777777.777, 25000000.5, 100.0F, 17, 6, 35, 0};
  parts.push_back(raw_frame(61000, {a2, b2, zero, q6}));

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
  parts.push_back(raw_frame(65000, twelve));

  // 00:01:06: thirteen valid satellites; PRN 20 with both loss-of-lock bits.
  std::vector<Channel> thirteen;
  for (std::uint8_t prn = 13; prn <= 25; ++prn)
    thirteen.push_back(numbered(prn, prn == 20 ? 3 : 0));
  parts.push_back(raw_frame(66000, thirteen));

  // 00:01:10: sixteen valid satellites, with the odd values a receiver may send.
  std::vector<Channel> sixteen;
  for (std::uint8_t prn = 17; prn <= 32; ++prn) sixteen.push_back(numbered(prn, prn == 20 ? 2 : 0));
  sixteen[4].cno = 200;              // PRN 21: C/No -56 as signed, digit 9 as unsigned
  sixteen[6].quality = -7;           // PRN 23: dropped by -d
  sixteen[8].phase = 12345678901.0;  // PRN 25: too wide for F14.3
  sixteen[10].doppler = -98765.4F;   // PRN 27: widened from single precision
  sixteen[15].pseudorange = 0.0625;  // PRN 32: an exact half at the third decimal
  parts.push_back(raw_frame(70000, sixteen));
  parts.push_back(frame(0x0B, 0x31, {0x01, 0x02, 0x03, 0x04}));

  // The log ends inside the second channel block of a last raw message.
  Bytes cut = raw_message(kWeek, 75000, {numbered(3), numbered(4)});
  cut.resize(6 + 8 + 24 + 10);
  parts.push_back(cut);

  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---------------------------------------------------------------------------------------------
// Running the program.

enum class StdoutTo { file, dev_full, closed, broken_pipe, descriptor };

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended the program, or 0
  std::string out, err;
};

// How the program is started, beyond its arguments.
struct Launch {
  StdoutTo stdout_to = StdoutTo::file;
  int stdout_fd = -1;                      // with StdoutTo::descriptor
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the program, in bytes
  std::string capture;        // suffix of the files that capture its streams, for runs that overlap
  unsigned time_limit_s = 0;  // ended by SIGALRM after so many seconds, for a run that could hang
};

// A program started and not yet waited for.
struct Started {
  pid_t pid = -1;
  std::string capture;
};

// Signals the program must meet with their default action, as from a shell, whatever the test
// runner was started with.
constexpr int kDefaultedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A fresh directory per test: the run directory (`run/` unless named otherwise) is the
// program's working directory, the captured streams lie beside it.
class Sandbox {
 public:
  explicit Sandbox(const std::string& run_name = "run") {
    char pattern[] = "/tmp/quorvel-e2e-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    char resolved[PATH_MAX];
    base_ = realpath(made, resolved) != nullptr ? resolved : made;
    run_dir_ = base_ / run_name;
    std::filesystem::create_directory(run_dir_);
  }
  ~Sandbox() {
    std::error_code ignored;
    if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path base() const { return base_; }
  std::filesystem::path run_dir() const { return run_dir_; }
  std::filesystem::path log() const { return run_dir() / "quorvel.ubx"; }
  std::filesystem::path obs() const { return run_dir() / "quorvel.obs"; }

  Outcome run(const std::vector<std::string>& args, StdoutTo stdout_to = StdoutTo::file) const {
    Launch launch;
    launch.stdout_to = stdout_to;
    return finish(start(args, launch));
  }
  Outcome run(const std::vector<std::string>& args, const Launch& launch) const {
    return finish(start(args, launch));
  }

  // Starts the program; finish() waits for it.
  Started start(const std::vector<std::string>& args, const Launch& launch) const {
    const std::string binary = QUORVEL_BINARY;
    const std::string dir = run_dir().string();
    const std::string out_path = (base_ / ("stdout" + launch.capture)).string();
    const std::string err_path = (base_ / ("stderr" + launch.capture)).string();
    std::vector<std::string> argv_text = {binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A pipe whose reader is already gone: every write to it fails with EPIPE.
    int pipe_fds[2] = {-1, -1};
    if (launch.stdout_to == StdoutTo::broken_pipe) {
      if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
      }
      close(pipe_fds[0]);
    }

    pid_t pid = fork();
    if (pid == 0) {
      // Child: only plain system calls from here on.
      if (chdir(dir.c_str()) != 0) _exit(126);
      int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(126);
      close(err_fd);
      if (launch.stdout_to == StdoutTo::closed) {
        close(STDOUT_FILENO);
      } else if (launch.stdout_to == StdoutTo::broken_pipe) {
        if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(126);
        close(pipe_fds[1]);
      } else if (launch.stdout_to == StdoutTo::descriptor) {
        if (dup2(launch.stdout_fd, STDOUT_FILENO) < 0) _exit(126);
      } else {
        const char* target =
            launch.stdout_to == StdoutTo::dev_full ? "/dev/full" : out_path.c_str();
        int out_fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0) _exit(126);
        close(out_fd);
      }
      int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : kDefaultedSignals) signal(sig, SIG_DFL);
      if (launch.time_limit_s > 0) alarm(launch.time_limit_s);
      if (launch.file_size_limit != RLIM_INFINITY) {
        rlimit limit{launch.file_size_limit, launch.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return {};
    }
    return {pid, launch.capture};
  }

  Outcome finish(const Started& started) const {
    Outcome outcome;
    if (started.pid < 0) return outcome;
    int wstatus = 0;
    while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
    outcome.out = read_file(base_ / ("stdout" + started.capture));
    outcome.err = read_file(base_ / ("stderr" + started.capture));
    return outcome;
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path run_dir_;
};

// ---------------------------------------------------------------------------------------------
// Golden files.

constexpr std::string_view kStampMask = "XXXXXXXX XX:XX:XX";

bool updating_goldens() {
  const char* v = std::getenv("QUORVEL_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(QUORVEL_TEST_DATA) / name;
}

// Replaces the creation date and time of line 2 by the mask, after checking that they have the
// shape "YYYYMMDD HH:MM:SS".
std::string mask_stamp(std::string obs) {
  std::size_t line2 = obs.find("\r\n");
  if (line2 == std::string::npos || obs.size() < line2 + 2 + 57) {
    ADD_FAILURE() << "observation file too short for a header";
    return obs;
  }
  line2 += 2;
  std::string stamp = obs.substr(line2 + 40, kStampMask.size());
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    char want = kStampMask[i];
    bool ok = want == 'X' ? (stamp[i] >= '0' && stamp[i] <= '9') : stamp[i] == want;
    EXPECT_TRUE(ok) << "creation stamp in columns 41-57 is malformed: '" << stamp << "'";
  }
  obs.replace(line2 + 40, kStampMask.size(), kStampMask);
  return obs;
}

void expect_golden(const std::string& name, const std::string& actual) {
  const std::filesystem::path path = golden_path(name);
  if (updating_goldens()) {
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path;
  EXPECT_EQ(actual, read_file(path)) << "differs from " << path;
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
  write_file(box.log(), c.empty_log ? Bytes{} : fixture_log());
  // A stale, longer observation file must not survive the run.
  write_file(box.obs(), std::string(100000, '#'));

  Outcome outcome = box.run(c.args);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  expect_golden(c.name + ".out", outcome.out);
  expect_golden(c.name + ".obs", mask_stamp(read_file(box.obs())));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndToEndGolden,
    ::testing::Values(GoldenCase{"default", {}}, GoldenCase{"full_dump", {"-f"}},
                      GoldenCase{"quality_dump", {"-q"}}, GoldenCase{"drop_bad_phase", {"-d"}},
                      GoldenCase{"decimate", {"-r"}}, GoldenCase{"empty_log", {}, true}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Runs that stop with an error line.

// Splits "quorvel: severe (N): ..." into N, or -1 when the line has another shape.
int error_number(const std::string& line) {
  const std::string prefix = "quorvel: severe (";
  if (line.rfind(prefix, 0) != 0) return -1;
  std::size_t close = line.find("): ", prefix.size());
  if (close == std::string::npos) return -1;
  return std::atoi(line.substr(prefix.size(), close - prefix.size()).c_str());
}

void expect_one_line(const std::string& err) {
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err.find("\r\n"), err.size() - 2) << "one line ending in CR LF: " << err;
}

TEST(EndToEndErrors, MissingInput) {
  Sandbox box;
  Outcome outcome = box.run({"-q"});
  EXPECT_EQ(outcome.status, 29);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (29): file not found, unit 1, file " + box.log().string() + "\r\n");
  EXPECT_EQ(outcome.out, "") << "no switch is echoed before the input is open";
  struct stat st {};
  EXPECT_NE(lstat(box.obs().c_str(), &st), 0) << "no observation file may be created";
}

TEST(EndToEndErrors, ObservationFileIsADirectory) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  std::filesystem::create_directory(box.obs());
  Outcome outcome = box.run({"-d"});
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  expect_one_line(outcome.err);
  const std::string tail = ", unit 2, file " + box.obs().string() + "\r\n";
  ASSERT_GE(outcome.err.size(), tail.size());
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - tail.size()), tail);
  EXPECT_EQ(error_number(outcome.err), outcome.status);
  EXPECT_TRUE(std::filesystem::is_directory(box.obs()));
}

TEST(EndToEndErrors, ObservationFileOnFullDevice) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  std::filesystem::create_symlink("/dev/full", box.obs());
  Outcome outcome = box.run({});
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(outcome.out, "") << "a run stopped by a write error prints no report";
}

// Standard output fails after the observation file is complete: the file is kept whole.
TEST(EndToEndErrors, StandardOutputOnFullDevice) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  Outcome outcome = box.run({}, StdoutTo::dev_full);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 6, file "
            "standard output\r\n");
  if (!updating_goldens()) expect_golden("default.obs", mask_stamp(read_file(box.obs())));
}

TEST(EndToEndErrors, StandardOutputClosed) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  Outcome outcome = box.run({}, StdoutTo::closed);
  EXPECT_NE(outcome.status, 0);
  expect_one_line(outcome.err);
  const std::string tail = ", unit 6, file standard output\r\n";
  ASSERT_GE(outcome.err.size(), tail.size());
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - tail.size()), tail);
  EXPECT_EQ(error_number(outcome.err), outcome.status);
  // The observation file must not have been opened on the free descriptor 1.
  if (!updating_goldens()) expect_golden("default.obs", mask_stamp(read_file(box.obs())));
}

// A reader that went away (`quorvel -f | head -1`) is a write failure like any other: reported,
// not a silent death by signal.
TEST(EndToEndErrors, StandardOutputBrokenPipe) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  Outcome outcome = box.run({"-d"}, StdoutTo::broken_pipe);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (Broken pipe), unit 6, file standard "
            "output\r\n");
}

// quorvel.obs reached through a missing directory is "not found" like a missing log, with the
// observation file's unit.
TEST(EndToEndErrors, ObservationFileInAMissingDirectory) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  std::filesystem::create_symlink("missing/quorvel.obs", box.obs());
  Outcome outcome = box.run({"-f"});
  EXPECT_EQ(outcome.status, 29);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (29): file not found, unit 2, file " + box.obs().string() + "\r\n");
  EXPECT_EQ(outcome.out, "");
}

// A directory name with control bytes cannot split the error line or reach the terminal.
TEST(EndToEndErrors, ErrorLineEscapesControlBytesOfThePath) {
  Sandbox box("run\n\r\t\x1b[31m\x7f\x01 \xc3\xa9");
  Outcome outcome = box.run({});
  EXPECT_EQ(outcome.status, 29);
  EXPECT_EQ(outcome.err, "quorvel: severe (29): file not found, unit 1, file " +
                             box.base().string() +
                             "/run\\n\\r\\t\\x1b[31m\\x7f\\x01 \xc3\xa9/quorvel.ubx\r\n");
}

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
  constexpr std::string_view kEndOfHeader = "END OF HEADER\r\n";
  const std::size_t header_end = obs.find(kEndOfHeader);
  if (header_end == std::string_view::npos) return {};  // header lines only
  std::vector<std::string_view> lines;
  for (std::string_view rest = obs.substr(header_end + kEndOfHeader.size()); !rest.empty();) {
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
  ASSERT_NE(cut.find("END OF HEADER"), std::string::npos) << "no epoch reached the file";
  ASSERT_LE(cut.size(), whole.size());
  const std::string a = mask_stamp(cut), b = mask_stamp(whole);
  const auto differ = std::mismatch(a.begin(), a.end(), b.begin()).first;
  EXPECT_TRUE(differ == a.end()) << "differs from the run left alone at byte "
                                 << (differ - a.begin()) << " of " << a.size();
}

// A log of about `megabytes` MB from the project's generator, 10 to 16 channels per epoch so
// that epochs past 12 satellites take a continuation line.
std::string generated_log(const Sandbox& box, int megabytes) {
  const std::filesystem::path path = box.base() / "generated.ubx";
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
  std::filesystem::remove(path);
  return log;
}

struct Undisturbed {
  std::string obs, out;
};

// The same conversion in a directory of its own, with nothing to disturb it.
Undisturbed undisturbed_run(const std::string& log, const std::vector<std::string>& args) {
  Sandbox box;
  write_file(box.log(), log);
  Outcome outcome = box.run(args);
  EXPECT_EQ(outcome.status, 0);
  return {read_file(box.obs()), outcome.out};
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
  // The end of the log, once the program has read what is left in the pipe.
  void close_pipe() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

constexpr int kGeneratedMegabytes = 20;

TEST(EndToEndSafety, ObservationFileThatIsTheLogItselfIsRefused) {
  for (bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    Sandbox box;
    const Bytes log = fixture_log();
    write_file(box.log(), log);
    if (symbolic) {
      std::filesystem::create_symlink("quorvel.ubx", box.obs());
    } else {
      std::filesystem::create_hard_link(box.log(), box.obs());
    }
    Outcome outcome = box.run({"-f"});
    EXPECT_EQ(outcome.status, 30);
    EXPECT_EQ(outcome.err,
              "quorvel: severe (30): open failure (observation file is the log itself), unit 2, "
              "file " +
                  box.obs().string() + "\r\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(read_file(box.log()) == std::string(log.begin(), log.end())) << "log changed";
  }
}

// A link to a file elsewhere is how some users keep their files: it is followed, and the file
// it names is overwritten in place.
TEST(EndToEndSafety, ObservationFileLinkedElsewhereIsFollowed) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  const std::filesystem::path target = box.base() / "kept.obs";
  write_file(target, std::string(100000, '#'));
  std::filesystem::create_symlink(target, box.obs());
  Outcome outcome = box.run({});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(std::filesystem::is_symlink(box.obs()));
  if (!updating_goldens()) expect_golden("default.obs", mask_stamp(read_file(target)));
}

// The echo fails before any line reaches the observation file: the older file is kept whole.
TEST(EndToEndSafety, OlderFileKeptWhenTheRunStopsBeforeItsFirstLine) {
  Sandbox box;
  write_file(box.log(), fixture_log());
  const std::string older = "an older observation file\r\n";
  write_file(box.obs(), older);
  Outcome outcome = box.run({"-f"}, StdoutTo::dev_full);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 6, file "
            "standard output\r\n");
  EXPECT_EQ(read_file(box.obs()), older);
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
  write_file(box.log(), log);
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

  Launch launch;
  launch.stdout_to = StdoutTo::descriptor;
  launch.stdout_fd = fds[1];
  Started run = box.start({"-f"}, launch);
  close(fds[1]);
  wait_until_polling_or_ended(run.pid);
  std::string piped;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) piped.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(piped == filler + to_file.out) << "standard output differs from the run to a file";
  if (!updating_goldens()) expect_golden("full_dump.obs", mask_stamp(read_file(box.obs())));
}

// Two runs at once in one directory: the second is refused before it touches the file, and
// the first ends as if it had been alone.
TEST(EndToEndSafety, SecondRunInTheSameDirectoryIsRefused) {
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Undisturbed alone = undisturbed_run(log, {"-f"});
  LogPipe pipe(box.log());
  Launch own_streams;
  own_streams.capture = "-first";
  Started first = box.start({"-f"}, own_streams);
  // Once half the log is read, the first run holds the lock and has written part of its file.
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  ASSERT_GT(std::filesystem::file_size(box.obs()), 0u);

  Launch bounded;
  bounded.time_limit_s = 60;  // a second run that went ahead would wait for the log forever
  Outcome second = box.run({}, bounded);
  EXPECT_EQ(second.status, 30);
  EXPECT_EQ(second.err,
            "quorvel: severe (30): open failure (observation file in use by another run), unit "
            "2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(second.out, "");

  pipe.feed(std::string_view(log).substr(log.size() / 2));
  pipe.close_pipe();
  Outcome outcome = box.finish(first);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, alone.out);
  const std::string obs = mask_stamp(read_file(box.obs()));
  EXPECT_TRUE(obs == mask_stamp(alone.obs)) << "the first run's file differs from a run alone";
}

// Only a shared regular file is locked: two runs that both send their file to /dev/null, for
// the report alone, do not refuse each other.
TEST(EndToEndSafety, RunsWritingToTheNullDeviceDoNotRefuseEachOther) {
  Sandbox first_box, second_box;
  std::filesystem::create_symlink("/dev/null", first_box.obs());
  std::filesystem::create_symlink("/dev/null", second_box.obs());
  const Bytes log = fixture_log();
  LogPipe pipe(first_box.log());
  Started first = first_box.start({}, Launch{});
  pipe.feed(std::string_view(reinterpret_cast<const char*>(log.data()), log.size() / 2));
  write_file(second_box.log(), log);
  Launch bounded;
  bounded.time_limit_s = 60;
  Outcome second = second_box.run({}, bounded);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  pipe.feed(std::string_view(reinterpret_cast<const char*>(log.data()) + log.size() / 2,
                             log.size() - log.size() / 2));
  pipe.close_pipe();
  Outcome outcome = first_box.finish(first);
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
  const Undisturbed alone = undisturbed_run(log, {"-f"});
  LogPipe pipe(box.log());
  Started run = box.start({"-f"}, {});
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  ASSERT_EQ(kill(run.pid, sig), 0);
  // A run that outlived the signal would now meet the end of its log and end normally.
  pipe.close_pipe();
  Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, sig) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.err, "");
  expect_whole_epochs_of(read_file(box.obs()), alone.obs);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndEndedBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A file-size limit (ulimit -f) is an ordinary write error: its line and status, and a file
// cut back to whole epochs.
TEST(EndToEndSafety, FileSizeLimitIsAWriteErrorAndLeavesWholeEpochs) {
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Undisturbed alone = undisturbed_run(log, {"-f"});
  write_file(box.log(), log);
  constexpr rlim_t kLimit = 1 << 20;
  Launch limited;
  limited.file_size_limit = kLimit;
  Outcome outcome = box.run({"-f"}, limited);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (File too large), unit 2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(outcome.out, " f -- full dump of data\r\n");
  const std::string cut = read_file(box.obs());
  EXPECT_LE(cut.size(), kLimit);
  expect_whole_epochs_of(cut, alone.obs);
}

// A full disk: a small file system of its own, mounted in a mount namespace of this test
// process that goes away with it. Where mounting is not allowed the file-size limit above
// covers the same failed and short writes.
TEST(EndToEndSafety, FullDiskLeavesWholeEpochs) {
  Sandbox box;
  const std::string log = generated_log(box, kGeneratedMegabytes);
  const Undisturbed alone = undisturbed_run(log, {"-f"});
  write_file(box.base() / "kept.ubx", log);
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", box.run_dir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{box.run_dir()};
  std::filesystem::create_symlink(box.base() / "kept.ubx", box.log());
  Outcome outcome = box.run({"-f"});
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 2, file " +
                box.obs().string() + "\r\n");
  expect_whole_epochs_of(read_file(box.obs()), alone.obs);
}

}  // namespace
}  // namespace quorvel
