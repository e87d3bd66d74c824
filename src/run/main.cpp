// quorvel: converts the u-blox log quorvel.ubx into the RINEX 2.10 observation file quorvel.obs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "../io/input_reader.hpp"
#include "../io/out_stream.hpp"
#include "../io/run_stop.hpp"
#include "conversion.hpp"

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

// A closed standard descriptor would be handed to the next file we open. Reserve it with a
// read-only /dev/null instead, so that writing to it still fails and is reported.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int spare = open("/dev/null", O_RDONLY);
      if (spare >= 0 && spare != fd) close(spare);
    }
  }
}

int fail(int number, std::string_view text, int unit, const std::string& file) {
  std::string line = quorvel::run_error_line(number, text, unit, file) + "\r\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  return number;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  reserve_standard_descriptors();
  // A reader that goes away must show as a reported write error, not as a silent kill; so must
  // a file-size limit, which would otherwise end the run in the middle of a write.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  const std::string input_path = full_path(kInputName);
  const std::string obs_path = full_path(kObsName);

  int input_fd = open(kInputName, O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) {
    ErrnoError e = open_error(errno);
    return fail(e.number, e.text, kInputUnit, input_path);
  }
  struct stat input_stat {};
  const bool input_known = fstat(input_fd, &input_stat) == 0;
  if (input_known && S_ISDIR(input_stat.st_mode)) {
    ErrnoError e = open_error(EISDIR);
    return fail(e.number, e.text, kInputUnit, input_path);
  }
  // Not emptied here: an older file is kept until the first record of this run replaces it.
  int obs_fd = open(kObsName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (obs_fd < 0) {
    ErrnoError e = open_error(errno);
    return fail(e.number, e.text, kObsUnit, obs_path);
  }
  // A link from the observation file to the log would have the run overwrite its own input.
  struct stat obs_stat {};
  const bool obs_known = fstat(obs_fd, &obs_stat) == 0;
  if (input_known && obs_known && obs_stat.st_dev == input_stat.st_dev &&
      obs_stat.st_ino == input_stat.st_ino) {
    return fail(kErrOpen, "open failure (observation file is the log itself)", kObsUnit, obs_path);
  }
  // One run per directory: a second run would write its records into the first one's file.
  // Only a regular file is shared that way; runs that all send their file to /dev/null or a
  // pipe do not disturb each other. Where the file system cannot lock at all, the run goes on
  // unguarded.
  if (obs_known && S_ISREG(obs_stat.st_mode) && flock(obs_fd, LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    return fail(kErrOpen, "open failure (observation file in use by another run)", kObsUnit,
                obs_path);
  }

  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status;
  {
    InputReader input(input_fd, kInputUnit, input_path);
    // 1 MiB per write: on a regular file each write also masks and unmasks the ending signals,
    // three system calls that a quarter of the writes make a quarter as costly.
    OutStream obs(obs_fd, kObsUnit, obs_path, std::size_t{1024} * 1024);
    OutStream out(STDOUT_FILENO, kStdoutUnit, "standard output");
    OutStream err(STDERR_FILENO, kStderrUnit, "standard error", 4096);
    status = run_conversion(RunStreams{input, obs, out, err}, arguments);
  }
  close(input_fd);
  if (close(obs_fd) != 0 && status == 0) {
    ErrnoError e = io_error(kErrClose, "close error", errno);
    return fail(e.number, e.text, kObsUnit, obs_path);
  }
  return status;
}
