#include "stream_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "io/input_reader.hpp"
#include "io/out_stream.hpp"
#include "io/stop_signals.hpp"
#include "run/conversion.hpp"
#include "support/expected_text.hpp"
#include "support/fault_injection.hpp"
#include "support/files.hpp"
#include "support/in_process.hpp"
#include "support/record_ends.hpp"
#include "support/vector_units.hpp"

namespace quorvel::fuzzing {

namespace {

namespace faults = test::faults;

enum class StopFrom { none, wait, read, write };
enum class FailingFile { none, obs, out };
enum class Reservation { system, unsupported, no_room, in_part };

// The plan's bytes as the run takes them (the layout is in stream_harness.hpp).
struct Plan {
  std::size_t largest_piece;
  std::uint32_t piece_seed;
  std::size_t reader_capacity;  // 0: the reader's default
  std::size_t out_capacity;     // 0: the streams' default
  std::size_t unit_choice;
  bool older_file;
  bool first_piece_early;
  StopFrom stop_from;
  int stop_signal;
  std::size_t stop_at;
  FailingFile failing;
  int write_error;
  std::size_t write_allowed;
  Reservation reservation;
  off_t booked;
  std::size_t interrupted_wait;  // 1-based, 0 none
  std::size_t interrupted_read;  // 1-based, 0 none
  std::size_t failing_wait;      // 1-based, 0 none
  bool emptying_fails;
};

Plan decode(const StreamingPlan& p) {
  static constexpr std::size_t kLargest[] = {1, 2, 5, 16, 64, 300, 1500, 4096};
  static constexpr std::size_t kCapacity[] = {1, 2, 3, 7, 64, 512, 4096, 0};
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGINT};
  static constexpr int kErrors[] = {ENOSPC, EIO, 0, EINTR, EFBIG, EDQUOT, ENOSPC, EINTR};
  static constexpr FailingFile kFiles[] = {FailingFile::none, FailingFile::obs, FailingFile::out,
                                           FailingFile::obs};
  Plan plan{};
  plan.largest_piece = kLargest[p[0] & 7];
  plan.piece_seed = p[0] >> 3;
  plan.reader_capacity = kCapacity[p[1] & 7];
  plan.out_capacity = (p[1] & 0x08) != 0 ? 1 : 0;
  plan.unit_choice = (p[1] >> 4) & 3;
  plan.older_file = (p[1] & 0x40) != 0;
  plan.first_piece_early = (p[1] & 0x80) != 0;
  plan.stop_from = static_cast<StopFrom>(p[2] & 3);
  plan.stop_signal = kSignals[(p[2] >> 2) & 3];
  plan.stop_at = p[3] | std::size_t{p[4]} << 8;
  plan.failing = kFiles[p[5] & 3];
  plan.write_error = kErrors[(p[5] >> 2) & 7];
  plan.write_allowed = p[6] | std::size_t{p[7]} << 8;
  // One write fault at a time: a stop within a write takes the place of a failing one, and
  // standard output, whose report a stop changes, fails only in a run that is not stopped.
  if (plan.stop_from == StopFrom::write ||
      (plan.stop_from != StopFrom::none && plan.failing == FailingFile::out)) {
    plan.failing = FailingFile::none;
  }
  plan.reservation = static_cast<Reservation>(p[8] & 3);
  plan.booked = static_cast<off_t>(p[9]) * 512 + static_cast<off_t>(p[8] >> 2) * 8;
  plan.interrupted_wait = p[10] & 15;
  plan.interrupted_read = plan.stop_from == StopFrom::read ? 0 : p[10] >> 4;
  plan.failing_wait = p[11] & 15;
  plan.emptying_fails = plan.older_file && (p[11] & 0x10) != 0;
  return plan;
}

// Piece sizes from 1 to the largest, by a small xorshift generator, adding up to `size`.
std::vector<std::size_t> piece_sizes(std::size_t size, const Plan& plan) {
  std::vector<std::size_t> pieces;
  std::uint32_t x = plan.piece_seed * 2654435761U + 0x9E3779B9U;
  while (size > 0) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::size_t n = std::min<std::size_t>(size, 1 + x % plan.largest_piece);
    pieces.push_back(n);
    size -= n;
  }
  return pieces;
}

