// The observation file is safe, whatever ends a run: the log is never overwritten, an older file
// lives until the first line of the new one, one run per directory, standard output or standard
// error sent into the file is refused, and a run stopped by a signal, a full disk, a file-size
// limit or exhausted memory leaves the file's records that reached it whole, every one of them.
//
// The larger runs convert one 20 MB log of 10 to 16 channels per epoch, made once per test run by
// the CTest fixture safety_log (or by the first test that needs it, when run by hand).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/platform.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/golden.hpp"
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

// Runs `command` (a program and its arguments) and waits for it; true when it exits with 0.
bool run_command(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (pid > 0 && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// The 20 MB log: 10 to 16 channels per epoch, so that epochs past 12 satellites take a
// continuation line. Made where the fixture leaves it when it is not there yet, under a name of
// its own first so that a reader never sees half of it.
const std::string& safety_log() {
  static const std::string log = [] {
    const fs::path path = QUORVEL_SAFETY_LOG;
    if (!fs::exists(path)) {
      const fs::path part = path.string() + "." + std::to_string(getpid());
      // The generator of this build, through its runner.
      std::vector<std::string> ubxgen = runner_command(QUORVEL_UBXGEN);
      ubxgen.insert(ubxgen.end(), {"--seed", "9", "--bytes", "20M", "--min-ch", "10", "--max-ch",
                                   "16", "-o", part.string()});
      EXPECT_TRUE(run_command(ubxgen)) << "ubxgen failed";
      fs::rename(part, path);
    }
    return read_file(path);
  }();
  return log;
}

// The -f conversion of the 20 MB log, undisturbed: a file of more than one step of reserved
// space, with none of it left past its end.
const Outcome& undisturbed_full_dump() {
  static const Outcome alone = [] {
    Sandbox box;
    box.write_log(safety_log());
    Outcome outcome = box.run({"-f"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
    return outcome;
  }();
  return alone;
}

// Where its records end.
const RecordEnds& undisturbed_record_ends() {
  static const RecordEnds ends = observation_record_ends(undisturbed_full_dump().obs);
  return ends;
}

// A small file system of its own at `at`, mounted in a mount namespace of this test process that
// goes away with it; false where mounting is not allowed (without root).
bool own_mount_namespace() {
  static const bool own =
      unshare(CLONE_NEWNS) == 0 && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
  return own;
}

bool mount_small_file_system(const fs::path& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  return own_mount_namespace() &&
         mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

struct Unmount {
  fs::path at;
  ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
};

// ---------------------------------------------------------------------------------------------
// Where the observation file is.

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
    EXPECT_EQ(golden_mismatch("default.obs", mask_creation_stamp(read_file(target))), "");
  }
}

// Returns once the program waits in poll (pselect in the POSIX build), or has ended (it stays to
// be waited for): a test that read the program's pipe before then might drain it before the
// program ever found it full.
void wait_until_polling_or_ended(pid_t pid) {
#if !QUORVEL_LINUX_CALLS
  const bool seen = wait_until_in_system_call(pid, {SYS_pselect6});
#elif defined(SYS_poll)
  const bool seen = wait_until_in_system_call(pid, {SYS_poll, SYS_ppoll});
#else
  const bool seen = wait_until_in_system_call(pid, {SYS_ppoll});
#endif
  if (!seen) ADD_FAILURE() << "the program neither waited for its standard output nor ended";
}

// Standard output on a pipe that the caller made non-blocking, already full when the program
// starts, with a report longer than a pipe holds: the program waits for the reader.
TEST(EndToEndSafety, NonBlockingStandardOutputIsWaitedFor) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoNonBlockingStream;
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
  const std::string piped = read_to_end(fds[0]);
  close(fds[0]);
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(piped == filler + to_file.out) << "standard output differs from the run to a file";
  if (!updating_goldens()) {
    EXPECT_EQ(golden_mismatch("full_dump.obs", mask_creation_stamp(outcome.obs)), "");
  }
}

// Two runs at once in one directory: the second is refused before it touches the file, and
// the first ends as if it had been alone.
TEST(EndToEndSafety, SecondRunInTheSameDirectoryIsRefused) {
  Sandbox box;
  const std::string& log = safety_log();
  const Outcome& alone = undisturbed_full_dump();
  LogPipe pipe(box.log());
  const Started first = box.start({"-f"});
  // Once half the log is read, the first run holds the lock and has written part of its file.
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  ASSERT_GT(fs::file_size(box.obs()), 0u);

  // A second run that went ahead would wait for the log for ever.
  const Outcome second = box.run({}, {.time_limit = 60s});
  EXPECT_EQ(second.status, 30);
  EXPECT_EQ(second.err,
            as_the_program_writes_it(
                "quorvel: severe (30): open failure (observation file in use by another run), "
                "unit 2, file " +
                box.obs().string() + "\r\n"));
  EXPECT_EQ(second.out, "");

  pipe.feed(std::string_view(log).substr(log.size() / 2));
  pipe.close_pipe();
  const Outcome outcome = box.finish(first);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, alone.out);
  EXPECT_TRUE(mask_creation_stamp(outcome.obs) == mask_creation_stamp(alone.obs))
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

// ---------------------------------------------------------------------------------------------
// Standard output or standard error that is one of the run's files, as after `quorvel -f >
// quorvel.obs` or `quorvel 2>> quorvel.ubx`, would write the report or an error line into it:
// the run is refused before anything is written, the files stay as they were, and the refusal
// line goes to standard error only when standard error is not itself the file refused. A device
// that takes both, /dev/null or a terminal, is no conflict; a block device keeps what it takes.

// A loop device over a file of the test's own, as a block device that a run may write to
// without harm; `path` is empty where the system lends none.
struct LoopDevice {
  std::string path;
  int device = -1;
  explicit LoopDevice(const fs::path& backing) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    // A device found free may be taken by a test running beside this one: another is tried.
    for (int attempt = 0; attempt < 20 && control >= 0 && file >= 0 && path.empty(); ++attempt) {
      const int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string candidate = "/dev/loop" + std::to_string(number);
      device = open(candidate.c_str(), O_RDWR | O_CLOEXEC);
      if (device >= 0 && ioctl(device, LOOP_SET_FD, file) == 0) {
        path = candidate;
      } else if (device >= 0) {
        close(device);
        device = -1;
        std::this_thread::sleep_for(10ms);
      }
    }
    if (file >= 0) close(file);
    if (control >= 0) close(control);
  }
  ~LoopDevice() {
    if (!path.empty()) ioctl(device, LOOP_CLR_FD, 0);
    if (device >= 0) close(device);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
};

enum class Redirect {
  append,          // `>> file` or `2>> file`
  over,            // `1<> file` or `2<> file`: written from its first byte
  empty,           // `> file`: the shell empties it first
  link_to_stdout,  // quorvel.obs a link to /dev/stdout, standard output captured
  link_to_stdout_pipe,
  block_device,  // quorvel.obs a link to a block device that the stream also writes to
};

struct StreamCase {
  std::string name;
  bool standard_error;  // the stream sent into the file; else standard output
  bool into_log;        // the log; else the observation file
  Redirect redirect;
  std::string what;  // the parenthesised text of the refusal line
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class EndToEndStreamIntoItsFiles : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EndToEndStreamIntoItsFiles, IsRefusedWithoutTouchingAFile) {
  if (kProgramOnWindows) GTEST_SKIP() << kWineStreamsHaveNoIdentity;
  const StreamCase& c = GetParam();
  Sandbox box;
  const std::string log = text_of(fixture_log());
  box.write_log(log);
  const std::string older = "an older observation file\r\n";
  std::string log_after = log;
  const fs::path file = c.into_log ? box.log() : box.obs();
  const fs::path backing = box.base() / "device";
  write_file(backing, std::string(65536, '#'));
  std::optional<LoopDevice> loop;
  Launch launch;
  int held = -1;      // the test's end of the stream
  int read_end = -1;  // of the pipe, when standard output is one
  switch (c.redirect) {
    case Redirect::append:
    case Redirect::over:
    case Redirect::empty: {
      write_file(box.obs(), older);
      int flags = O_WRONLY | O_CLOEXEC;
      if (c.redirect == Redirect::append) flags |= O_APPEND;
      if (c.redirect == Redirect::empty) {
        flags |= O_TRUNC;
        if (c.into_log) log_after.clear();
      }
      held = open(file.c_str(), flags);
      break;
    }
    case Redirect::link_to_stdout:
      // Standard output is the capture file, which the link then names.
      fs::create_symlink("/dev/stdout", box.obs());
      break;
    case Redirect::link_to_stdout_pipe: {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      read_end = fds[0];
      held = fds[1];
      fs::create_symlink("/dev/stdout", box.obs());
      break;
    }
    case Redirect::block_device:
      loop.emplace(backing);
      if (loop->path.empty()) GTEST_SKIP() << "no loop device to lend a block device";
      fs::create_symlink(loop->path, box.obs());
      held = open(loop->path.c_str(), O_WRONLY | O_CLOEXEC);
      break;
  }
  if (c.redirect != Redirect::link_to_stdout) {
    ASSERT_GE(held, 0);
    if (c.standard_error) {
      launch.stderr_fd = held;
    } else {
      launch.stdout_to = StdoutTo::descriptor;
      launch.stdout_fd = held;
    }
  }
  launch.time_limit = 60s;
  const Outcome outcome = box.run({"-f"}, launch);
  if (held >= 0) close(held);
  std::string piped;
  if (read_end >= 0) {
    char buf[4096];
    for (ssize_t n; (n = read(read_end, buf, sizeof buf)) > 0;) {
      piped.append(buf, static_cast<std::size_t>(n));
    }
    close(read_end);
  }
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 30);
  const std::string line = "quorvel: severe (30): open failure (" + c.what + "), unit " +
                           (c.into_log ? "1" : "2") + ", file " + file.string() + "\r\n";
  EXPECT_EQ(outcome.err, c.standard_error ? "" : line);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(piped, "");
  EXPECT_TRUE(read_file(box.log()) == log_after) << "the log was changed";
  if (fs::is_regular_file(fs::symlink_status(box.obs()))) {
    EXPECT_EQ(read_file(box.obs()), older);
  }
  EXPECT_TRUE(read_file(backing) == std::string(65536, '#')) << "the block device was written";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndToEndStreamIntoItsFiles,
    ::testing::Values(
        StreamCase{"StandardOutputAppendedToObs", false, false, Redirect::append,
                   "observation file is also standard output"},
        StreamCase{"StandardErrorAppendedToObs", true, false, Redirect::append,
                   "observation file is also standard error"},
        StreamCase{"StandardErrorOverObs", true, false, Redirect::over,
                   "observation file is also standard error"},
        StreamCase{"LinkToStandardOutput", false, false, Redirect::link_to_stdout,
                   "observation file is also standard output"},
        StreamCase{"LinkToStandardOutputOnAPipe", false, false, Redirect::link_to_stdout_pipe,
                   "observation file is also standard output"},
        StreamCase{"StandardOutputAppendedToLog", false, true, Redirect::append,
                   "log is also standard output"},
        StreamCase{"StandardOutputOverLog", false, true, Redirect::over,
                   "log is also standard output"},
        StreamCase{"StandardOutputEmptiedLog", false, true, Redirect::empty,
                   "log is also standard output"},
        StreamCase{"StandardErrorAppendedToLog", true, true, Redirect::append,
                   "log is also standard error"},
        StreamCase{"BlockDeviceForObsAndStandardOutput", false, false, Redirect::block_device,
                   "observation file is also standard output"},
        StreamCase{"BlockDeviceForObsAndStandardError", true, false, Redirect::block_device,
                   "observation file is also standard error"}),
    [](const ::testing::TestParamInfo<StreamCase>& case_info) { return case_info.param.name; });

// Standard output and the observation file both on /dev/null, for the report alone: a device
// takes whatever it is given, and the run goes on.
TEST(EndToEndSafety, NullDeviceForBothStandardOutputAndTheFileConverts) {
  Sandbox box;
  box.write_log(fixture_log());
  fs::create_symlink("/dev/null", box.obs());
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  const Outcome outcome = box.run({}, {.stdout_to = StdoutTo::descriptor, .stdout_fd = null_fd});
  close(null_fd);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// The same-file test compares device and inode: a link to a file on another file system that
// has the log's inode number there is another file, and the run converts into it.
TEST(EndToEndSafety, FileOnAnotherFileSystemWithTheLogsInodeNumberConverts) {
  if (kProgramOnWindows) GTEST_SKIP() << kWineSeesNoTestMount;
  Sandbox box;
  const fs::path other = box.base() / "other";
  fs::create_directory(other);
  if (!mount_small_file_system(box.run_dir(), 1 << 20)) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  Unmount unmount_run{box.run_dir()};
  if (!mount_small_file_system(other, 1 << 20)) {
    GTEST_SKIP() << "cannot mount a second file system here: " << std::strerror(errno);
  }
  Unmount unmount_other{other};
  box.write_log(fixture_log());
  struct stat log_stat {};
  ASSERT_EQ(stat(box.log().c_str(), &log_stat), 0);
  fs::path target;
  for (int i = 0; i < 100 && target.empty(); ++i) {
    const fs::path candidate = other / ("obs-" + std::to_string(i));
    write_file(candidate, "");
    struct stat st {};
    ASSERT_EQ(stat(candidate.c_str(), &st), 0);
    if (st.st_ino == log_stat.st_ino) target = candidate;
  }
  if (target.empty()) GTEST_SKIP() << "no file there takes the log's inode number";
  fs::create_symlink(target, box.obs());
  const Outcome outcome = box.run({});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  if (!updating_goldens()) {
    EXPECT_EQ(golden_mismatch("default.obs", mask_creation_stamp(read_file(target))), "");
  }
}

// ---------------------------------------------------------------------------------------------
// Runs that end early.

// A run ended by a signal in the middle of its log, as by Ctrl-C, a service manager or a
// closed terminal: the signal's usual status, and whole epochs in the file, which holds no
// space reserved past them. Ctrl-C, SIGTERM and SIGHUP first end the run as the end of the log
// would, report included; the other signals end it at once.
class EndToEndEndedBySignal : public ::testing::TestWithParam<int> {};

TEST_P(EndToEndEndedBySignal, LeavesWholeEpochs) {
  const int sig = GetParam();
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoFifoLog;
  Sandbox box;
  const std::string& log = safety_log();
  const Outcome& alone = undisturbed_full_dump();
  LogPipe pipe(box.log());
  const Started run = box.start({"-f"});
  pipe.feed(std::string_view(log).substr(0, log.size() / 2));
  ASSERT_EQ(kill(run.pid, sig), 0);
  // A run that outlived the signal would now meet the end of its log and end normally.
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, sig) << "exit status " << outcome.status;
  EXPECT_EQ(outcome.err, "");
  const bool reported = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
  EXPECT_EQ(outcome.out.ends_with(kNoDrops), reported) << outcome.out;
  ASSERT_NE(outcome.obs.find(kEndOfHeaderLine), std::string::npos) << "no epoch reached the file";
  EXPECT_EQ(whole_records_problem(outcome.obs, alone.obs, undisturbed_record_ends()), "");
  EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndEndedBySignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM),
                         [](const ::testing::TestParamInfo<int>& case_info) {
                           return std::string(sigabbrev_np(case_info.param));
                         });

