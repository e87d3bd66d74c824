// What a run does when the system fails it: a write that stops half way or writes nothing, a
// signal in the middle of a write, an interrupted or failed read, write or close, a file system
// that cannot lock, memory that runs out at start-up or in the middle of the conversion. The
// faults come on cue from support/fault_injection, which replaces those calls for the whole of
// this test program (fault_tests) and of no other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/input_reader.hpp"
#include "io/log_terminal.hpp"
#include "io/out_stream.hpp"
#include "io/platform.hpp"
#include "io/run_stop.hpp"
#include "io/stop_signals.hpp"
#include "rinex/record_writer.hpp"
#include "run/conversion.hpp"
#include "run/program.hpp"
#include "support/expected_text.hpp"
#include "support/fault_injection.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/in_process.hpp"
#include "support/log_pipe.hpp"
#include "support/program_run.hpp"
#include "support/record_ends.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Disarms whatever a test armed and did not fire, however the test ends.
struct Disarm {
  ~Disarm() { faults::disarm(); }
};

// A log of `epochs` one-second epochs with 4 to 16 channels, so that epochs differ in size.
Bytes epochs_log(int epochs, int first = 0) {
  Bytes log;
  for (int e = first; e < first + epochs; ++e) {
    const Bytes m = raw_message(1374, 60000 + 1000 * e, numbered_channels(4 + e % 13));
    log.insert(log.end(), m.begin(), m.end());
  }
  return log;
}

// ---------------------------------------------------------------------------------------------
// The observation file after a failed or short write keeps every record that reached it whole.

// Records of different lengths, the whole-records stream on a memory file written with the
// smallest buffer, and a write that fails after each possible count of bytes. Records shorter
// than the buffer's share per remembered end (10 bytes) fill the table of ends first.
TEST(ShortWrite, KeepsEveryRecordThatReachedTheFileWhole) {
  struct RecordSet {
    const char* name;
    std::size_t (*length)(std::size_t i);
  };
  const RecordSet sets[] = {
      {"uneven records", [](std::size_t i) { return 40 + (i * 97) % 700; }},
      {"10-byte records", [](std::size_t) { return std::size_t{8}; }},
  };
  for (const RecordSet& set : sets) {
    SCOPED_TRACE(set.name);
    std::vector<std::string> records;
    std::vector<std::size_t> ends{0};
    for (std::size_t i = 0; ends.back() < 3 * OutStream::kMinCapacity; ++i) {
      records.push_back(std::string(set.length(i), static_cast<char>('a' + i % 26)) + "\r\n");
      ends.push_back(ends.back() + records.back().size());
    }
    const std::size_t total = ends.back();
    for (std::size_t allowed = 0; allowed <= total; allowed += 7) {
      SCOPED_TRACE("write fails after " + std::to_string(allowed) + " bytes");
      const int fd = test::anonymous_file("quorvel.obs");
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "an older file", 13), 13);
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
      std::string stop_line;
      {
        Disarm disarm;
        OutStream obs(fd, 2, "quorvel.obs", OutStream::kMinCapacity);
        obs.keep_whole_records();
        faults::fail_write(fd, allowed, ENOSPC);
        try {
          for (const std::string& r : records) {
            obs.put(r);
            obs.mark_record_end();
          }
          obs.flush();
        } catch (const RunStop& stop) {
          stop_line = stop.line;
        }
      }
      std::size_t kept = 0;
      for (std::size_t end : ends) {
        if (end <= allowed) kept = end;
      }
      const std::string file = read_descriptor(fd);
      close(fd);
      if (allowed >= total) {
        EXPECT_EQ(stop_line, "");
        EXPECT_EQ(file.size(), total);
        continue;
      }
      EXPECT_EQ(stop_line,
                "quorvel: severe (38): error during write (No space left on device), unit 2, "
                "file quorvel.obs");
      ASSERT_EQ(file.size(), kept);
      std::string expected;
      for (const std::string& r : records) {
        if (expected.size() + r.size() > kept) break;
        expected += r;
      }
      EXPECT_TRUE(file == expected) << "the file is not the records that reached it";
    }
  }
}

