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
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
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

enum class StdoutTo { file, dev_full, closed, broken_pipe };

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A fresh directory per test: `run/` is the program's working directory, the captured
// streams lie beside it.
class Sandbox {
 public:
  Sandbox() {
    char pattern[] = "/tmp/quorvel-e2e-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    char resolved[PATH_MAX];
    base_ = realpath(made, resolved) != nullptr ? resolved : made;
    std::filesystem::create_directory(run_dir());
  }
  ~Sandbox() {
    std::error_code ignored;
    if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path run_dir() const { return base_ / "run"; }
  std::filesystem::path log() const { return run_dir() / "quorvel.ubx"; }
  std::filesystem::path obs() const { return run_dir() / "quorvel.obs"; }

  Outcome run(const std::vector<std::string>& args, StdoutTo stdout_to = StdoutTo::file) const {
    const std::string binary = QUORVEL_BINARY;
    const std::string dir = run_dir().string();
    const std::string out_path = (base_ / "stdout").string();
    const std::string err_path = (base_ / "stderr").string();
    std::vector<std::string> argv_text = {binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A pipe whose reader is already gone: every write to it fails with EPIPE.
    int pipe_fds[2] = {-1, -1};
    if (stdout_to == StdoutTo::broken_pipe) {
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
      if (stdout_to == StdoutTo::closed) {
        close(STDOUT_FILENO);
      } else if (stdout_to == StdoutTo::broken_pipe) {
        if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(126);
        close(pipe_fds[1]);
      } else {
        const char* target = stdout_to == StdoutTo::dev_full ? "/dev/full" : out_path.c_str();
        int out_fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0) _exit(126);
        close(out_fd);
      }
      int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
      }
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    Outcome outcome;
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return outcome;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
  }

 private:
  std::filesystem::path base_;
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

}  // namespace
}  // namespace quorvel