// A file-size limit (ulimit -f) is an ordinary write error: its line and status, and the file
// cut back to exactly the records that fit under the limit, below, at and above the size of a
// write.
class EndToEndFileSizeLimit : public ::testing::TestWithParam<rlim_t> {};

TEST_P(EndToEndFileSizeLimit, KeepsEveryEpochThatFits) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoProcessLimits;
  const rlim_t limit = GetParam();
  const Outcome& alone = undisturbed_full_dump();
  Sandbox box;
  box.write_log(safety_log());
  write_file(box.obs(), "an older observation file\r\n");
  const Outcome outcome = box.run({"-f"}, {.file_size_limit = limit});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (File too large), unit 2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(outcome.out, std::string(kEchoFull));
  const RecordEnds& ends = undisturbed_record_ends();
  ASSERT_EQ(ends.problem, "");
  EXPECT_EQ(whole_records_problem(outcome.obs, alone.obs, ends), "");
  EXPECT_EQ(outcome.obs.size(), last_record_end_within(ends, limit));
  EXPECT_LE(outcome.obs.size(), limit);
  EXPECT_GT(outcome.obs.size(), limit - ends.largest_epoch);
  EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
}

INSTANTIATE_TEST_SUITE_P(Limits, EndToEndFileSizeLimit,
                         ::testing::Values(300 * 1024, (1 << 20) + 1, 5 * (1 << 19)),
                         [](const ::testing::TestParamInfo<rlim_t>& case_info) {
                           return std::to_string(case_info.param) + "Bytes";
                         });