// On the way out of a stopped run a second write error has nothing to add: the quiet flush
// swallows it, and the stream hands on nothing more, not even once writes would succeed again.
TEST(QuietFlush, SwallowsTheErrorAndHandsOnNothingMore) {
  const int fd = test::anonymous_file("standard output");
  ASSERT_GE(fd, 0);
  OutStream stream(fd, 6, "standard output");
  PUTLIN(stream, "r -- decimate to 5 seconds");
  faults::fail_write(fd, 0, ENOSPC);
  EXPECT_NO_THROW(stream.flush_quietly());
  faults::disarm();
  PUTLIN(stream, "d -- drop bad phase");
  EXPECT_NO_THROW(stream.flush());
  EXPECT_NO_THROW(stream.flush_quietly());
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0) << "a line reached the stream after its failed write";
  close(fd);
}

// ---------------------------------------------------------------------------------------------
// A signal that arrives in the middle of a write of the observation file waits for its end.

std::atomic<long long> size_at_signal{-1};
int signalled_fd = -1;

extern "C" void note_file_size(int) {
  struct stat st {};
  size_at_signal = fstat(signalled_fd, &st) == 0 ? static_cast<long long>(st.st_size) : -2;
}

// Every signal that ends a process at once or that a user sends, caught here to note the file's
// size when it takes effect.
TEST(SignalWithinWrite, TakesEffectOnceTheRecordsAreWritten) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    const int fd = test::anonymous_file("quorvel.obs");
    ASSERT_GE(fd, 0);
    signalled_fd = fd;
    size_at_signal = -1;
    struct sigaction note {
    }, before{};
    note.sa_handler = note_file_size;
    sigemptyset(&note.sa_mask);
    ASSERT_EQ(sigaction(signal, &note, &before), 0);
    std::size_t total = 0;
    {
      Disarm disarm;
      OutStream obs(fd, 2, "quorvel.obs", OutStream::kMinCapacity);
      obs.keep_whole_records();
      const std::string_view record = "  6  5  7  0  1  0.0000000  0  1G 5\r\n";
      for (int i = 0; i < 10; ++i) {
        obs.put(record);
        obs.mark_record_end();
        total += record.size();
      }
      faults::signal_within_write(fd, 100, signal);
      obs.flush();
    }
    sigaction(signal, &before, nullptr);
    close(fd);
    EXPECT_EQ(size_at_signal.load(), static_cast<long long>(total))
        << "the signal was handled with the file cut inside a record";
  }
}

// ---------------------------------------------------------------------------------------------
// The whole program in this process, in a directory of its own.

// Runs run_program in `box`'s run directory, standard output and standard error to files.
struct ProgramRun {
  int status = -1;
  std::string out, err, obs;
  bool obs_exists = false;
};

