// System calls and allocations that fail on cue, for the tests of what a run does when they do.
// Linking fault_injection.cpp into a test program replaces write(), read(), close(), flock(),
// poll(), ppoll(), pselect(), fallocate(), ftruncate() and the global operator new of the whole
// program with versions that behave normally until armed. The POSIX build waits with pselect: its
// readiness check and its wait for room count as poll(), its wait for the log as ppoll().
// Each fault fires once, then the call behaves normally again; disarm() clears whatever did not
// fire. A descriptor is named by its number, or, for one the code under test opens itself, by the
// end of the path it was opened with ("/quorvel.obs").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::test::faults {

// The next writes to `fd` take `allowed` bytes more in all (a short write at the edge), then
// one write fails with `error`, or writes nothing and returns 0 when `error` is 0.
void fail_write(int fd, std::size_t allowed, int error);
void fail_write(const char* path, std::size_t allowed, int error);

// Within the write to `fd` that reaches `after` bytes from now, the process raises `signal`
// once those bytes are in the file, then writes the rest: a signal in the middle of a write.
void signal_within_write(int fd, std::size_t after, int signal);
void signal_within_write(const char* path, std::size_t after, int signal);

// The next read() of the file fails with `error`.
void fail_read(const char* path, int error);
// After `reads` more reads of the file, the process raises `signal` and the next read fails with
// EINTR, as a read that the signal interrupted (no signal when `signal` is 0).
void interrupt_read(const char* path, std::size_t reads, int signal);
void interrupt_read(int fd, std::size_t reads, int signal);

// The next poll() (a readiness check, or the wait for room on a full descriptor) fails with
// `error`.
void fail_poll(int error);
// The next wait for a log that pauses (ppoll(), or pselect() in the POSIX build) raises `signal`,
// unless it is 0, and fails with EINTR, as a wait that the signal interrupted.
void interrupt_wait(int signal);
// The next wait for the log raises `signal` first, then waits as the system's does: a signal that
// comes just after the program's last look at its stop flag, before the wait takes it.
void signal_before_wait(int signal);
// While set, every wait for the log first calls `hook` with `context`: a test feeds a pipe there,
// at the moment the program waits for it, or raises a signal. A hook that returns an errno value
// makes that wait fail with it at once; 0 lets it wait as the system's does. disarm() clears it.
using WaitHook = int (*)(void* context);
void on_wait(WaitHook hook, void* context);
// The calls to poll(), ppoll() and pselect() made so far by the test program.
std::size_t polls_made();
// The order of the program's polls ('p'), waits for the log ('P') and read() calls ('r') since the
// last clear_call_trace(), the first 256 of them.
std::string call_trace();
void clear_call_trace();

// Every fallocate() fails with `error` until disarmed, as on a file system that has none
// (EOPNOTSUPP) or is too full for the space asked (ENOSPC).
void fail_fallocate(int error);
// Every fallocate() books the first `booked` bytes of the range it is asked for, then fails with
// ENOSPC, until disarmed: ext4 keeps what it could book of a request that met a full disk.
void book_part_then_fail(off_t booked);
// The calls to fallocate() made so far by the test program.
std::size_t fallocates_made();
// The ranges asked of fallocate() since the last clear_fallocate_ranges(), the first 64 of them.
struct FallocateRange {
  off_t offset;
  off_t length;
  bool operator==(const FallocateRange&) const = default;
};
std::vector<FallocateRange> fallocate_ranges();
void clear_fallocate_ranges();

// The next ftruncate() of `fd` to length 0 (the emptying of an older file) fails with `error`.
void fail_emptying(int fd, int error);

// The next close() of the file closes it and then reports `error`, as NFS may at close.
void fail_close(const char* path, int error);

// The next flock() fails with `error`.
void fail_flock(int error);

// The `nth` allocation from now (1 = the next one) throws std::bad_alloc. The nothrow forms of
// operator new go to malloc too, but never fail on cue.
void fail_allocation(std::size_t nth);
// Whether an armed allocation failure has fired since it was armed.
bool allocation_failed();

void disarm();

}  // namespace quorvel::test::faults
