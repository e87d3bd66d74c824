#include "fault_injection.hpp"

#include <poll.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

namespace quorvel::test::faults {

namespace {

// A descriptor armed by number, or by the end of its path until the first call on it binds it.
struct Target {
  int fd = -1;
  const char* path = nullptr;

  bool armed() const { return fd >= 0 || path != nullptr; }
  // A path target is resolved through /proc until a descriptor fits; from then on the number alone
  // decides, so later calls skip the lookup.
  bool matches(int candidate) {
    if (candidate < 0 || !armed()) return false;
    if (fd >= 0) return candidate == fd;
    // No allocation here: an allocation failure may be armed at the same time.
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", candidate);
    char link[4096];
    const ssize_t n = readlink(proc, link, sizeof link);
    if (n <= 0 || !std::string_view(link, static_cast<std::size_t>(n)).ends_with(path)) {
      return false;
    }
    fd = candidate;
    return true;
  }
};

struct WriteFault {
  Target target;
  std::size_t allowed = 0;
  int error = 0;   // 0: the failing write returns 0
  int signal = 0;  // raised at `allowed` bytes instead of failing
};
WriteFault write_fault;
struct CallFault {
  Target target;
  int error = 0;
  std::size_t calls_first = 0;  // calls that go through before the fault
  int signal = 0;               // raised just before the call fails
};
CallFault read_fault, close_fault;
int poll_error = 0;
bool wait_interrupted = false;
int wait_signal = 0;
int wait_signal_first = 0;  // raised before a real wait
std::size_t poll_calls = 0;
// What the program asked in order; fixed arrays, since an allocation failure may be armed too.
char trace[256];
std::size_t trace_length = 0;
void note_call(char kind) {
  if (trace_length < sizeof trace) trace[trace_length++] = kind;
}
WaitHook wait_hook = nullptr;
void* wait_context = nullptr;
Target emptying_target;
int emptying_error = 0;
int fallocate_error = 0;
off_t fallocate_booked = -1;  // -1: not armed
std::size_t fallocate_calls = 0;
FallocateRange ranges[64];
std::size_t range_count = 0;
int flock_error = 0;
std::size_t allocations_left = 0;  // 0: not armed
bool allocation_fired = false;

// Goes by system call, since calling write here would enter the replacement below again.
ssize_t real_write(int fd, const void* buf, std::size_t n) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, buf, n));
}

}  // namespace

void fail_write(int fd, std::size_t allowed, int error) {
  write_fault = {{fd, nullptr}, allowed, error, 0};
}
void fail_write(const char* path, std::size_t allowed, int error) {
  write_fault = {{-1, path}, allowed, error, 0};
}
void signal_within_write(int fd, std::size_t after, int signal) {
  write_fault = {{fd, nullptr}, after, 0, signal};
}
void signal_within_write(const char* path, std::size_t after, int signal) {
  write_fault = {{-1, path}, after, 0, signal};
}
void fail_read(const char* path, int error) { read_fault = {{-1, path}, error}; }
void interrupt_read(const char* path, std::size_t reads, int signal) {
  read_fault = {{-1, path}, EINTR, reads, signal};
}
void interrupt_read(int fd, std::size_t reads, int signal) {
  read_fault = {{fd, nullptr}, EINTR, reads, signal};
}
void fail_poll(int error) { poll_error = error; }
void interrupt_wait(int signal) {
  wait_interrupted = true;
  wait_signal = signal;
}
void signal_before_wait(int signal) { wait_signal_first = signal; }
void on_wait(WaitHook hook, void* context) {
  wait_hook = hook;
  wait_context = context;
}
std::size_t polls_made() { return poll_calls; }
std::string call_trace() { return {trace, trace_length}; }
void clear_call_trace() { trace_length = 0; }
void fail_fallocate(int error) { fallocate_error = error; }
void book_part_then_fail(off_t booked) { fallocate_booked = booked; }
std::size_t fallocates_made() { return fallocate_calls; }
std::vector<FallocateRange> fallocate_ranges() { return {ranges, ranges + range_count}; }
void clear_fallocate_ranges() { range_count = 0; }
void fail_emptying(int fd, int error) {
  emptying_target = {fd, nullptr};
  emptying_error = error;
}
void fail_close(const char* path, int error) { close_fault = {{-1, path}, error}; }
void fail_flock(int error) { flock_error = error; }
void fail_allocation(std::size_t nth) {
  allocations_left = nth;
  allocation_fired = false;
}
bool allocation_failed() { return allocation_fired; }
void disarm() {
  write_fault = {};
  read_fault = {};
  close_fault = {};
  flock_error = 0;
  poll_error = 0;
  wait_interrupted = false;
  wait_signal = 0;
  wait_signal_first = 0;
  fallocate_error = 0;
  fallocate_booked = -1;
  wait_hook = nullptr;
  wait_context = nullptr;
  emptying_target = {};
  emptying_error = 0;
  allocations_left = 0;
}

}  // namespace quorvel::test::faults

