// A log that arrives as a stream, as from a receiver on a serial port or a logger writing into a
// FIFO: the epochs reach the file while the log is still arriving, Ctrl-C, SIGTERM and SIGHUP
// end the run as the end of the log would (whole epochs, the report) and then the process by the
// signal, and a terminal as the log is read raw and never becomes the run's controlling terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/log_pipe.hpp"
#include "support/process_wait.hpp"
#include "support/program_run.hpp"
#include "support/record_ends.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

// `count` raw-measurement messages a second apart, 5 to 16 channels each, some with loss of
// lock: one epoch each. Their bytes take every value a serial line discipline would act on.
std::vector<std::string> stream_messages(int count) {
  std::vector<std::string> messages;
  for (int e = 0; e < count; ++e) {
    std::vector<Channel> channels;
    for (int k = 0; k < 5 + e % 12; ++k) {
      const auto prn = static_cast<std::uint8_t>(1 + (e + 3 * k) % 32);
      channels.push_back(numbered(prn, static_cast<std::uint8_t>(k % 4 == 0 ? 1 : 0)));
      channels.back().phase += 0.001 * (e * 37 + k * 11);
    }
    messages.push_back(text_of(raw_message(1374, 3600000 + 1000 * e, channels)));
  }
  return messages;
}

std::string joined(const std::vector<std::string>& messages, std::size_t from, std::size_t to) {
  std::string log;
  for (std::size_t i = from; i < to; ++i) log += messages[i];
  return log;
}

// The observation file once it holds at least `size` bytes, or as it is after `limit`.
std::string obs_once_it_holds(const fs::path& obs, std::size_t size, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text = read_file(obs);
  while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    text = read_file(obs);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// A log fed through a FIFO in pieces.

// After each piece, once the program has taken it, the file holds exactly the epochs so far,
// although the conversion's buffer is far from full; the end of the log then completes it.
TEST(EndToEndStreamLog, EpochsReachTheFileWhileTheLogArrives) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoFifoLog;
  const auto messages = stream_messages(24);
  const Outcome whole = run_undisturbed(joined(messages, 0, 24), {"-f"});
  ASSERT_EQ(whole.status, 0);
  const RecordEnds ends = observation_record_ends(whole.obs);
  ASSERT_EQ(ends.problem, "");
  ASSERT_EQ(ends.ends.size(), 2U + 24);

  Sandbox box;
  LogPipe pipe(box.log());
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  for (std::size_t fed = 8; fed <= 24; fed += 8) {
    SCOPED_TRACE(std::to_string(fed) + " epochs fed");
    pipe.feed(joined(messages, fed - 8, fed));
    pipe.wait_until_taken();
    const std::size_t expected = ends.ends[1 + fed];
    const std::string now = obs_once_it_holds(box.obs(), expected, 20s);
    EXPECT_EQ(mask_creation_stamp(now), mask_creation_stamp(whole.obs.substr(0, expected)));
  }
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, whole.out);
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(whole.obs));
}

// ---------------------------------------------------------------------------------------------
// Ending signals while the run waits for its log.

struct SignalCase {
  int signal;
  const char* where;
  // How many bytes of the next message the program has been given when the signal comes.
  std::size_t (*fed_of_next)(std::size_t message_size);
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << sigabbrev_np(c.signal) << " " << c.where;
}

class EndToEndStopSignal : public ::testing::TestWithParam<SignalCase> {};