ProgramRun run_program_in(const Sandbox& box, const std::vector<std::string>& arguments,
                          std::size_t fail_allocation = 0) {
  const fs::path back = fs::current_path();
  fs::current_path(box.run_dir());
  const int out_fd = open((box.base() / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open((box.base() / "err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  std::vector<const char*> words;
  for (const std::string& a : arguments) words.push_back(a.c_str());
  ProgramRun run;
  if (fail_allocation > 0) faults::fail_allocation(fail_allocation);
  run.status = run_program(words, out_fd, err_fd);
  faults::disarm();
  fs::current_path(back);
  run.out = read_descriptor(out_fd);
  run.err = read_descriptor(err_fd);
  close(out_fd);
  close(err_fd);
  run.obs_exists = fs::exists(box.obs());
  run.obs = read_file(box.obs());
  return run;
}

constexpr std::string_view kOlderFile = "an older observation file\r\n";

// The 20-epoch log in a fresh directory, beside an older observation file unless asked not to.
struct LogBox : Sandbox {
  const Bytes log = epochs_log(20);
  explicit LogBox(bool older_file = true) {
    write_log(log);
    if (older_file) write_file(obs(), kOlderFile);
  }
};

// Locking fails on some file systems (NFS without a lock service, some FUSE mounts): the run goes
// on unguarded. Only a lock held by another run refuses it.
TEST(LockFailure, OnlyALockHeldElsewhereRefusesTheRun) {
  const ProgramRun alone = run_program_in(LogBox(), {"-f"});
  ASSERT_EQ(alone.status, 0);
  struct Row {
    const char* name;
    int error;
    bool refused;
  };
  for (const Row& r : {Row{"ENOLCK", ENOLCK, false}, Row{"EOPNOTSUPP", EOPNOTSUPP, false},
                       Row{"EWOULDBLOCK", EWOULDBLOCK, true}}) {
    SCOPED_TRACE(r.name);
    Disarm disarm;
    const LogBox box;
    faults::fail_flock(r.error);
    const ProgramRun run = run_program_in(box, {"-f"});
    if (r.refused) {
      EXPECT_EQ(run.status, 30);
      EXPECT_EQ(run.err,
                "quorvel: severe (30): open failure (observation file in use by another run), "
                "unit 2, file " +
                    box.obs().string() + "\r\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.obs, kOlderFile);
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, alone.out);
      EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(alone.obs));
    }
  }
}

// System calls of the files that fail once: an interrupted call is made again and the run
// converts as if nothing happened; a failure ends the run with its own status and line; a write
// that writes nothing is a failure, never a loop; a close that fails is reported, unless an
// earlier failure already was.
TEST(SystemCallFault, EndsTheRunWithItsOwnStatusOrNotAtAll) {
  const ProgramRun alone = run_program_in(LogBox(), {"-f"});
  ASSERT_EQ(alone.status, 0);
  struct Row {
    const char* name;
    void (*arm)();
    int status;
    const char* line;  // {log} and {obs} for the paths; "" for none
  };
  const Row rows[] = {
      {"observation file: a write interrupted",
       [] { faults::fail_write("/quorvel.obs", 0, EINTR); }, 0, ""},
      {"observation file: a write that writes nothing",
       [] { faults::fail_write("/quorvel.obs", 0, 0); }, 38,
       "quorvel: severe (38): error during write (Input/output error), unit 2, file {obs}"},
      {"standard output: a write interrupted", [] { faults::fail_write("/out", 0, EINTR); }, 0, ""},
      {"standard output: a write that writes nothing", [] { faults::fail_write("/out", 0, 0); }, 38,
       "quorvel: severe (38): error during write (Input/output error), unit 6, file standard "
       "output"},
      {"log: a read interrupted", [] { faults::fail_read("/quorvel.ubx", EINTR); }, 0, ""},
      {"log: a read that fails", [] { faults::fail_read("/quorvel.ubx", EIO); }, 39,
       "quorvel: severe (39): error during read (Input/output error), unit 1, file {log}"},
      {"observation file: a close that fails", [] { faults::fail_close("/quorvel.obs", EIO); }, 28,
       "quorvel: severe (28): close error (Input/output error), unit 2, file {obs}"},
      {"observation file: a write that fails, then a close that fails",
       [] {
         faults::fail_write("/quorvel.obs", 0, ENOSPC);
         faults::fail_close("/quorvel.obs", EIO);
       },
       38,
       "quorvel: severe (38): error during write (No space left on device), unit 2, file {obs}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Disarm disarm;
    const LogBox box;
    r.arm();
    const ProgramRun run = run_program_in(box, {"-f"});
    EXPECT_EQ(run.status, r.status);
    std::string line = r.line;
    for (const auto& [key, path] :
         {std::pair{"{log}", box.run_dir() / "quorvel.ubx"}, std::pair{"{obs}", box.obs()}}) {
      if (const std::size_t at = line.find(key); at != std::string::npos) {
        line.replace(at, std::string_view(key).size(), path.string());
      }
    }
    EXPECT_EQ(run.err, line.empty() ? line : line + "\r\n");
    EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
    if (r.status == 0 || r.status == 28) {
      EXPECT_EQ(run.out, alone.out);
      EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(alone.obs));
    } else if (run.obs != kOlderFile) {
      EXPECT_EQ(whole_records_problem(run.obs, alone.obs), "");
    }
  }
}

// Memory that runs out while the files are opened, the buffers made or the header written: every
// allocation of a run fails in turn. Each such run ends with the one internal-error line and
// status 70, never an abort; the older file is kept or holds whole records, and where there was
// none, none is left: the run takes its memory before it creates the file.
TEST(AllocationFailure, AtAnyStepOfTheProgramEndsAsAnInternalError) {
  const ProgramRun alone = run_program_in(LogBox(), {"-f"});
  ASSERT_EQ(alone.status, 0);
  for (const bool older_file : {true, false}) {
    SCOPED_TRACE(older_file ? "beside an older file" : "without an older file");
    std::size_t failed_runs = 0;
    for (std::size_t nth = 1;; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
      const ProgramRun run = run_program_in(LogBox(older_file), {"-f"}, nth);
      if (!faults::allocation_failed()) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, alone.out);
        break;
      }
      ++failed_runs;
      EXPECT_EQ(run.status, kStopInternal);
      EXPECT_EQ(run.err, "quorvel: internal error: std::bad_alloc\r\n");
      EXPECT_TRUE(run.out.empty() || run.out == kEchoFull) << run.out;
      if (!older_file) {
        EXPECT_FALSE(run.obs_exists) << "a run out of memory created the observation file";
      } else if (run.obs != kOlderFile) {
        EXPECT_EQ(whole_records_problem(run.obs, alone.obs), "");
      }
      ASSERT_LT(nth, 1000U) << "a run that never stops allocating";
    }
    EXPECT_GT(failed_runs, 3U);
  }
}

// Memory that runs out in the middle of the conversion (here when the in-memory observation file
// grows): the internal-error line, status 70, no report, and the epochs already handed on kept
// whole.
TEST(AllocationFailure, DuringTheConversionKeepsWholeEpochs) {
  const Bytes log = epochs_log(200);
  const InProcessRun alone = run_in_process(log, {"-f"}, 0, OutStream::kMinCapacity);
  ASSERT_EQ(alone.status, 0);
  std::size_t epochs_kept = 0;
  for (std::size_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    std::string obs_text, out_text, err_text;
    int status = -1;
    {
      OutStream obs(&obs_text, 2, "quorvel.obs", OutStream::kMinCapacity);
      OutStream out(&out_text, 6, "standard output", OutStream::kMinCapacity);
      OutStream err(&err_text, 0, "standard error", OutStream::kMinCapacity);
      InputReader input(log, 1, "quorvel.ubx");
      const std::vector<std::string_view> arguments{"-f"};
      faults::fail_allocation(nth);
      status = run_conversion(RunStreams{input, obs, out, err}, arguments);
      faults::disarm();
    }
    if (!faults::allocation_failed()) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, kStopInternal);
    EXPECT_EQ(err_text, "quorvel: internal error: std::bad_alloc\r\n");
    // Standard output grows in memory here too: it stops wherever its failure came.
    EXPECT_TRUE(alone.out.starts_with(out_text)) << out_text;
    EXPECT_EQ(whole_records_problem(obs_text, alone.obs), "");
    const RecordEnds ends = observation_record_ends(obs_text);
    if (ends.ends.size() > 2) epochs_kept = std::max(epochs_kept, ends.ends.size() - 2);
    ASSERT_LT(nth, 1000U) << "a run that never stops allocating";
  }
  EXPECT_GT(epochs_kept, 0U) << "no failure came after an epoch was handed on";
}