// A full disk: a small file system of its own, holding only the observation file. The file keeps
// every epoch that fit, the last of them ending no further than one epoch before the end of the
// space.
class EndToEndFullDisk : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EndToEndFullDisk, KeepsEveryEpochThatFits) {
  if (kProgramOnWindows) GTEST_SKIP() << kWineSeesNoTestMount;
  const std::size_t size = GetParam();
  const Outcome& alone = undisturbed_full_dump();
  Sandbox box;
  write_file(box.base() / "kept.ubx", safety_log());
  if (!mount_small_file_system(box.run_dir(), size)) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  Unmount unmount{box.run_dir()};
  fs::create_symlink(box.base() / "kept.ubx", box.log());
  const Outcome outcome = box.run({"-f"});
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            "quorvel: severe (38): error during write (No space left on device), unit 2, file " +
                box.obs().string() + "\r\n");
  const RecordEnds& ends = undisturbed_record_ends();
  ASSERT_EQ(ends.problem, "");
  EXPECT_EQ(whole_records_problem(outcome.obs, alone.obs, ends), "");
  EXPECT_LE(outcome.obs.size(), size);
  EXPECT_GT(outcome.obs.size(), size - ends.largest_epoch);
  EXPECT_LE(space_beyond_end(box.obs()), kBlockRounding) << "reserved space left behind";
}