// The six messages fed whole are converted, reported and in the file; the one under way, of
// which the program has only a part, is dropped, even when only its checksum bytes are missing:
// the log has not ended, the rest of the message is merely not there yet. Then the process ends
// by the signal.
TEST_P(EndToEndStopSignal, EndsTheRunAsTheEndOfTheLogThenByTheSignal) {
  const SignalCase& c = GetParam();
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoFifoLog;
  const auto messages = stream_messages(8);
  const std::string whole_part = joined(messages, 0, 6);
  const Outcome expected = run_undisturbed(whole_part, {"-f"});
  ASSERT_EQ(expected.status, 0);

  Sandbox box;
  write_file(box.obs(), "an older observation file\r\n");
  LogPipe pipe(box.log());
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  pipe.feed(whole_part + messages[6].substr(0, c.fed_of_next(messages[6].size())));
  pipe.wait_until_taken();
  // Once the epochs fed whole are in the file, the program waits for more.
  (void)obs_once_it_holds(box.obs(), expected.obs.size(), 20s);
  ASSERT_EQ(kill(run.pid, c.signal), 0);
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, c.signal) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, expected.out);
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(expected.obs));
}

std::size_t none_of_it(std::size_t) { return 0; }
std::size_t part_of_its_blocks(std::size_t) { return 6 + 8 + 30; }
std::size_t all_but_its_checksum(std::size_t size) { return size - 2; }
std::size_t all_but_its_last_byte(std::size_t size) { return size - 1; }

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    cases.push_back({sig, "BetweenMessages", none_of_it});
    cases.push_back({sig, "InsideAMessage", part_of_its_blocks});
    cases.push_back({sig, "BeforeItsChecksum", all_but_its_checksum});
    cases.push_back({sig, "BetweenItsChecksumBytes", all_but_its_last_byte});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndStopSignal, ::testing::ValuesIn(signal_cases()),
                         [](const ::testing::TestParamInfo<SignalCase>& case_info) {
                           return std::string(sigabbrev_np(case_info.param.signal)) +
                                  case_info.param.where;
                         });

// Whether `done()` came true within `limit`, asked every millisecond.
template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The fields of /proc/<pid>/stat after the command name ("state ppid pgrp session tty_nr ..."),
// or "" where the kernel does not show them. The name may hold blanks and parentheses.
std::string stat_fields(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t after_comm = stat.rfind(')');
  return after_comm == std::string::npos ? "" : stat.substr(after_comm + 1);
}

// The state of process `pid`: 'S' asleep, 'T' stopped, 'Z' ended, ...
char process_state(pid_t pid) {
  std::istringstream fields(stat_fields(pid));
  char state = '?';
  fields >> state;
  return state;
}

// Whether process `pid` has taken signal `sig`: it is no longer pending, for the thread or for
// the whole process, or the process has ended (and would never take it).
bool signal_taken(pid_t pid, int sig) {
  if (process_state(pid) == 'Z') return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::uint64_t bit = std::uint64_t{1} << (sig - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return false;
    }
  }
  return true;
}

// Signals a process gets in the ordinary course of a long recording, none of which may end the
// run: a resized terminal, a child or urgent data in the caller's business, Ctrl-Z and `fg`, a
// background job's brush with its terminal. After a stop, `fg` sends SIGCONT.
struct HarmlessCase {
  const char* name;
  std::vector<int> signals;  // sent in turn, each once the program has taken the one before
};

void PrintTo(const HarmlessCase& c, std::ostream* os) { *os << c.name; }

class EndToEndHarmlessSignal : public ::testing::TestWithParam<HarmlessCase> {};