// The piece before which a stop from a wait comes: never one already in the pipe at the start.
std::size_t stop_piece(const Plan& plan, std::size_t pieces) {
  const std::size_t early = plan.first_piece_early && pieces > 0 ? 1 : 0;
  return std::max(plan.stop_at % (pieces + 1), early);
}

// The writer of the log's pipe, called by the program's every wait for the log (the ppoll seam):
// the next piece goes in only once the program has taken every byte of the last, so that where
// each wait falls, and with it the stop, depends on the plan alone.
struct Feeder {
  int fd = -1;  // the pipe's writing end, -1 once closed
  int obs = -1;
  std::span<const unsigned char> log;
  std::vector<std::size_t> pieces;
  std::size_t next = 0;     // the next piece to write
  std::size_t written = 0;  // bytes of the log in the pipe so far
  const Plan* plan = nullptr;
  std::vector<StreamedRun::AtWait> at_waits;
  bool waited_after_stop = false;
  bool stop_not_held = false;
  bool write_failed = false;

  bool write_piece() {
    const std::size_t n = pieces[next++];
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, log.data() + written + done, n - done);
      if (w <= 0 && errno != EINTR) {
        write_failed = true;
        return false;
      }
      if (w > 0) done += static_cast<std::size_t>(w);
    }
    written += n;
    return true;
  }
  void close_writer() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  static int on_wait(void* context) {
    Feeder& f = *static_cast<Feeder*>(context);
    struct stat st {};
    const std::size_t file = ::fstat(f.obs, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    f.at_waits.push_back({f.written, file});
    const std::size_t waits = f.at_waits.size();
    if (stop_signal_received() != 0) {
      // A stopped run has no business waiting: noted, and let go to its end.
      f.waited_after_stop = true;
      f.close_writer();
      return 0;
    }
    if (waits == f.plan->interrupted_wait) return EINTR;
    if (f.plan->stop_from == StopFrom::wait && f.next == stop_piece(*f.plan, f.pieces.size())) {
      // Held by the wait's mask until the real wait takes it, which it then ends.
      raise(f.plan->stop_signal);
      if (stop_signal_received() == 0) return 0;
      // Taken at once: the wait would then sleep on an empty pipe, missing it. Noted, and the
      // wait ended as the signal would have.
      f.stop_not_held = true;
      return EINTR;
    }
    if (f.next < f.pieces.size()) {
      if (!f.write_piece()) {
        f.close_writer();
        return 0;
      }
      return waits == f.plan->failing_wait ? ENOMEM : 0;
    }
    f.close_writer();
    return 0;
  }
};

// The program's handlers of the ending signals for the length of a run, over whatever the host
// (libFuzzer, GoogleTest) had, which comes back afterwards; no stop noted before or after.
class ProgramHandlers {
 public:
  ProgramHandlers() {
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, nullptr, &before_[sig]);
    // The program installs its handler only over the default action.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    forget_stop_signal();
    catch_stop_signals();
  }
  ~ProgramHandlers() {
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &before_[sig], nullptr);
    forget_stop_signal();
  }
  ProgramHandlers(const ProgramHandlers&) = delete;
  ProgramHandlers& operator=(const ProgramHandlers&) = delete;

 private:
  struct sigaction before_[NSIG] = {};
};

// An unnamed regular file in the temporary directory, gone when closed: a real file system, so
// that its reservations and truncations are real (a memory file books its pages one by one, and
// a reservation of 16 MiB then costs milliseconds).
int scratch_file() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = std::string(dir) + "/quorvel-fuzz-XXXXXX";
  fd = ::mkstemp(path.data());
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