// How a child process ends that runs `body` and then the terminate handler: its wait status and
// what it wrote to standard error, a pipe.
struct ChildEnd {
  int wstatus = 0;
  std::string err;
};
template <typename Body>
ChildEnd end_in_terminate_handler(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    std::set_terminate(end_on_terminate);
    body();
    std::terminate();
  }
  close(fds[1]);
  ChildEnd end;
  end.err = read_to_end(fds[0]);
  close(fds[0]);
  if (waitpid(pid, &end.wstatus, 0) != pid) end.wstatus = -1;
  return end;
}

// The last resort: an exception that reaches a place that cannot throw. In a child process, with
// standard error on a pipe.
TEST(TerminateHandler, EndsWithTheInternalErrorLineAndStatus70) {
  const ChildEnd end = end_in_terminate_handler([] {
    try {
      throw std::length_error("a record longer than its layout");
    } catch (...) {
      std::terminate();
    }
  });
  ASSERT_TRUE(WIFEXITED(end.wstatus)) << "ended by signal " << WTERMSIG(end.wstatus);
  EXPECT_EQ(WEXITSTATUS(end.wstatus), kStopInternal);
  EXPECT_EQ(end.err, "quorvel: internal error: a record longer than its layout\r\n");
}

// Whether the file system under `dir` reserves space past a file's end at all.
bool reserves_space(const fs::path& dir) {
  if (!platform::kReservesSpace) return false;
  const fs::path probe = dir / "probe";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const bool reserves = fd >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  if (fd >= 0) close(fd);
  fs::remove(probe);
  return reserves;
}