using quorvel::test::faults::write_fault;

extern "C" ssize_t write(int fd, const void* buf, std::size_t n) {
  using quorvel::test::faults::real_write;
  if (!write_fault.target.matches(fd)) return real_write(fd, buf, n);
  // With 10 bytes allowed, a write of 4 passes and leaves 6, a write of 8 is cut to 6, and the
  // next one fails.
  if (n <= write_fault.allowed) {
    write_fault.allowed -= n;
    return real_write(fd, buf, n);
  }
  const auto* bytes = static_cast<const char*>(buf);
  const std::size_t head = write_fault.allowed;
  if (write_fault.signal != 0) {
    const int signal = write_fault.signal;
    // Cleared before the signal is raised, so that writes made by its handler go through.
    write_fault = {};
    const ssize_t wrote = head > 0 ? real_write(fd, bytes, head) : 0;
    if (wrote < 0) return wrote;
    raise(signal);
    // Reached only if the signal does not end the process; the caller then sees one write of both
    // pieces.
    const ssize_t rest = real_write(fd, bytes + wrote, n - static_cast<std::size_t>(wrote));
    return rest < 0 ? wrote : wrote + rest;
  }
  if (head > 0) {
    // A short write, as at the edge of a full disk; the failure comes with the next call.
    write_fault.allowed = 0;
    return real_write(fd, bytes, head);
  }
  // Copied first, because clearing the slot also zeroes the error.
  const int error = write_fault.error;
  write_fault = {};
  if (error == 0) return 0;
  errno = error;
  return -1;
}

extern "C" ssize_t read(int fd, void* buf, std::size_t n) {
  using quorvel::test::faults::read_fault;
  quorvel::test::faults::note_call('r');
  if (read_fault.target.matches(fd)) {
    if (read_fault.calls_first > 0) {
      --read_fault.calls_first;
    } else {
      const int error = read_fault.error;
      const int signal = read_fault.signal;
      read_fault = {};
      if (signal != 0) raise(signal);
      errno = error;
      return -1;
    }
  }
  return static_cast<ssize_t>(syscall(SYS_read, fd, buf, n));
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  using namespace quorvel::test::faults;
  ++poll_calls;
  note_call('p');
  if (poll_error != 0) {
    errno = poll_error;
    poll_error = 0;
    return -1;
  }
  if (timeout < 0) return static_cast<int>(syscall(SYS_ppoll, fds, count, nullptr, nullptr, 8));
  timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
  return static_cast<int>(syscall(SYS_ppoll, fds, count, &limit, nullptr, 8));
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  using namespace quorvel::test::faults;
  ++poll_calls;
  note_call('P');
  if (wait_hook != nullptr) {
    if (const int error = wait_hook(wait_context); error != 0) {
      errno = error;
      return -1;
    }
  }
  if (wait_signal_first != 0) {
    // Held by the caller's mask until the real wait takes it, or delivered at once if not.
    const int signal = wait_signal_first;
    wait_signal_first = 0;
    raise(signal);
  }
  if (wait_interrupted) {
    const int signal = wait_signal;
    wait_interrupted = false;
    wait_signal = 0;
    if (signal != 0) raise(signal);
    errno = EINTR;
    return -1;
  }
  // The kernel's own signal set is 8 bytes, and it may write the time left into its timeout.
  timespec limit{};
  if (timeout != nullptr) limit = *timeout;
  return static_cast<int>(
      syscall(SYS_ppoll, fds, count, timeout != nullptr ? &limit : nullptr, mask, 8));
}

