#include "program.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "../io/input_reader.hpp"
#include "../io/log_terminal.hpp"
#include "../io/out_stream.hpp"
#include "../io/platform.hpp"
#include "../io/run_stop.hpp"
#include "../io/stop_signals.hpp"
#include "conversion.hpp"

namespace quorvel {

namespace {

constexpr const char* kInputName = "quorvel.ubx";
constexpr const char* kObsName = "quorvel.obs";
constexpr int kInputUnit = 1;
constexpr int kObsUnit = 2;
constexpr int kStdoutUnit = 6;
constexpr int kStderrUnit = 0;

// Set by the new-handler when an allocation fails. Where no memory is left even for the exception
// that would report it, the run ends in the terminate handler, which can then still name it.
std::atomic<bool> memory_exhausted{false};
// Set while standard error is one of the run's files: the terminate handler then writes nothing.
std::atomic<bool> error_line_withheld{false};

using platform::FileInfo;
using platform::FileKind;

std::string full_path(const char* name) {
  std::string path = platform::current_directory();
  if (path.empty()) return name;
  if (path.back() != '/' && path.back() != platform::kDirectorySeparator) {
    path += platform::kDirectorySeparator;
  }
  return path + name;
}

// Whether a standard stream `fd` writes into the file of `file`: the same file, and one that keeps
// what is written to it (a regular file, a pipe, a block device). A character device such as
// /dev/null or a terminal takes both the stream and the file without harm.
bool writes_into(int fd, const FileInfo& file) {
  FileInfo info;
  return platform::file_info(fd, info) && platform::same_file(info, file) &&
         (info.kind == FileKind::regular || info.kind == FileKind::fifo ||
          info.kind == FileKind::block_device);
}

// Standard error, unless it is one of the run's own files: a line written there would damage
// the file that the run refuses to touch, so a refusal then says nothing and its status alone
// tells.
struct ErrorStream {
  int fd;
  bool silent = false;

  void withhold() {
    silent = true;
    if (fd == platform::kStandardError) error_line_withheld = true;
  }
  // Silent from now on if standard error writes into `file`.
  void keep_out_of(const FileInfo& file) {
    if (writes_into(fd, file)) withhold();
  }
  void keep_out_of(const char* name) {
    FileInfo info;
    if (platform::path_info(name, info)) keep_out_of(info);
  }
};

// The error line of a run that stops before the conversion starts.
int fail(const ErrorStream& err, int number, std::string_view text, int unit,
         const std::string& file) {
  if (!err.silent) write_line(err.fd, run_error_line(number, text, unit, file));
  return number;
}

// The file descriptors of one run, closed however the run ends.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) platform::close_file(fd);
  }
  // Closes now and returns what close said.
  int close_now() {
    const int result = platform::close_file(fd);
    fd = -1;
    return result;
  }
};

// An open that waits as long as it must: a FIFO waits for its other end, a serial device may
// wait for its carrier. Interrupted, it is made again, unless by an ending signal.
int open_file(const char* name, int (*open_once)(const char*) noexcept) {
  for (;;) {
    const int fd = open_once(name);
    if (fd >= 0 || errno != EINTR || stop_signal_received() != 0) return fd;
  }
}