// Why the tests of the reservation skip in a build of the POSIX calls alone.
constexpr const char* kPlainWritesBuild =
    "this build (QUORVEL_PLATFORM=posix) reserves no space: POSIX has no call that books it past "
    "the file's end";

// A pseudo-terminal's two ends, as a receiver on a serial port would be seen.
struct Pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  int slave = -1;
  Pty() {
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
      slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminate handler is a way out that does not return: like the signals that end the process
// at once, it first gives back the observation file's reserved space and the log's terminal.
TEST(TerminateHandler, GivesBackTheReservedSpaceAndTheTerminal) {
  Sandbox box;
  // The POSIX build reserves nothing: its terminal is still to be put back.
  if (platform::kReservesSpace && !reserves_space(box.run_dir())) {
    GTEST_SKIP() << "the file system here reserves no space";
  }
  Pty pty;
  ASSERT_GE(pty.slave, 0) << std::strerror(errno);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0U) << "a new terminal starts in canonical mode";
  const ChildEnd end = end_in_terminate_handler([&box, &pty] {
    const int fd = open(box.obs().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(99);
    // A record written and 16 MiB reserved past it, the terminal raw: then the handler.
    static OutStream obs(fd, 2, "quorvel.obs");
    obs.keep_whole_records();
    obs.put("a record\r\n");
    obs.mark_record_end();
    obs.flush();
    static const RawLogTerminal raw(pty.slave);
  });
  ASSERT_TRUE(WIFEXITED(end.wstatus)) << "ended by signal " << WTERMSIG(end.wstatus);
  EXPECT_EQ(WEXITSTATUS(end.wstatus), kStopInternal);
  EXPECT_EQ(end.err, "quorvel: internal error: terminated\r\n");
  EXPECT_EQ(read_file(box.obs()), "a record\r\n");
  EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(same_settings(after, before)) << "the terminal was left raw";
}

// ---------------------------------------------------------------------------------------------
// Ending signals, and the waits they interrupt.

// The program's handlers of SIGINT, SIGTERM and SIGHUP (and of the signals that end it at once)
// for the length of a test, however the test runner was started; no signal received before or
// after.
struct StopSignalsCaught {
  struct sigaction before[NSIG] = {};
  StopSignalsCaught() {
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, nullptr, &before[sig]);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    forget_stop_signal();
    catch_stop_signals();
  }
  ~StopSignalsCaught() {
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &before[sig], nullptr);
    forget_stop_signal();
  }
  StopSignalsCaught(const StopSignalsCaught&) = delete;
  StopSignalsCaught& operator=(const StopSignalsCaught&) = delete;
};

// The count of raw-measurement messages in a report.
long raw_count(const std::string& report) {
  constexpr std::string_view kLine = "cls,id=   2  16  count=";
  const std::size_t at = report.find(kLine);
  return at == std::string::npos ? 0 : std::stol(report.substr(at + kLine.size(), 9));
}