TEST_P(EndToEndHarmlessSignal, TheRunGoesOnAsIfUndisturbed) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoSuchSignal;
  const auto messages = stream_messages(6);
  const Outcome whole = run_undisturbed(joined(messages, 0, 6), {"-f"});
  ASSERT_EQ(whole.status, 0);
  const RecordEnds ends = observation_record_ends(whole.obs);
  ASSERT_EQ(ends.problem, "");
  ASSERT_EQ(ends.ends.size(), 2U + 6);

  Sandbox box;
  LogPipe pipe(box.log());
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  pipe.feed(joined(messages, 0, 3));
  pipe.wait_until_taken();
  // The first three epochs in the file: the program waits for more.
  (void)obs_once_it_holds(box.obs(), ends.ends[1 + 3], 20s);
  for (const int sig : GetParam().signals) {
    ASSERT_EQ(kill(run.pid, sig), 0);
    // Taken, and a stop in effect: a SIGCONT sent before would discard the stop unseen. Where
    // no shell could resume the process group, the kernel drops the stop: hence the short wait.
    ASSERT_TRUE(within(20s, [&] { return signal_taken(run.pid, sig); })) << sigabbrev_np(sig);
    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
      (void)within(500ms, [&] {
        const char state = process_state(run.pid);
        return state == 'T' || state == 'Z';
      });
    }
  }
  pipe.feed(joined(messages, 3, 6));
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, whole.out);
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(whole.obs));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndToEndHarmlessSignal,
    ::testing::Values(HarmlessCase{"Winch", {SIGWINCH}}, HarmlessCase{"Chld", {SIGCHLD}},
                      HarmlessCase{"Urg", {SIGURG}}, HarmlessCase{"Cont", {SIGCONT}},
                      HarmlessCase{"TstpThenCont", {SIGTSTP, SIGCONT}},
                      HarmlessCase{"TtinThenCont", {SIGTTIN, SIGCONT}},
                      HarmlessCase{"TtouThenCont", {SIGTTOU, SIGCONT}}),
    [](const ::testing::TestParamInfo<HarmlessCase>& case_info) { return case_info.param.name; });

// A FIFO as the log waits for its writer before anything is opened: a signal there ends the
// process by that signal, with nothing echoed or written, and an older file left as it was.
TEST(EndToEndStopSignals, WhileTheLogWaitsForItsWriterNothingIsTouched) {
  if (kProgramOnWindows) GTEST_SKIP() << kWineShowsNoSystemCall;
  Sandbox box;
  ASSERT_EQ(mkfifo(box.log().c_str(), 0644), 0) << std::strerror(errno);
  write_file(box.obs(), "an older observation file\r\n");
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  // In the open of the log, and still there a moment later: past the loader's own opens.
  for (int seen = 0; seen < 2;) {
    ASSERT_TRUE(wait_until_in_system_call(run.pid, {SYS_openat}));
    std::this_thread::sleep_for(50ms);
    seen = wait_until_in_system_call(run.pid, {SYS_openat}, 0s) ? seen + 1 : 0;
  }
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.obs, "an older observation file\r\n");
}

// The same in the open of the observation file, a FIFO that nobody reads yet: the run ends by
// the signal before its echo, with no line and the FIFO left as it was.
TEST(EndToEndStopSignals, WhileTheObservationFileWaitsForItsReaderNothingIsWritten) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoFifoFile;
  Sandbox box;
  box.write_log(joined(stream_messages(3), 0, 3));
  ASSERT_EQ(mkfifo(box.obs().c_str(), 0644), 0) << std::strerror(errno);
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  for (int seen = 0; seen < 2;) {
    ASSERT_TRUE(wait_until_in_system_call(run.pid, {SYS_openat}));
    std::this_thread::sleep_for(50ms);
    seen = wait_until_in_system_call(run.pid, {SYS_openat}, 0s) ? seen + 1 : 0;
  }
  ASSERT_NE(process_state(run.pid), 'Z') << "the run ended before the stop";
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(fs::is_fifo(box.obs()));
}

// A run stopped by Ctrl-C whose report then fails to reach a full standard output: the failure
// is what the user must see, its line and its status, not the interruption that led to it. No
// switch, so that nothing is written to standard output before the report.
TEST(EndToEndStopSignals, AReportThatFailsAfterAStopKeepsItsStatus) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoFifoLog;
  const auto messages = stream_messages(3);
  const std::string log = joined(messages, 0, 3);
  const Outcome expected = run_undisturbed(log, {});
  ASSERT_EQ(expected.status, 0);
  Sandbox box;
  LogPipe pipe(box.log());
  const Started run = box.start({}, {.stdout_to = StdoutTo::dev_full, .time_limit = 120s});
  pipe.feed(log);
  pipe.wait_until_taken();
  (void)obs_once_it_holds(box.obs(), expected.obs.size(), 20s);
  ASSERT_NE(process_state(run.pid), 'Z') << "the run ended before the stop";
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 6, file "
            "standard output\r\n");
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(expected.obs));
}

