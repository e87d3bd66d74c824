// System calls and allocations that fail on cue, for the tests of what a run does when they do.
// Linking fault_injection.cpp into a test program replaces write(), read(), close(), flock(),
// poll(), ppoll(), fallocate() and the global operator new of the whole program with versions
// that behave normally until armed.
// Each fault fires once, then the call behaves normally again; disarm() clears whatever did not
// fire. A descriptor is named by its number, or, for one the code under test opens itself, by the
// end of the path it was opened with ("/quorvel.obs").
#pragma once

#include <cstddef>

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
// EINTR, as a read that the signal interrupted.
void interrupt_read(const char* path, std::size_t reads, int signal);

// The next poll() fails with `error`.
void fail_poll(int error);
// The next ppoll() (the wait for a log that pauses) raises `signal`, unless it is 0, and fails
// with EINTR, as a wait that the signal interrupted.
void interrupt_ppoll(int signal);
// The calls to poll() and ppoll() made so far by the test program.
std::size_t polls_made();

// Every fallocate() fails with `error` until disarmed, as on a file system that has none
// (EOPNOTSUPP) or is too full for the space asked (ENOSPC).
void fail_fallocate(int error);
// The calls to fallocate() made so far by the test program.
std::size_t fallocates_made();

// The next close() of the file closes it and then reports `error`, as NFS may at close.
void fail_close(const char* path, int error);

// The next flock() fails with `error`.
void fail_flock(int error);

// The `nth` allocation from now (1 = the next one) throws std::bad_alloc.
void fail_allocation(std::size_t nth);
// Whether an armed allocation failure has fired since it was armed.
bool allocation_failed();

void disarm();

}  // namespace quorvel::test::faults