INSTANTIATE_TEST_SUITE_P(Sizes, EndToEndFullDisk,
                         ::testing::Values(300 * 1024, 1536 * 1024, 5 * (1 << 19)),
                         [](const ::testing::TestParamInfo<std::size_t>& case_info) {
                           return std::to_string(case_info.param / 1024) + "KiB";
                         });

// Where a test's small file system is mounted: in a mount namespace of the test process, or in
// the one the test started in, which a Windows program under wine needs (the wineserver, which
// opens its files, sees that one alone).
enum class MountIn { own_namespace, shared_namespace };

// A small ext4 file system of its own at `at`, made in the file `image` and mounted through a
// loop device. Unlike tmpfs, ext4 keeps the part of a reservation it could book before it ran out
// of room. `why` names what this machine lacks when it cannot be made (root, mkfs.ext4 from
// e2fsprogs, a loop device).
class Ext4Disk {
 public:
  Ext4Disk(const fs::path& image, const fs::path& at, off_t bytes,
           MountIn where = MountIn::own_namespace) {
    if (where == MountIn::shared_namespace && geteuid() != 0) {
      why = "not root: a file system is mounted for every process by root alone";
      return;
    }
    std::string mkfs;
    for (const char* candidate : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
      if (access(candidate, X_OK) == 0) mkfs = candidate;
    }
    if (mkfs.empty()) {
      why = "no mkfs.ext4 (e2fsprogs) here";
      return;
    }
    const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ftruncate(fd, bytes) == 0;
    if (fd >= 0) close(fd);
    if (!sized || !run_command({mkfs, "-q", "-F", image.string()})) {
      why = "mkfs.ext4 failed on " + image.string();
      return;
    }
    if (where == MountIn::own_namespace && !own_mount_namespace()) {
      why = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    loop_.emplace(image);
    if (loop_->path.empty()) {
      why = "no loop device to mount it from";
      return;
    }
    if (mount(loop_->path.c_str(), at.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) {
      why = std::string("cannot mount ext4 here: ") + std::strerror(errno);
      return;
    }
    at_ = at;
  }
  // Unmounted before the loop device is let go; a mount that other processes can see may still
  // be held by one of them (wine's server lingers a few seconds), and is then detached.
  ~Ext4Disk() {
    if (!at_.empty() && umount2(at_.c_str(), 0) != 0) umount2(at_.c_str(), MNT_DETACH);
  }
  Ext4Disk(const Ext4Disk&) = delete;
  Ext4Disk& operator=(const Ext4Disk&) = delete;

  bool mounted() const { return !at_.empty(); }
  std::string why;

 private:
  std::optional<LoopDevice> loop_;
  fs::path at_;
};

// The space a file holds beyond the blocks its bytes need.
std::uintmax_t blocks_beyond_content(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  const auto block = static_cast<std::uintmax_t>(st.st_blksize);
  const auto needed = (static_cast<std::uintmax_t>(st.st_size) + block - 1) / block * block;
  const auto held = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  return held > needed ? held - needed : 0;
}

// Runs on an 8 MiB ext4 disk with about 6 MB free, less than one step of the space the run
// reserves ahead: the normal end, a full disk and a stop by signal each leave the file holding
// at most one block beyond its bytes, and standard output and standard error, files on the same
// disk, get their lines.
class EndToEndSmallExt4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgramOnWindows) GTEST_SKIP() << kWineSeesNoTestMount;
    disk_.emplace(box.base() / "disk.img", box.run_dir(), off_t{8} << 20);
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why;
  }
  // The streams' files are closed first: a disk still in use would not unmount.
  void TearDown() override {
    close_streams();
    disk_.reset();
  }
  void close_streams() {
    for (int* fd : {&out_fd_, &err_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // Standard output and standard error to files on the disk, for `launch`.
  void streams_on_the_disk(Launch& launch) {
    close_streams();
    out_fd_ =
        open((box.run_dir() / "out.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    err_fd_ =
        open((box.run_dir() / "err.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out_fd_, 0);
    ASSERT_GE(err_fd_, 0);
    launch.stdout_to = StdoutTo::descriptor;
    launch.stdout_fd = out_fd_;
    launch.stderr_fd = err_fd_;
  }
  std::string out() const { return read_descriptor(out_fd_); }
  std::string err() const { return read_descriptor(err_fd_); }

  Sandbox box;
  // The last block's worth that a file may hold past its bytes.
  static constexpr std::uintmax_t kOneBlock = 4096;

 private:
  std::optional<Ext4Disk> disk_;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Without switches nothing is echoed: the report is the first byte of its file, which then needs
// a block of the disk that the run shares.
TEST_F(EndToEndSmallExt4, NormalEndGivesBackWhatTheReservationBooked) {
  // About 1.6 and 2.8 MB of output, from a log that lies off the disk.
  const std::string log = safety_log().substr(0, 1 << 20);
  write_file(box.base() / "kept.ubx", log);
  fs::create_symlink(box.base() / "kept.ubx", box.log());
  for (const std::vector<std::string>& switches : {std::vector<std::string>{}, {"-f"}}) {
    SCOPED_TRACE(switches.empty() ? "no switches" : "-f");
    const Outcome alone = run_undisturbed(log, switches);
    ASSERT_EQ(alone.status, 0);
    Launch launch;
    streams_on_the_disk(launch);
    const Outcome outcome = box.run(switches, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(out(), alone.out);
    EXPECT_TRUE(mask_creation_stamp(outcome.obs) == mask_creation_stamp(alone.obs))
        << "the observation file differs from the undisturbed run's";
    EXPECT_LE(blocks_beyond_content(box.obs()), kOneBlock) << "booked space left behind";
  }
}

TEST_F(EndToEndSmallExt4, FullDiskKeepsItsErrorLineOnTheSameDisk) {
  const Outcome& alone = undisturbed_full_dump();
  write_file(box.base() / "kept.ubx", safety_log());
  fs::create_symlink(box.base() / "kept.ubx", box.log());
  Launch launch;
  streams_on_the_disk(launch);
  const Outcome outcome = box.run({"-f"}, launch);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(err(),
            "quorvel: severe (38): error during write (No space left on device), unit 2, file " +
                box.obs().string() + "\r\n");
  EXPECT_EQ(out(), std::string(kEchoFull));
  EXPECT_EQ(whole_records_problem(outcome.obs, alone.obs, undisturbed_record_ends()), "");
  EXPECT_GT(outcome.obs.size(), std::size_t{4} << 20) << "the disk was not filled with records";
  EXPECT_LE(blocks_beyond_content(box.obs()), kOneBlock) << "booked space left behind";
}

TEST_F(EndToEndSmallExt4, StopBySignalGivesBackWhatTheReservationBooked) {
  const std::string& log = safety_log();
  LogPipe pipe(box.log());
  Launch launch;
  streams_on_the_disk(launch);
  const Started run = box.start({"-f"}, launch);
  pipe.feed(std::string_view(log).substr(0, 512 << 10));
  pipe.wait_until_taken();
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.status;
  EXPECT_EQ(err(), "");
  EXPECT_TRUE(out().ends_with(kNoDrops)) << out();
  ASSERT_NE(outcome.obs.find(kEndOfHeaderLine), std::string::npos) << "no epoch reached the file";
  EXPECT_EQ(
      whole_records_problem(outcome.obs, undisturbed_full_dump().obs, undisturbed_record_ends()),
      "");
  EXPECT_LE(blocks_beyond_content(box.obs()), kOneBlock) << "booked space left behind";
}

// ---------------------------------------------------------------------------------------------
// Ctrl-C and a full disk, as a Windows program under wine meets them too.

// The generator of this build: the host's under wine (the Windows build is another build), else
// through the build's runner.
std::vector<std::string> generator() {
  if (kProgramOnWindows) return {QUORVEL_UBXGEN};
  return runner_command(QUORVEL_UBXGEN);
}

// This machine's own program, the reference of a disturbed run: under wine the program under test
// is the Windows build's, this build's own is the host's.
std::vector<std::string> native_program() {
  if (kProgramOnWindows) return {QUORVEL_NATIVE_PROGRAM};
  return runner_command(QUORVEL_BINARY);
}

// The first `size` bytes of the file, or all of it when it is shorter.
std::string read_prefix(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The report's message counts ("cls,id=   2  16  count=   4261"), label and count, when `out`
// is the echo of -f, count lines alone and the drop lines; else `problem` says what is not.
struct ReportCounts {
  std::vector<std::pair<std::string, long>> counts;
  std::string problem;
};

ReportCounts full_dump_report(std::string_view out) {
  ReportCounts report;
  if (!out.starts_with(kEchoFull) || !out.ends_with(kNoDrops)) {
    report.problem = "not the echo of -f, counts and drop lines: " + std::string(out);
    return report;
  }
  out = out.substr(kEchoFull.size(), out.size() - kEchoFull.size() - kNoDrops.size());
  constexpr std::string_view kCount = "count=";
  while (!out.empty()) {
    const std::size_t end = out.find("\r\n");
    const std::string_view line = out.substr(0, end);
    const std::size_t at = line.find(kCount);
    if (end == std::string_view::npos || !line.starts_with("cls,id=") ||
        at == std::string_view::npos) {
      report.problem = "not a count line: " + std::string(line);
      return report;
    }
    report.counts.emplace_back(std::string(line.substr(0, at)),
                               std::stol(std::string(line.substr(at + kCount.size()))));
    out.remove_prefix(end + 2);
  }
  return report;
}

// Ctrl-C during the conversion of a log that is a plain file, sent once the first epochs are in
// quorvel.obs: under wine the SIGINT reaches the Windows program as the console's Ctrl-C event.
// The run ends as at the end of its log: status 130 (the SIGINT itself on POSIX systems), the
// report of the messages read so far, and whole epochs in the file, the first bytes of what this
// machine's own program writes for the whole log. The 300 MB log keeps the conversion going for
// a good part of a second after the first epoch, under wine as on Linux.
TEST(EndToEndCtrlC, DuringAFileLogKeepsWholeEpochsAndReports) {
  Sandbox box;
  std::vector<std::string> make_log = generator();
  make_log.insert(make_log.end(), {"--seed", "11", "--bytes", "300M", "--min-ch", "10", "--max-ch",
                                   "16", "-o", box.log().string()});
  ASSERT_TRUE(run_command(make_log)) << "ubxgen failed";
  const Started run = box.start({"-f"}, {.time_limit = 120s});
  // Past the header (under 2 KB): the conversion is under way.
  constexpr std::uintmax_t kPastTheHeader = 4096;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::error_code ec;
  while ((!fs::exists(box.obs(), ec) || fs::file_size(box.obs(), ec) < kPastTheHeader) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200us);
  }
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  const Outcome outcome = box.finish(run);
  ASSERT_FALSE(outcome.timed_out);
  if (kProgramOnWindows) {
    EXPECT_EQ(outcome.status, 130) << "ended by signal " << outcome.signal;
  } else {
    EXPECT_EQ(outcome.signal, SIGINT) << "exit status " << outcome.status;
  }
  EXPECT_EQ(outcome.err, "");

  Sandbox native("native");
  fs::create_symlink(box.log(), native.log());
  std::vector<std::string> convert = native_program();
  convert.push_back("-f");
  ASSERT_EQ(run_in(native.run_dir(), convert, native.base() / "report"), 0)
      << "the native program failed";
  const ReportCounts whole_report = full_dump_report(read_file(native.base() / "report"));
  ASSERT_EQ(whole_report.problem, "");

  const RecordEnds own = observation_record_ends(outcome.obs);
  EXPECT_EQ(own.problem, "");
  ASSERT_NE(outcome.obs.find(kEndOfHeaderLine), std::string::npos) << "no epoch reached the file";
  ASSERT_LT(outcome.obs.size(), fs::file_size(native.obs())) << "the run converted the whole log";
  // The native file up to the last record end past the stopped run's.
  std::string reference = read_prefix(native.obs(), outcome.obs.size() + (1 << 20));
  reference.resize(observation_record_ends(reference).ends.back());
  EXPECT_EQ(whole_records_problem(outcome.obs, reference), "");

  // Every message of the whole log's report counted, fewer or as many; the epochs read are at
  // least those in the file.
  const ReportCounts report = full_dump_report(outcome.out);
  ASSERT_EQ(report.problem, "");
  ASSERT_EQ(report.counts.size(), whole_report.counts.size());
  for (std::size_t k = 0; k < report.counts.size(); ++k) {
    SCOPED_TRACE(report.counts[k].first);
    EXPECT_EQ(report.counts[k].first, whole_report.counts[k].first);
    EXPECT_GT(report.counts[k].second, 0);
    EXPECT_LE(report.counts[k].second, whole_report.counts[k].second);
  }
  const auto raw = std::find_if(report.counts.begin(), report.counts.end(),
                                [](const auto& c) { return c.first == "cls,id=   2  16  "; });
  ASSERT_NE(raw, report.counts.end()) << "no count of the raw measurements";
  const auto epochs_in_file = static_cast<long>(own.ends.size()) - 2;
  EXPECT_GE(raw->second, epochs_in_file);
}

// A full disk under a Windows program: the small ext4 disk mounted for every process, where the
// wineserver, which opens the Windows program's files, sees it (the tests above mount theirs in
// a namespace of their own). The Linux program's line and status, and the file keeps every
// epoch that reached the disk whole, the same bytes as the native program keeps on such a disk
// (the native program is tested so as well, against the undisturbed run alone).
TEST(EndToEndSharedMountFullDisk, KeepsEveryEpochThatReachedTheDisk) {
  const Outcome& alone = undisturbed_full_dump();
  const RecordEnds& ends = undisturbed_record_ends();
  ASSERT_EQ(ends.problem, "");
  Sandbox box;
  write_file(box.base() / "kept.ubx", safety_log());
  // Unmounted before the sandbox goes, whatever the test found.
  Ext4Disk disk(box.base() / "disk.img", box.run_dir(), off_t{8} << 20, MountIn::shared_namespace);
  if (!disk.mounted()) GTEST_SKIP() << disk.why;
  fs::create_symlink(box.base() / "kept.ubx", box.log());
  const Outcome outcome = box.run({"-f"}, {.time_limit = 120s});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 38);
  EXPECT_EQ(outcome.err,
            as_the_program_writes_it(
                "quorvel: severe (38): error during write (No space left on device), unit 2, "
                "file " +
                box.obs().string() + "\r\n"));
  EXPECT_EQ(outcome.out, std::string(kEchoFull));
  EXPECT_EQ(whole_records_problem(outcome.obs, alone.obs, ends), "");
  EXPECT_GT(outcome.obs.size(), std::size_t{4} << 20) << "the disk was not filled with records";
  if (!kProgramOnWindows) return;
  // The native program on a disk of its own like this one keeps as many epochs: every one that
  // reached the disk whole, the last of them too.
  Sandbox native("native");
  Ext4Disk native_disk(native.base() / "disk.img", native.run_dir(), off_t{8} << 20,
                       MountIn::shared_namespace);
  ASSERT_TRUE(native_disk.mounted()) << native_disk.why;
  fs::create_symlink(box.base() / "kept.ubx", native.log());
  std::vector<std::string> convert = native_program();
  convert.push_back("-f");
  EXPECT_NE(run_in(native.run_dir(), convert, native.base() / "out"), 0);
  EXPECT_EQ(outcome.obs.size(), fs::file_size(native.obs()));
  EXPECT_TRUE(mask_creation_stamp(outcome.obs) == mask_creation_stamp(read_file(native.obs())))
      << "the observation file differs from the native program's on the same disk";
  EXPECT_LE(blocks_beyond_content(box.obs()), std::uintmax_t{4096}) << "booked space left behind";
}

// Memory that runs out at start-up (ulimit -v): under every limit from too small to load the
// program to enough to convert, the run ends as the loader fails, with the one internal-error
// line and status 70, or converted; never in an abort, and never without naming the cause, also
// where not even the exception that reports it finds memory. In steps of 32 KiB: that last case
// comes only within a window of some 100 KiB.
TEST(EndToEndSafety, AddressSpaceLimitEndsAsAnInternalErrorOrConverts) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoProcessLimits;
#if QUORVEL_PROGRAM_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any limit here";
#else
  if (has_runner()) {
    GTEST_SKIP() << "an address-space limit of a few MB holds the emulator too: qemu-user "
                    "cannot start under it (its translation buffer alone takes 128 MB)";
  }
  const Outcome alone = run_undisturbed(text_of(fixture_log()), {"-f"});
  ASSERT_EQ(alone.status, 0);
  int internal_errors = 0;
  int converted = 0;
  for (rlim_t limit = 2 << 20; limit <= 24 << 20 && converted == 0; limit += 32 << 10) {
    SCOPED_TRACE("address space limit " + std::to_string(limit >> 10) + " KiB");
    Sandbox box;
    box.write_log(fixture_log());
    const Outcome outcome = box.run({"-f"}, {.address_space_limit = limit});
    ASSERT_EQ(outcome.signal, 0) << "ended by a signal";
    if (outcome.status == 0) {
      ++converted;
      EXPECT_EQ(outcome.out, alone.out);
    } else if (outcome.status == 70) {
      ++internal_errors;
      EXPECT_EQ(outcome.err, "quorvel: internal error: std::bad_alloc\r\n");
      EXPECT_EQ(outcome.out, "");
    } else {
      // Too little to load the program at all: the loader's own message, before any code of ours.
      EXPECT_EQ(outcome.status, 127) << outcome.err;
    }
  }
  EXPECT_EQ(converted, 1);
  EXPECT_GT(internal_errors, 0) << "no limit let the program start and then ran it out of memory";
#endif
}

}  // namespace
}  // namespace quorvel