// The POSIX build's waits: with a time limit (no wait: the readiness check) or a set of
// descriptors to write, a poll; with neither, the wait for the log, as ppoll above.
extern "C" int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                       const timespec* timeout, const sigset_t* mask) {
  using namespace quorvel::test::faults;
  ++poll_calls;
  const bool waits_for_log = timeout == nullptr && writable == nullptr;
  note_call(waits_for_log ? 'P' : 'p');
  if (!waits_for_log && poll_error != 0) {
    errno = poll_error;
    poll_error = 0;
    return -1;
  }
  if (waits_for_log && wait_hook != nullptr) {
    if (const int error = wait_hook(wait_context); error != 0) {
      errno = error;
      return -1;
    }
  }
  if (waits_for_log && wait_signal_first != 0) {
    const int signal = wait_signal_first;
    wait_signal_first = 0;
    raise(signal);
  }
  if (waits_for_log && wait_interrupted) {
    const int signal = wait_signal;
    wait_interrupted = false;
    wait_signal = 0;
    if (signal != 0) raise(signal);
    errno = EINTR;
    return -1;
  }
  // The kernel's form takes the mask with its size (8 bytes), and may write the time left.
  struct {
    const sigset_t* set;
    std::size_t size;
  } kernel_mask{mask, 8};
  timespec limit{};
  if (timeout != nullptr) limit = *timeout;
  return static_cast<int>(syscall(SYS_pselect6, count, readable, writable, failed,
                                  timeout != nullptr ? &limit : nullptr,
                                  mask != nullptr ? &kernel_mask : nullptr));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  using namespace quorvel::test::faults;
  ++fallocate_calls;
  if (range_count < sizeof ranges / sizeof ranges[0]) ranges[range_count++] = {offset, length};
  if (fallocate_error != 0) {
    errno = fallocate_error;
    return -1;
  }
  if (fallocate_booked >= 0) {
    if (fallocate_booked > 0) {
      (void)syscall(SYS_fallocate, fd, mode, offset, std::min(fallocate_booked, length));
    }
    errno = ENOSPC;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

extern "C" int ftruncate(int fd, off_t length) {
  using namespace quorvel::test::faults;
  if (length == 0 && emptying_target.matches(fd)) {
    const int error = emptying_error;
    emptying_target = {};
    emptying_error = 0;
    errno = error;
    return -1;
  }
  return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

extern "C" int close(int fd) {
  using quorvel::test::faults::close_fault;
  // Must come before the real close: a path can be looked up only while the descriptor is open.
  const bool fails = close_fault.target.matches(fd);
  const int result = static_cast<int>(syscall(SYS_close, fd));
  // The descriptor is really closed even when failure is reported, so none leaks. If the real
  // close fails, its own error stands and the fault stays armed.
  if (!fails || result != 0) return result;
  errno = close_fault.error;
  close_fault = {};
  return -1;
}

extern "C" int flock(int fd, int operation) {
  if (quorvel::test::faults::flock_error != 0) {
    errno = quorvel::test::faults::flock_error;
    quorvel::test::faults::flock_error = 0;
    return -1;
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {
void* allocate(std::size_t size) {
  using namespace quorvel::test::faults;
  // Armed with 3, two allocations succeed and the third throws, leaving the counter at 0, which is
  // also the unarmed state.
  if (allocations_left > 0 && --allocations_left == 0) {
    allocation_fired = true;
    throw std::bad_alloc();
  }
  // malloc may return null for size 0, which would be mistaken for exhausted memory, so one byte
  // is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The forms that return null rather than throw never fail on cue, but take their memory where
// the replaced delete gives it back: from malloc (a host such as libFuzzer uses them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