// A signal that the run was started with ignored stays ignored: a conversion started under
// nohup outlives the terminal's hang-up.
TEST(EndToEndStopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoSuchSignal;
  const auto messages = stream_messages(6);
  const Outcome whole = run_undisturbed(joined(messages, 0, 6), {"-f"});
  ASSERT_EQ(whole.status, 0);
  Sandbox box;
  LogPipe pipe(box.log());
  const Started run = box.start({"-f"}, {.time_limit = 120s, .ignored_signal = SIGHUP});
  pipe.feed(joined(messages, 0, 3));
  pipe.wait_until_taken();
  ASSERT_EQ(kill(run.pid, SIGHUP), 0);
  pipe.feed(joined(messages, 3, 6));
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, whole.out);
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(whole.obs));
}

// A second Ctrl-C while the first is acted on, here while the report waits for a standard
// output that nobody reads: the process ends at once, by the signal, with every epoch already in
// the file and no part of the report written.
TEST(EndToEndStopSignals, ASecondSignalEndsTheRunAtOnceWithTheEpochsKept) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoNonBlockingStream;
  const auto messages = stream_messages(6);
  const std::string log = joined(messages, 0, 6);
  const Outcome expected = run_undisturbed(log, {});
  ASSERT_EQ(expected.status, 0);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string page(4096, 'x');
  std::string filler;
  while (write(fds[1], page.data(), page.size()) > 0) filler += page;
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);  // a full pipe, whose writes now wait
  Sandbox box;
  LogPipe pipe(box.log());
  // No switch: nothing is echoed, so the run reaches its log with standard output full.
  const Started run =
      box.start({}, {.stdout_to = StdoutTo::descriptor, .stdout_fd = fds[1], .time_limit = 120s});
  close(fds[1]);
  pipe.feed(log);
  pipe.wait_until_taken();
  (void)obs_once_it_holds(box.obs(), expected.obs.size(), 20s);
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  ASSERT_TRUE(wait_until_in_system_call(run.pid, {SYS_write}));
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  const Outcome outcome = box.finish(run);
  EXPECT_FALSE(outcome.timed_out) << "the second signal did not end the run";
  EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.status;
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(expected.obs));
  // Every writer is gone: the pipe reads to its end.
  const std::string piped = read_to_end(fds[0]);
  close(fds[0]);
  EXPECT_TRUE(piped == filler) << "standard output holds " << piped.size() - filler.size()
                               << " more bytes";
}

// Ctrl-C while the file's epochs are handed on before a wait, and the reader of the file (a
// FIFO) has paused: once the reader goes on, the run ends by the signal without waiting for
// more of a log whose writer is still there, and the reader has had whole epochs.
TEST(EndToEndStopSignals, AStopWhileTheEpochsGoOutBeforeAWaitEndsTheRun) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoFifoFile;
  const auto messages = stream_messages(160);
  const std::string log = joined(messages, 0, messages.size());
  const Outcome expected = run_undisturbed(log, {"-f"});
  ASSERT_EQ(expected.status, 0);
  Sandbox box;
  LogPipe pipe(box.log());
  // Whole in the pipe before the program starts: it waits, and hands its epochs on before the
  // wait, only once it has read the whole log.
  pipe.feed(log);
  ASSERT_EQ(mkfifo(box.obs().c_str(), 0644), 0) << std::strerror(errno);
  // Open before the program, which then finds its reader at once; read only when the test says.
  const int reader = open(box.obs().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const int room = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_LT(log.size(), static_cast<std::size_t>(room)) << "a log too long to be fed at once";
  ASSERT_GT(expected.obs.size(), static_cast<std::size_t>(room) + 4096) << "too few epochs";
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  pipe.wait_until_taken();
  // The whole log read, the epochs go out and fill the pipe; a little read, they fill it again.
  const auto full = [&] {
    int held = 0;
    return within(20s, [&] { return ioctl(reader, FIONREAD, &held) == 0 && held >= room; }) &&
           wait_until_in_system_call(run.pid, {SYS_write}, 20s);
  };
  ASSERT_TRUE(full()) << "the program did not fill the observation pipe";
  std::string got(4096, '\0');
  ASSERT_EQ(read(reader, got.data(), got.size()), 4096);
  ASSERT_TRUE(full()) << "the program did not fill the observation pipe again";
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  ASSERT_TRUE(within(20s, [&] { return signal_taken(run.pid, SIGINT); }));
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  Started promptly = run;
  promptly.limited = true;
  promptly.deadline = std::chrono::steady_clock::now() + 10s;
  std::string rest;
  std::thread drain([&] { rest = read_to_end(reader); });
  // Ended, or killed at the deadline: either way the reader meets the end of the pipe.
  const Outcome outcome = box.finish(promptly);
  drain.join();
  close(reader);
  EXPECT_FALSE(outcome.timed_out) << "the run waited for the log after the stop";
  EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, expected.out);
  EXPECT_EQ(mask_creation_stamp(got + rest), mask_creation_stamp(expected.obs));
}

