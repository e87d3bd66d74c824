#include "fault_injection.hpp"

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

namespace quorvel::test::faults {

namespace {

struct WriteFault {
  int fd = -1;
  std::size_t allowed = 0;
  int error = 0;
  int signal = 0;  // raised at `allowed` bytes instead of failing
};
WriteFault write_fault;
int flock_error = 0;
std::size_t allocations_left = 0;  // 0: not armed
bool allocation_fired = false;

ssize_t real_write(int fd, const void* buf, std::size_t n) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, buf, n));
}

}  // namespace

void fail_write(int fd, std::size_t allowed, int error) { write_fault = {fd, allowed, error, 0}; }
void signal_within_write(int fd, std::size_t after, int signal) {
  write_fault = {fd, after, 0, signal};
}
void fail_flock(int error) { flock_error = error; }
void fail_allocation(std::size_t nth) {
  allocations_left = nth;
  allocation_fired = false;
}
bool allocation_failed() { return allocation_fired; }
void disarm() {
  write_fault = {};
  flock_error = 0;
  allocations_left = 0;
}

}  // namespace quorvel::test::faults

using quorvel::test::faults::write_fault;

extern "C" ssize_t write(int fd, const void* buf, std::size_t n) {
  using quorvel::test::faults::real_write;
  if (write_fault.fd < 0 || fd != write_fault.fd || n <= write_fault.allowed) {
    if (fd == write_fault.fd) write_fault.allowed -= n;
    return real_write(fd, buf, n);
  }
  const auto* bytes = static_cast<const char*>(buf);
  const std::size_t head = write_fault.allowed;
  if (write_fault.signal != 0) {
    const int signal = write_fault.signal;
    write_fault = {};
    const ssize_t wrote = head > 0 ? real_write(fd, bytes, head) : 0;
    if (wrote < 0) return wrote;
    raise(signal);
    const ssize_t rest = real_write(fd, bytes + wrote, n - static_cast<std::size_t>(wrote));
    return rest < 0 ? wrote : wrote + rest;
  }
  if (head > 0) {
    // A short write, as at the edge of a full disk; the failure comes with the next call.
    write_fault.allowed = 0;
    return real_write(fd, bytes, head);
  }
  errno = write_fault.error;
  write_fault = {};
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
  if (allocations_left > 0 && --allocations_left == 0) {
    allocation_fired = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