// A run that an ending signal stopped in the middle of a long log, at a read or within a write of
// the observation file: it ends as at the end of its log, on the epochs converted so far. The
// file holds every one of them, the report counts them (every message of the log is one epoch),
// the status is that of a normal end, and the signal is left for main to end the process by.
TEST(StopSignal, EndsTheRunAsTheEndOfTheLog) {
  // About 1 MB of log, 2.8 MB of -f output: several refills, and writes of 1 MiB.
  Sandbox box;
  box.write_log(epochs_log(4000));
  const ProgramRun alone = run_program_in(box, {"-f"});
  ASSERT_EQ(alone.status, 0);
  const std::size_t all_epochs = observation_record_ends(alone.obs).ends.size() - 2;
  ASSERT_EQ(raw_count(alone.out), static_cast<long>(all_epochs));
  struct Row {
    const char* name;
    void (*arm)();
  };
  const Row rows[] = {
      {"SIGINT interrupts the second read of the log",
       [] { faults::interrupt_read("/quorvel.ubx", 1, SIGINT); }},
      {"SIGTERM within the first write of the observation file",
       [] { faults::signal_within_write("/quorvel.obs", 100, SIGTERM); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const StopSignalsCaught caught;
    Disarm disarm;
    r.arm();
    const ProgramRun run = run_program_in(box, {"-f"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(stop_signal_received(), 0);
    EXPECT_EQ(run.err, "");
    const RecordEnds ends = observation_record_ends(run.obs);
    ASSERT_EQ(whole_records_problem(run.obs, alone.obs), "");
    ASSERT_GE(ends.ends.size(), 2U);
    const std::size_t epochs = ends.ends.size() - 2;
    EXPECT_GT(epochs, 0U);
    EXPECT_LT(epochs, all_epochs) << "the run went on to the end of its log";
    EXPECT_EQ(raw_count(run.out), static_cast<long>(epochs));
    EXPECT_TRUE(run.out.starts_with(kEchoFull) && run.out.ends_with(kNoDrops)) << run.out;
  }
}

// The log as a FIFO that the test holds open as its writer, with the whole log in it already;
// the writer goes away after a while, and the run then meets the end of its log.
struct PausingLog {
  Sandbox box;
  const Bytes log = epochs_log(20);
  LogPipe pipe{box.log()};
  std::thread closer;
  explicit PausingLog(std::chrono::milliseconds pause) {
    pipe.feed(text_of(log));
    closer = std::thread([this, pause] {
      std::this_thread::sleep_for(pause);
      pipe.close_pipe();
    });
  }
  ~PausingLog() { closer.join(); }
  PausingLog(const PausingLog&) = delete;
  PausingLog& operator=(const PausingLog&) = delete;
};

// Every wait of a run that a signal can interrupt: one without a stop asked for is made again
// and the run converts as if nothing happened; one with a stop ends the input there. (The
// interrupted writes of both streams and read of the log are rows of SystemCallFault.)
TEST(StopSignal, EveryWaitItInterruptsIsMadeAgainOrEndsTheInput) {
  const ProgramRun alone = run_program_in(LogBox(), {"-f"});
  ASSERT_EQ(alone.status, 0);
  struct Row {
    const char* name;
    bool log_pauses;
    void (*arm)();
    int stop;  // the signal the run must have noted, or 0
  };
  const Row rows[] = {
      {"standard output full, its wait for room interrupted", false,
       [] {
         faults::fail_write("/out", 0, EAGAIN);
         faults::fail_poll(EINTR);
       },
       0},
      {"the wait for a log that pauses interrupted", true, [] { faults::interrupt_wait(0); }, 0},
      {"the wait for a log that pauses interrupted by SIGHUP", true,
       [] { faults::interrupt_wait(SIGHUP); }, SIGHUP},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const StopSignalsCaught caught;
    Disarm disarm;
    std::optional<PausingLog> pausing;
    std::optional<LogBox> regular;
    if (r.log_pauses) {
      pausing.emplace(std::chrono::milliseconds(300));
    } else {
      regular.emplace(false);
    }
    r.arm();
    const ProgramRun run = run_program_in(r.log_pauses ? pausing->box : *regular, {"-f"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(stop_signal_received(), r.stop);
    EXPECT_EQ(run.err, "");
    // Every byte of the log was read before the wait: a stop there ends it where its end was.
    EXPECT_EQ(run.out, alone.out);
    EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(alone.obs));
  }
}

// A regular log never waits: its reads are all the run makes of it, with no poll; a log that
// pauses is polled before its reads.
TEST(StopSignal, OnlyALogThatMayPauseIsPolled) {
  const LogBox regular;
  std::size_t before = faults::polls_made();
  const ProgramRun run = run_program_in(regular, {"-f"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(faults::polls_made(), before);
  PausingLog pausing(std::chrono::milliseconds(100));
  before = faults::polls_made();
  const ProgramRun paused = run_program_in(pausing.box, {"-f"});
  EXPECT_EQ(paused.status, 0);
  EXPECT_GT(faults::polls_made(), before);
}

// A readiness poll that fails says nothing about the log: the read that follows waits or reports
// what is wrong. The run neither flushes nor waits on the poll's word.
TEST(StopSignal, AFailedReadinessPollLeavesTheWaitToTheRead) {
  const ProgramRun alone = run_program_in(LogBox(false), {"-f"});
  ASSERT_EQ(alone.status, 0);
  PausingLog pausing(std::chrono::milliseconds(100));
  Disarm disarm;
  faults::fail_poll(EIO);
  faults::clear_call_trace();
  const ProgramRun run = run_program_in(pausing.box, {"-f"});
  const std::string trace = faults::call_trace();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(trace.starts_with("pr")) << "calls made: " << trace;
  EXPECT_EQ(run.out, alone.out);
  EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(alone.obs));
}

// An ending signal that comes after the run last looked for one and before its wait for the log
// begins is held back until the wait, which it then ends: the run does not wait for the next
// bytes, and those that come later are never read.
TEST(StopSignal, OneThatComesJustBeforeTheWaitEndsIt) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const StopSignalsCaught caught;
    Disarm disarm;
    Sandbox box;
    LogPipe pipe(box.log());
    pipe.feed(text_of(epochs_log(20)));
    // Bytes that a run still waiting would read, ten more epochs and then the end of the log,
    // a while after the run began its first wait (ppoll reads ready bytes before it looks for
    // signals, so they must not be there yet). The signal is raised just before that wait.
    struct Later {
      std::atomic<bool> waiting{false};
    } later;
    faults::on_wait(
        [](void* context) {
          static_cast<Later*>(context)->waiting = true;
          return 0;
        },
        &later);
    faults::signal_before_wait(sig);
    std::thread feeder([&pipe, &later] {
      for (int i = 0; i < 5000 && !later.waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pipe.feed(text_of(epochs_log(10, 20)));
      pipe.close_pipe();
    });
    const ProgramRun run = run_program_in(box, {"-f"});
    feeder.join();
    EXPECT_TRUE(later.waiting) << "the run never waited";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(stop_signal_received(), sig);
    EXPECT_EQ(raw_count(run.out), 20);
    EXPECT_EQ(observation_record_ends(run.obs).ends.size(), 22U) << "header, 20 epochs";
  }
}

// ---------------------------------------------------------------------------------------------
// The observation file's space, reserved ahead of its writes.

// About 21 MB of -f output, two steps of reservation. Where the file system reserves, the run
// does so a step at a time and gives back what its records did not fill; where it refuses (it
// has no such call, or no room for a step), the run goes on in plain writes, asks no more, and
// writes the same file.
TEST(Reservation, StepsAheadOrPlainWritesMakeTheSameFile) {
  Sandbox box;
  box.write_log(epochs_log(30000));
  const bool reserves = reserves_space(box.run_dir());
  std::size_t before = faults::fallocates_made();
  const ProgramRun alone = run_program_in(box, {"-f"});
  ASSERT_EQ(alone.status, 0);
  ASSERT_GT(alone.obs.size(), std::size_t{OutStream::kReserveStep});
  ASSERT_LT(alone.obs.size(), std::size_t{2 * OutStream::kReserveStep});
  if (reserves) {
    EXPECT_EQ(faults::fallocates_made() - before, 2U);
  }
  EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
  for (const int error : {EOPNOTSUPP, ENOSPC}) {
    SCOPED_TRACE(std::strerror(error));
    Disarm disarm;
    faults::fail_fallocate(error);
    before = faults::fallocates_made();
    const ProgramRun run = run_program_in(box, {"-f"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The POSIX build never asks.
    EXPECT_EQ(faults::fallocates_made() - before, platform::kReservesSpace ? 1U : 0U)
        << "asked again after a refusal";
    EXPECT_EQ(run.out, alone.out);
    EXPECT_TRUE(mask_creation_stamp(run.obs) == mask_creation_stamp(alone.obs));
  }
}

// What the file system is asked for: the first step before the first byte is written, and the
// next one by the write that goes past the step booked, not by one that ends on its boundary,
// each a whole step on from where the last one ended.
TEST(Reservation, BooksEachStepAheadOfTheWriteThatNeedsIt) {
  Sandbox box;
  if (!platform::kReservesSpace) GTEST_SKIP() << kPlainWritesBuild;
  if (!reserves_space(box.run_dir())) GTEST_SKIP() << "the file system here reserves no space";
  const int fd = open(box.obs().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr std::size_t kKiB = 1024;
  constexpr off_t kStep = OutStream::kReserveStep;
  using Range = faults::FallocateRange;
  faults::clear_fallocate_ranges();
  {
    // 1 KiB records in a buffer of 1 MiB: a flush writes the KiB written since the last one.
    OutStream obs(fd, 2, "quorvel.obs", 1024 * kKiB);
    obs.keep_whole_records();
    const std::string record(kKiB - 1, 'x');
    const auto write_kib = [&](std::size_t kib) {
      for (std::size_t i = 0; i < kib; ++i) {
        obs.put(record);
        obs.put("\n");
        obs.mark_record_end();
      }
      obs.flush();
    };
    const auto file_end = [fd] { return lseek(fd, 0, SEEK_END); };
    write_kib(1024);
    EXPECT_EQ(faults::fallocate_ranges(), (std::vector<Range>{{0, kStep}}))
        << "the first write goes out unreserved";
    while (file_end() < kStep) write_kib(1024);
    ASSERT_EQ(file_end(), kStep);
    EXPECT_EQ(faults::fallocate_ranges(), (std::vector<Range>{{0, kStep}}))
        << "a write that ends on the step's boundary books another step";
    write_kib(512);
    EXPECT_EQ(faults::fallocate_ranges(), (std::vector<Range>{{0, kStep}, {kStep, kStep}}));
    while (file_end() < 2 * kStep - 512 * off_t{kKiB}) write_kib(1024);
    // A write across the boundary: the next step starts where the last one ended.
    write_kib(1024);
    EXPECT_EQ(faults::fallocate_ranges(),
              (std::vector<Range>{{0, kStep}, {kStep, kStep}, {2 * kStep, kStep}}));
    obs.release_reservation();
  }
  EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
  close(fd);
}

// A file system that runs out of room part way through a step keeps what it booked of it (ext4
// does). The run gives that back at once and goes on in plain writes: however it ends, the file
// holds no space past its records.
TEST(Reservation, WhatAFailedStepBookedIsGivenBack) {
  Sandbox box;
  box.write_log(epochs_log(4000));
  if (!platform::kReservesSpace) GTEST_SKIP() << kPlainWritesBuild;
  if (!reserves_space(box.run_dir())) GTEST_SKIP() << "the file system here reserves no space";
  const ProgramRun alone = run_program_in(box, {"-f"});
  ASSERT_EQ(alone.status, 0);
  ASSERT_GT(alone.obs.size(), 2U << 20) << "more than two writes";
  struct Row {
    const char* name;
    void (*arm)();
    int status;
  };
  const Row rows[] = {
      {"the log's end", [] {}, 0},
      {"a stop by SIGINT at the second read",
       [] { faults::interrupt_read("/quorvel.ubx", 1, SIGINT); }, 0},
      {"a full disk after 300 KiB", [] { faults::fail_write("/quorvel.obs", 300 << 10, ENOSPC); },
       38},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const StopSignalsCaught caught;
    Disarm disarm;
    faults::book_part_then_fail(off_t{6} << 20);
    r.arm();
    const ProgramRun run = run_program_in(box, {"-f"});
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "booked space left behind";
    EXPECT_EQ(whole_records_problem(run.obs, alone.obs), "");
    if (r.status == 0 && stop_signal_received() == 0) {
      EXPECT_EQ(run.out, alone.out);
      EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(alone.obs));
    }
  }
}
}  // namespace
}  // namespace quorvel
