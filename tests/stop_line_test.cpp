// The line of a stopped run always arrives, and the status is the stop's own: from a working
// directory whose path is longer than one system call takes, with standard error closed, on a
// pipe or on /dev/null, and on a non-blocking pipe that is full when the line comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/program_run.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

// Directories nested under `top` until the path is longer than `length` bytes, made and removed
// through descriptors, since no single system call takes the whole path.
class DeepDirectory {
 public:
  DeepDirectory(const fs::path& top, std::size_t length) : path_(top.string()) {
    fds_.push_back(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (path_.size() <= length && fds_.back() >= 0) {
      if (mkdirat(fds_.back(), kName.c_str(), 0755) != 0) break;
      fds_.push_back(openat(fds_.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      path_ += "/" + kName;
    }
  }
  ~DeepDirectory() {
    for (const char* file : {"quorvel.ubx", "quorvel.obs"}) unlinkat(fds_.back(), file, 0);
    for (std::size_t i = fds_.size(); i-- > 0;) {
      if (fds_[i] >= 0) close(fds_[i]);
      if (i > 0 && fds_[i - 1] >= 0) unlinkat(fds_[i - 1], kName.c_str(), AT_REMOVEDIR);
    }
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

  int fd() const { return fds_.back(); }
  const std::string& path() const { return path_; }
  void write_log(const Bytes& log) const {
    const int file = openat(fd(), "quorvel.ubx", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    close(file);
  }

 private:
  inline static const std::string kName = std::string(200, 'd');
  std::vector<int> fds_;
  std::string path_;
};

TEST(EndToEndLongPath, MissingLogIsNamedByItsFullPath) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoDeepDirectory;
  if (has_runner() && sizeof(void*) == 8) {
    GTEST_SKIP() << "qemu-user for a 64-bit target does not let the program find a working "
                    "directory longer than 4096 bytes: it names the file by its relative name";
  }
  Sandbox box;
  const DeepDirectory deep(box.run_dir(), 4428);
  ASSERT_GT(deep.path().size(), 4428U);
  const Outcome outcome = box.run({"-f"}, {.working_directory_fd = deep.fd()});
  EXPECT_EQ(outcome.status, 29);
  EXPECT_EQ(outcome.err, "quorvel: severe (29): file not found, unit 1, file " + deep.path() +
                             "/quorvel.ubx\r\n");
  EXPECT_EQ(outcome.out, "");
}

// A file-size limit stops the run with a line longer than a page; wherever standard error goes,
// the status is the stop's.
void expect_long_stop_line(const char* where) {
  SCOPED_TRACE(std::string("standard error ") + where);
  Sandbox box;
  const DeepDirectory deep(box.run_dir(), 4428);
  deep.write_log(fixture_log());
  Launch launch{.working_directory_fd = deep.fd()};
  launch.file_size_limit = 1024;
  int fds[2] = {-1, -1};
  const std::string_view target = where;
  if (target == "closed") {
    launch.stderr_closed = true;
  } else if (target == "a pipe") {
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    launch.stderr_fd = fds[1];
  } else {
    fds[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    launch.stderr_fd = fds[1];
  }
  const Started started = box.start({"-f"}, launch);
  close(fds[1]);
  const std::string piped = fds[0] >= 0 ? read_to_end(fds[0]) : "";
  if (fds[0] >= 0) close(fds[0]);
  const Outcome outcome = box.finish(started);
  EXPECT_EQ(outcome.status, 38);
  if (target == "a pipe") {
    EXPECT_EQ(piped, "quorvel: severe (38): error during write (File too large), unit 2, file " +
                         deep.path() + "/quorvel.obs\r\n");
  }
}

TEST(EndToEndLongPath, StopLineLongerThanAPageEndsTheRunWithItsStatus) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoDeepDirectory;
  if (has_runner() && sizeof(void*) == 8) {
    GTEST_SKIP() << "qemu-user for a 64-bit target does not let the program find a working "
                    "directory longer than 4096 bytes: it names the file by its relative name";
  }
  expect_long_stop_line("a pipe");
  expect_long_stop_line("/dev/null");
}

// Apart, since a memory checker cannot start without a standard error of its own.
TEST(EndToEndLongPath, StopLineWithStandardErrorClosedEndsTheRunWithItsStatus) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoDeepDirectory;
  if (has_runner() && sizeof(void*) == 8) {
    GTEST_SKIP() << "qemu-user for a 64-bit target does not let the program find a working "
                    "directory longer than 4096 bytes: it names the file by its relative name";
  }
  expect_long_stop_line("closed");
}

// Standard error on a pipe that the caller made non-blocking and that is full when the line
// comes: the run waits until the pipe is read, and the line arrives whole.
void expect_line_through_full_pipe(void (*prepare)(const Sandbox&), Launch launch, int status,
                                   std::string_view line_start) {
  Sandbox box;
  prepare(box);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string chunk(4096, '#');
  for (ssize_t n; (n = write(fds[1], chunk.data(), chunk.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  launch.stderr_fd = fds[1];
  const Started started = box.start({"-f"}, launch);
  close(fds[1]);
  // Time for the program to meet the full pipe before it is read.
  std::this_thread::sleep_for(200ms);
  const std::string got = read_to_end(fds[0]);
  close(fds[0]);
  const Outcome outcome = box.finish(started);
  EXPECT_EQ(outcome.status, status);
  ASSERT_GE(got.size(), filled);
  EXPECT_EQ(got.substr(0, filled), std::string(filled, '#'));
  const std::string line = got.substr(filled);
  EXPECT_TRUE(line.starts_with(line_start)) << line;
  EXPECT_TRUE(line.ends_with("\r\n") && line.find('\n') == line.size() - 1) << line;
}

void write_fixture_log(const Sandbox& box) { box.write_log(fixture_log()); }

TEST(EndToEndNonBlockingStandardError, LineArrivesOnceThePipeIsRead) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoNonBlockingStream;
  struct Row {
    const char* name;
    void (*prepare)(const Sandbox&);
    rlim_t file_size_limit;
    int status;
    const char* line_start;
  };
  const Row rows[] = {
      {"missing log", [](const Sandbox&) {}, RLIM_INFINITY, 29,
       "quorvel: severe (29): file not found, unit 1, file "},
      {"observation file a directory",
       [](const Sandbox& box) {
         box.write_log(fixture_log());
         fs::create_directory(box.obs());
       },
       RLIM_INFINITY, 30, "quorvel: severe (30): open failure (Is a directory), unit 2"},
      {"file-size limit", write_fixture_log, 1024, 38,
       "quorvel: severe (38): error during write (File too large), unit 2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Launch launch;
    launch.file_size_limit = r.file_size_limit;
    expect_line_through_full_pipe(r.prepare, launch, r.status, r.line_start);
  }
}

// Memory exhausted at start-up, under the smallest address space in which the program starts.
TEST(EndToEndNonBlockingStandardError, AddressSpaceLimitLineArrivesOnceThePipeIsRead) {
  if (kProgramOnWindows) GTEST_SKIP() << kWindowsHasNoProcessLimits;
#if QUORVEL_PROGRAM_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit leaves";
#else
  if (has_runner()) {
    GTEST_SKIP() << "an address-space limit of a few MB holds the emulator too: qemu-user "
                    "cannot start under it (its translation buffer alone takes 128 MB)";
  }
  rlim_t limit = 2 << 20;
  for (; limit < (32 << 20); limit += 64 << 10) {
    Sandbox probe;
    write_fixture_log(probe);
    if (probe.run({"-f"}, {.address_space_limit = limit}).status != 127) break;
  }
  expect_line_through_full_pipe(write_fixture_log, {.address_space_limit = limit}, 70,
                                "quorvel: internal error: std::bad_alloc");
#endif
}

}  // namespace
}  // namespace quorvel