// ---------------------------------------------------------------------------------------------
// A terminal as the log: a pseudo-terminal, its master side the receiver.

struct PseudoTerminal {
  int master = -1;
  std::string slave;
  termios initial{};

  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[256];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0 || tcgetattr(master, &initial) != 0) {
      hang_up();
      return;
    }
    slave = name;
  }
  ~PseudoTerminal() { hang_up(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool open() const { return master >= 0; }
  void hang_up() {
    if (master >= 0) close(master);
    master = -1;
  }
  // The settings of the terminal side (the master shows them).
  termios settings() const {
    termios now{};
    EXPECT_EQ(tcgetattr(master, &now), 0) << std::strerror(errno);
    return now;
  }
  // Returns once the program has put the terminal in raw mode.
  bool wait_until_raw() const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((settings().c_lflag & ICANON) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = write(master, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// The device number of the controlling terminal of process `pid` (0 for none), or -1 where the
// kernel does not show it.
long controlling_terminal(pid_t pid) {
  std::istringstream fields(stat_fields(pid));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = -1;
  fields >> state >> ppid >> pgrp >> session >> tty;
  return fields ? tty : -1;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A terminal left in its default, canonical mode, as a serial port is: it would turn every CR
// of the binary stream into LF and hold bytes back for a line end. The run reads it raw, so
// every frame arrives; when the receiver goes away (the terminal hangs up) the run stops as at a
// failed read, with every whole epoch kept. In a session of its own, where a terminal opened
// without O_NOCTTY would become its controlling terminal and end it by SIGHUP at the hang-up.
TEST(EndToEndTerminalLog, CanonicalTerminalIsReadRawAndItsHangUpKeepsEveryEpoch) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoTerminalLog;
  PseudoTerminal terminal;
  if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_NE(terminal.initial.c_lflag & ICANON, 0U);
  ASSERT_NE(terminal.initial.c_iflag & ICRNL, 0U);
  const auto messages = stream_messages(16);
  const std::string log = joined(messages, 0, 16);
  for (const char c : {'\r', '\n', '\x03', '\x04', '\x11', '\x13', '\x7f'}) {
    ASSERT_NE(log.find(c), std::string::npos) << "the log has no byte " << int{c};
  }
  const Outcome whole = run_undisturbed(log, {"-f"});
  ASSERT_EQ(whole.status, 0);

  Sandbox box;
  fs::create_symlink(terminal.slave, box.log());
  const Started run = box.start({"-f"}, {.time_limit = 120s, .new_session = true});
  ASSERT_TRUE(terminal.wait_until_raw()) << "the terminal stayed in canonical mode";
  if (const long tty = controlling_terminal(run.pid); tty != -1) {
    EXPECT_EQ(tty, 0) << "the log became the run's controlling terminal";
  }
  terminal.send(log);
  (void)obs_once_it_holds(box.obs(), whole.obs.size(), 20s);
  terminal.hang_up();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
  EXPECT_EQ(outcome.status, 39);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (39): error during read (Input/output error), unit 1, file " +
                box.log().string() + "\r\n");
  EXPECT_EQ(outcome.out, std::string(kEchoFull));
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(whole.obs));
}

// The terminal's own settings come back however the run ends: stopped by a signal (the report
// printed, then the process ended by it), ended at once by any other signal that ends a process,
// or stopped by a failed write. (Its hang-up leaves nothing to look at: the terminal is gone.)
TEST(EndToEndTerminalLog, SettingsComeBackAtEveryWayOut) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoTerminalLog;
  const auto messages = stream_messages(4);
  const std::string log = joined(messages, 0, 4);
  const Outcome whole = run_undisturbed(log, {"-f"});
  ASSERT_EQ(whole.status, 0);
  struct Row {
    const char* name;
    int signal;   // sent once the epochs are in the file; 0: the run fails at its first write
    bool report;  // printed before the process ends by the signal
  };
  const Row rows[] = {
      {"stopped by SIGTERM", SIGTERM, true},
      {"stopped by SIGINT", SIGINT, true},
      {"ended at once by SIGUSR1", SIGUSR1, false},
      {"stopped by a failed write", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PseudoTerminal terminal;
    if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    Sandbox box;
    fs::create_symlink(terminal.slave, box.log());
    if (r.signal == 0) fs::create_symlink("/dev/full", box.obs());
    const Started run = box.start({"-f"}, {.time_limit = 120s});
    Outcome outcome;
    if (r.signal != 0) {
      ASSERT_TRUE(terminal.wait_until_raw()) << "the terminal stayed in canonical mode";
      terminal.send(log);
      (void)obs_once_it_holds(box.obs(), whole.obs.size(), 20s);
      ASSERT_EQ(kill(run.pid, r.signal), 0);
      outcome = box.finish(run);
      EXPECT_EQ(outcome.signal, r.signal) << "exit status " << outcome.status;
      EXPECT_EQ(outcome.out, r.report ? whole.out : std::string(kEchoFull));
      EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(whole.obs));
    } else {
      // The header goes to the file before the first wait for the log, and fails there.
      outcome = box.finish(run);
      EXPECT_EQ(outcome.status, 38);
      EXPECT_EQ(outcome.err,
                "quorvel: severe (38): error during write (No space left on device), unit 2, "
                "file " +
                    box.obs().string() + "\r\n");
    }
    EXPECT_TRUE(same_settings(terminal.settings(), terminal.initial))
        << "the terminal was left as the run set it";
  }
}

// A port already set raw (`stty raw 115200`) holds what the receiver sent before the run
// started: the run's own switch to raw mode must not throw it away.
TEST(EndToEndTerminalLog, WhatArrivedBeforeTheRunIsConverted) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoTerminalLog;
  PseudoTerminal terminal;
  if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  termios raw = terminal.initial;
  cfmakeraw(&raw);
  ASSERT_EQ(cfsetspeed(&raw, B115200), 0);
  ASSERT_EQ(tcsetattr(terminal.master, TCSANOW, &raw), 0) << std::strerror(errno);
  const auto messages = stream_messages(5);
  const std::string log = joined(messages, 0, 5);
  const Outcome whole = run_undisturbed(log, {"-f"});
  ASSERT_EQ(whole.status, 0);
  terminal.send(log);

  Sandbox box;
  fs::create_symlink(terminal.slave, box.log());
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  (void)obs_once_it_holds(box.obs(), whole.obs.size(), 10s);
  terminal.hang_up();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
  EXPECT_EQ(outcome.status, 39);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (39): error during read (Input/output error), unit 1, file " +
                box.log().string() + "\r\n");
  EXPECT_EQ(outcome.out, std::string(kEchoFull));
  EXPECT_EQ(mask_creation_stamp(outcome.obs), mask_creation_stamp(whole.obs));
}

}  // namespace
}  // namespace quorvel