int open_and_convert(std::span<const char* const> argument_words, int out_fd, ErrorStream& err) {
  const std::vector<std::string_view> arguments(argument_words.begin(), argument_words.end());
  const std::string input_path = full_path(kInputName);
  const std::string obs_path = full_path(kObsName);
  err.keep_out_of(kInputName);
  err.keep_out_of(kObsName);

  Descriptor input_fd;
  // A terminal or serial device as the log must never become the run's controlling terminal,
  // whose hang-up would end the run by SIGHUP rather than as a failed read.
  input_fd.fd = open_file(kInputName, platform::open_for_reading);
  // Stopped while waiting for a writer: nothing is open yet, nothing to keep or report.
  if (input_fd.fd < 0 && stop_signal_received() != 0) return 0;
  if (input_fd.fd < 0) {
    ErrnoError e = open_error(errno);
    return fail(err, e.number, e.text, kInputUnit, input_path);
  }
  FileInfo input_stat;
  const bool input_known = platform::file_info(input_fd.fd, input_stat);
  if (input_known && input_stat.kind == FileKind::directory) {
    ErrnoError e = open_error(EISDIR);
    return fail(err, e.number, e.text, kInputUnit, input_path);
  }
  // Standard output or standard error sent into the log (`quorvel >> quorvel.ubx`) would write
  // the report into the log, or over the bytes still to be read.
  if (input_known) err.keep_out_of(input_stat);
  if (input_known && writes_into(out_fd, input_stat)) {
    return fail(err, kErrOpen, "open failure (log is also standard output)", kInputUnit,
                input_path);
  }
  if (input_known && writes_into(err.fd, input_stat)) {
    return fail(err, kErrOpen, "open failure (log is also standard error)", kInputUnit, input_path);
  }

  // The memory of the run is taken before quorvel.obs may be created: a run that finds none
  // leaves no new file behind.
  InputReader input(input_fd.fd, kInputUnit, input_path);
  // 1 MiB per write: on a regular file each write also masks and unmasks the ending signals,
  // three system calls that a quarter of the writes make a quarter as costly.
  OutStream obs(-1, kObsUnit, obs_path, std::size_t{1024} * 1024);
  OutStream out(out_fd, kStdoutUnit, "standard output");
  OutStream err_stream(err.fd, kStderrUnit, "standard error", 4096);

  // Not emptied here: an older file is kept until the first record of this run replaces it.
  Descriptor obs_fd;
  obs_fd.fd = open_file(kObsName, platform::open_for_writing);
  if (obs_fd.fd < 0 && stop_signal_received() != 0) return 0;
  if (obs_fd.fd < 0) {
    ErrnoError e = open_error(errno);
    return fail(err, e.number, e.text, kObsUnit, obs_path);
  }
  // A link from the observation file to the log would have the run overwrite its own input.
  FileInfo obs_stat;
  const bool obs_known = platform::file_info(obs_fd.fd, obs_stat);
  if (input_known && obs_known && platform::same_file(obs_stat, input_stat)) {
    return fail(err, kErrOpen, "open failure (observation file is the log itself)", kObsUnit,
                obs_path);
  }
  // Standard output or standard error sent into the observation file (`quorvel > quorvel.obs`)
  // would write the report over the header.
  if (obs_known) err.keep_out_of(obs_stat);
  if (obs_known && writes_into(out_fd, obs_stat)) {
    return fail(err, kErrOpen, "open failure (observation file is also standard output)", kObsUnit,
                obs_path);
  }
  if (obs_known && writes_into(err.fd, obs_stat)) {
    return fail(err, kErrOpen, "open failure (observation file is also standard error)", kObsUnit,
                obs_path);
  }
  // One run per directory: a second run would write its records into the first one's file.
  // Only a regular file is shared that way; runs that all send their file to /dev/null or a
  // pipe do not disturb each other. Where the file system cannot lock at all, the run goes on
  // unguarded.
  if (obs_known && obs_stat.kind == FileKind::regular &&
      platform::lock_exclusively(obs_fd.fd) == platform::LockResult::in_use) {
    return fail(err, kErrOpen, "open failure (observation file in use by another run)", kObsUnit,
                obs_path);
  }

  obs.attach(obs_fd.fd);
  int status = 0;
  {
    // Raw for the conversion alone: a refused run leaves the terminal as it found it.
    // Only a character device can be a terminal: a regular log is not even asked.
    const bool device = input_known && input_stat.kind == FileKind::character_device;
    const RawLogTerminal raw(device ? input_fd.fd : -1);
    status = run_conversion(RunStreams{input, obs, out, err_stream}, arguments);
  }
  // Not cut short by a signal: a close that reports an error is one to believe.
  int closed = 0;
  {
    const SignalsHeld held;
    closed = obs_fd.close_now();
  }
  if (closed != 0 && status == 0) {
    ErrnoError e = io_error(kErrClose, "close error", errno);
    return fail(err, e.number, e.text, kObsUnit, obs_path);
  }
  return status;
}

}  // namespace

int run_program(std::span<const char* const> arguments, int out_fd, int err_fd) noexcept {
  error_line_withheld = false;
  ErrorStream err{err_fd};
  try {
    return open_and_convert(arguments, out_fd, err);
  } catch (...) {
    // Out of memory while the files were opened or the buffers made: nothing was written yet.
    if (!err.silent) write_internal_error_line(err.fd, current_exception_text());
    return kStopInternal;
  }
}

void note_memory_exhausted() {
  memory_exhausted = true;
  throw std::bad_alloc();
}

void end_on_terminate() noexcept {
  const char* what = std::current_exception() ? current_exception_text()
                     : memory_exhausted       ? "std::bad_alloc"
                                              : "terminated";
  // The space goes back first: standard error may be a file on the disk the run filled.
  release_reservation_now();
  restore_terminal();
  if (!error_line_withheld) write_internal_error_line(platform::kStandardError, what);
  platform::exit_now(kStopInternal);
}

}  // namespace quorvel
