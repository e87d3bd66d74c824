#include "program.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "../io/input_reader.hpp"
#include "../io/out_stream.hpp"
#include "../io/run_stop.hpp"
#include "conversion.hpp"

namespace quorvel {

namespace {

constexpr const char* kInputName = "quorvel.ubx";
constexpr const char* kObsName = "quorvel.obs";
constexpr int kInputUnit = 1;
constexpr int kObsUnit = 2;
constexpr int kStdoutUnit = 6;
constexpr int kStderrUnit = 0;

std::string full_path(const char* name) {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return name;
    buf.resize(buf.size() * 2);
  }
  std::string path(buf.data());
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

// The error line of a run that stops before the conversion starts.
int fail(int err_fd, int number, std::string_view text, int unit, const std::string& file) {
  const std::string line = run_error_line(number, text, unit, file) + "\r\n";
  write_fully(err_fd, line.data(), line.size());
  return number;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file descriptors of one run, closed however the run ends.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  // Closes now and returns what close said.
  int close_now() {
    const int result = close(fd);
    fd = -1;
    return result;
  }
};

int open_and_convert(std::span<const char* const> argument_words, int out_fd, int err_fd) {
  const std::vector<std::string_view> arguments(argument_words.begin(), argument_words.end());
  const std::string input_path = full_path(kInputName);
  const std::string obs_path = full_path(kObsName);

  Descriptor input_fd;
  input_fd.fd = open(kInputName, O_RDONLY | O_CLOEXEC);
  if (input_fd.fd < 0) {
    ErrnoError e = open_error(errno);
    return fail(err_fd, e.number, e.text, kInputUnit, input_path);
  }
  struct stat input_stat {};
  const bool input_known = fstat(input_fd.fd, &input_stat) == 0;
  if (input_known && S_ISDIR(input_stat.st_mode)) {
    ErrnoError e = open_error(EISDIR);
    return fail(err_fd, e.number, e.text, kInputUnit, input_path);
  }
  // Not emptied here: an older file is kept until the first record of this run replaces it.
  Descriptor obs_fd;
  obs_fd.fd = open(kObsName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (obs_fd.fd < 0) {
    ErrnoError e = open_error(errno);
    return fail(err_fd, e.number, e.text, kObsUnit, obs_path);
  }
  // A link from the observation file to the log would have the run overwrite its own input.
  struct stat obs_stat {};
  const bool obs_known = fstat(obs_fd.fd, &obs_stat) == 0;
  if (input_known && obs_known && same_file(obs_stat, input_stat)) {
    return fail(err_fd, kErrOpen, "open failure (observation file is the log itself)", kObsUnit,
                obs_path);
  }
  // Standard output or standard error sent into the observation file (`quorvel > quorvel.obs`)
  // would write the report over the header. A device such as /dev/null or a terminal takes both
  // without harm.
  const struct {
    int fd;
    const char* text;
  } streams[] = {{out_fd, "open failure (observation file is also standard output)"},
                 {err_fd, "open failure (observation file is also standard error)"}};
  for (const auto& stream : streams) {
    struct stat st {};
    if (obs_known && fstat(stream.fd, &st) == 0 && same_file(st, obs_stat) &&
        (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
      return fail(err_fd, kErrOpen, stream.text, kObsUnit, obs_path);
    }
  }
  // One run per directory: a second run would write its records into the first one's file.
  // Only a regular file is shared that way; runs that all send their file to /dev/null or a
  // pipe do not disturb each other. Where the file system cannot lock at all, the run goes on
  // unguarded.
  if (obs_known && S_ISREG(obs_stat.st_mode) && flock(obs_fd.fd, LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    return fail(err_fd, kErrOpen, "open failure (observation file in use by another run)", kObsUnit,
                obs_path);
  }

  int status;
  {
    InputReader input(input_fd.fd, kInputUnit, input_path);
    // 1 MiB per write: on a regular file each write also masks and unmasks the ending signals,
    // three system calls that a quarter of the writes make a quarter as costly.
    OutStream obs(obs_fd.fd, kObsUnit, obs_path, std::size_t{1024} * 1024);
    OutStream out(out_fd, kStdoutUnit, "standard output");
    OutStream err(err_fd, kStderrUnit, "standard error", 4096);
    status = run_conversion(RunStreams{input, obs, out, err}, arguments);
  }
  if (obs_fd.close_now() != 0 && status == 0) {
    ErrnoError e = io_error(kErrClose, "close error", errno);
    return fail(err_fd, e.number, e.text, kObsUnit, obs_path);
  }
  return status;
}

}  // namespace

int run_program(std::span<const char* const> arguments, int out_fd, int err_fd) noexcept {
  try {
    return open_and_convert(arguments, out_fd, err_fd);
  } catch (...) {
    // Out of memory while the files were opened or the buffers made: nothing was written yet.
    write_internal_error_line(err_fd, current_exception_text());
    return kStopInternal;
  }
}

void end_on_terminate() noexcept {
  write_internal_error_line(STDERR_FILENO,
                            std::current_exception() ? current_exception_text() : "terminated");
  _exit(kStopInternal);
}

}  // namespace quorvel