struct Descriptors {
  int obs = -1, out = -1, log_read = -1;
  ~Descriptors() {
    for (int fd : {obs, out, log_read}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

constexpr std::string_view kOlderFile =
    "an older quorvel.obs, to be replaced by the first record\r\n";

std::string error_line(int err, int unit, std::string_view file) {
  return "quorvel: severe (38): error during write (" + std::string(std::strerror(err)) +
         "), unit " + std::to_string(unit) + ", file " + std::string(file) + "\r\n";
}

std::string hex_of(const StreamingPlan& plan) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : plan) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// A log that pauses has its epochs so far in the file while the program waits: at each wait,
// the file is the header and the epochs of the messages fed whole (counted as the model counts a
// stopped run's), for the first waits, the last and a few between.
std::string check_files_at_waits(std::span<const unsigned char> log, const Invocation& inv,
                                 const StreamedRun& run, const test::RecordEnds& whole_ends) {
  const std::size_t n = run.at_waits.size();
  if (n == 0 || !whole_ends.problem.empty() || whole_ends.ends.size() < 2) return {};
  constexpr std::size_t kSamples = 8;
  for (std::size_t i = 0; i < n; i += std::max<std::size_t>(1, n / kSamples)) {
    for (const std::size_t k : {i, n - 1}) {
      const StreamedRun::AtWait at = run.at_waits[k];
      const std::size_t epochs =
          model_epoch_count(log.first(std::min(at.fed, log.size())), inv.expect, true);
      const std::size_t index = std::min(1 + epochs, whole_ends.ends.size() - 1);
      if (at.file != whole_ends.ends[index]) {
        return "at wait " + std::to_string(k + 1) + ", after " + std::to_string(at.fed) +
               " bytes of the log, the file held " + std::to_string(at.file) + " bytes, not the " +
               std::to_string(whole_ends.ends[index]) + " of its header and " +
               std::to_string(epochs) + " epochs";
      }
    }
  }
  return {};
}

}  // namespace

StreamedRun run_streamed(std::span<const unsigned char> log, const Invocation& inv,
                         const StreamingPlan& bytes) {
  StreamedRun run;
  const Plan plan = decode(bytes);
  Descriptors fds;
  fds.obs = scratch_file();
  fds.out = scratch_file();
  int ends[2] = {-1, -1};
  if (fds.obs < 0 || fds.out < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
    run.problem = "no scratch file or pipe: " + std::string(std::strerror(errno));
    return run;
  }
  fds.log_read = ends[0];
  Feeder feeder;
  feeder.fd = ends[1];
  feeder.obs = fds.obs;
  feeder.log = log;
  feeder.pieces = piece_sizes(log.size(), plan);
  feeder.plan = &plan;
  // The pipe is empty whenever a piece goes in, and a piece is far below its capacity: a write
  // that would wait all the same fails instead of hanging the run.
  (void)::fcntl(feeder.fd, F_SETFL, O_NONBLOCK);
  if (plan.older_file && ::pwrite(fds.obs, kOlderFile.data(), kOlderFile.size(), 0) !=
                             static_cast<ssize_t>(kOlderFile.size())) {
    run.problem = "the older file could not be written";
    feeder.close_writer();
    return run;
  }
  if (plan.first_piece_early && !feeder.pieces.empty()) (void)feeder.write_piece();

  const std::vector<VectorUnit> units = test::available_vector_units();
  const test::ScopedVectorUnit unit(units[plan.unit_choice % units.size()]);
  {
    const ProgramHandlers handlers;
    switch (plan.reservation) {
      case Reservation::system: break;
      case Reservation::unsupported: faults::fail_fallocate(EOPNOTSUPP); break;
      case Reservation::no_room: faults::fail_fallocate(ENOSPC); break;
      case Reservation::in_part: faults::book_part_then_fail(plan.booked); break;
    }
    if (plan.stop_from == StopFrom::write) {
      faults::signal_within_write(fds.obs, plan.stop_at, plan.stop_signal);
    } else if (plan.failing != FailingFile::none) {
      faults::fail_write(plan.failing == FailingFile::obs ? fds.obs : fds.out, plan.write_allowed,
                         plan.write_error);
    }
    if (plan.stop_from == StopFrom::read) {
      faults::interrupt_read(fds.log_read, plan.stop_at % (2 * feeder.pieces.size() + 2),
                             plan.stop_signal);
    } else if (plan.interrupted_read != 0) {
      faults::interrupt_read(fds.log_read, plan.interrupted_read - 1, 0);
    }
    if (plan.emptying_fails) faults::fail_emptying(fds.obs, EIO);
    faults::on_wait(&Feeder::on_wait, &feeder);
    const std::size_t fallocates_before = faults::fallocates_made();
    {
      const std::vector<std::string_view> views(inv.arguments.begin(), inv.arguments.end());
      const std::size_t out_capacity =
          plan.out_capacity != 0 ? plan.out_capacity : OutStream::kDefaultCapacity;
      InputReader input(
          fds.log_read, 1, "quorvel.ubx",
          plan.reader_capacity != 0 ? plan.reader_capacity : InputReader::kDefaultCapacity);
      OutStream obs(fds.obs, 2, "quorvel.obs", out_capacity);
      OutStream out(fds.out, 6, "standard output", out_capacity);
      OutStream err(&run.err, 0, "standard error", out_capacity);
      run.status = run_conversion(RunStreams{input, obs, out, err}, views);
      run.stopped = input.stopped();
    }
    run.reservations = faults::fallocates_made() - fallocates_before;
    faults::disarm();
    run.stop_raised = stop_signal_received() != 0;
  }

  int unread = 0;
  if (::ioctl(fds.log_read, FIONREAD, &unread) != 0) unread = 0;
  run.bytes_read = feeder.written - static_cast<std::size_t>(unread);
  run.waits = feeder.at_waits.size();
  run.at_waits = std::move(feeder.at_waits);
  feeder.close_writer();
  if (feeder.write_failed) run.problem = "a piece did not go into the pipe";
  if (feeder.waited_after_stop) run.problem = "the run waited for its log after the stop";
  if (feeder.stop_not_held) {
    run.problem = "the stop signal was not held back from the look at the flag to the wait";
  }
  run.write_failed = run.status == 38;
  run.obs = test::read_descriptor(fds.obs);
  run.out = test::read_descriptor(fds.out);
  struct stat st {};
  if (::fstat(fds.obs, &st) == 0) {
    const long long block = st.st_blksize > 0 ? st.st_blksize : 4096;
    const long long rounded = (st.st_size + block - 1) / block * block;
    run.space_beyond = std::max(0LL, static_cast<long long>(st.st_blocks) * 512 - rounded);
  }
  return run;
}

std::string check_streamed_run(std::span<const unsigned char> log, const Invocation& inv,
                               const StreamingPlan& bytes, const StreamedRun& run) {
  const std::string where = "streamed run (plan " + hex_of(bytes) + "): ";
  if (!run.problem.empty()) return where + run.problem;
  const Plan plan = decode(bytes);
  if (run.space_beyond > 0) {
    return where + std::to_string(run.space_beyond) +
           " bytes stay reserved past the end of the observation file";
  }
  const test::InProcessRun whole = test::run_in_process(log, inv.arguments);
  const test::RecordEnds whole_ends = test::observation_record_ends(whole.obs);
  std::string echo;
  for (const std::string& line : inv.expect.echo) echo += line;
  if (std::string why = check_files_at_waits(log, inv, run, whole_ends); !why.empty()) {
    return where + why;
  }
  const bool older_left = plan.older_file && run.obs == kOlderFile;

  if (run.status == 38) {
    const int write_errno = plan.write_error == 0 ? EIO : plan.write_error;
    const bool obs_armed = plan.failing == FailingFile::obs && plan.write_error != EINTR;
    const bool out_armed = plan.failing == FailingFile::out && plan.write_error != EINTR;
    if (obs_armed || plan.emptying_fails) {
      const std::string line =
          error_line(plan.emptying_fails ? EIO : write_errno, 2, "quorvel.obs");
      const bool emptied = plan.emptying_fails && run.err == line && run.obs.empty();
      const bool by_write = obs_armed && run.err == error_line(write_errno, 2, "quorvel.obs");
      if (emptied || by_write) {
        if (run.out != echo)
          return where + "standard output is not the echo alone after a failed write";
        if (emptied) return {};
        const std::size_t cut = test::last_record_end_within(whole_ends, plan.write_allowed);
        if (run.obs.size() != cut) {
          return where + "the file holds " + std::to_string(run.obs.size()) +
                 " bytes after a failed write, not the " + std::to_string(cut) +
                 " of its whole records within the " + std::to_string(plan.write_allowed) +
                 " written";
        }
        if (std::string why = test::whole_records_problem(run.obs, whole.obs, whole_ends);
            !why.empty()) {
          return where + "the file after a failed write: " + why;
        }
        return {};
      }
    }
    if (out_armed && run.err == error_line(write_errno, 6, "standard output")) {
      if (run.out != whole.out.substr(0, plan.write_allowed)) {
        return where + "standard output is not the first " + std::to_string(plan.write_allowed) +
               " bytes of the report after its write failed";
      }
      const bool untouched = run.obs.empty() || older_left;
      if (!untouched &&
          test::mask_creation_stamp(run.obs) != test::mask_creation_stamp(whole.obs)) {
        return where + "the file is neither untouched nor whole after standard output failed";
      }
      return {};
    }
    return where + "status 38 with standard error \"" + run.err + "\"";
  }
  if (run.status != 0) {
    return where + "status " + std::to_string(run.status) + ", standard error \"" + run.err + "\"";
  }
  if (!run.err.empty()) return where + "standard error \"" + run.err + "\" after a normal end";
  if (plan.write_error != EINTR) {
    if (plan.failing == FailingFile::obs && run.obs.size() > plan.write_allowed) {
      return where + "the write failure armed at " + std::to_string(plan.write_allowed) +
             " bytes of the file did not end the run";
    }
    if (plan.failing == FailingFile::out && run.out.size() > plan.write_allowed) {
      return where + "the write failure armed at " + std::to_string(plan.write_allowed) +
             " bytes of standard output did not end the run";
    }
  }
  if (plan.stop_from == StopFrom::none && run.stop_raised) return where + "a stop nobody asked for";
  if (!run.stopped) {
    if (run.bytes_read != log.size()) {
      return where + "ended after " + std::to_string(run.bytes_read) + " of the log's " +
             std::to_string(log.size()) + " bytes without a stop";
    }
    if (run.out != whole.out) return where + "standard output differs from the run from memory";
    if (test::mask_creation_stamp(run.obs) != test::mask_creation_stamp(whole.obs)) {
      return where + "the observation file differs from the run from memory";
    }
    return {};
  }
  if (!run.stop_raised) return where + "the input ended as stopped with no stop signal";
  if (plan.stop_from == StopFrom::wait) {
    const std::vector<std::size_t> pieces = piece_sizes(log.size(), plan);
    const std::size_t before = stop_piece(plan, pieces.size());
    std::size_t fed = 0;
    for (std::size_t k = 0; k < before; ++k) fed += pieces[k];
    if (run.bytes_read != fed) {
      return where + "stopped after " + std::to_string(run.bytes_read) +
             " bytes, not at the wait after the " + std::to_string(fed) + " fed before the stop";
    }
  }
  const std::span<const unsigned char> read = log.first(std::min(run.bytes_read, log.size()));
  if (std::string why = check_outputs(read, inv.expect, run.out, run.obs, nullptr, true);
      !why.empty()) {
    return where + "stopped after " + std::to_string(run.bytes_read) + " bytes: " + why;
  }
  if (std::string why = test::whole_records_problem(run.obs, whole.obs, whole_ends); !why.empty()) {
    return where + "the stopped run's file: " + why;
  }
  return {};
}

std::string check_streamed_case(std::span<const unsigned char> data) {
  if (std::string why = check_fuzz_case(data); !why.empty()) return why;
  const FuzzInput input = split_fuzz_input(data);
  if (!input.plan) return {};
  const Invocation inv = invocation_for(input.selector);
  const StreamedRun run = run_streamed(input.log, inv, *input.plan);
  return check_streamed_run(input.log, inv, *input.plan, run);
}

}  // namespace quorvel::fuzzing
