// Waiting for a started program to reach a point of its run that only the kernel shows: the
// system call it waits in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>

namespace quorvel::test {

// Returns once the program `pid` waits in one of the system calls `numbers` (SYS_...), or has
// ended (it stays to be waited for): true. False when it did neither within `limit` (0: a
// single look). Where the
// kernel does not show the call (no /proc/<pid>/syscall), returns true at once.
// A program started through the build's emulator is seen in the emulator's own calls, on an
// x86-64 host (elsewhere it returns true at once, as without the file).
bool wait_until_in_system_call(pid_t pid, std::initializer_list<long> numbers,
                               std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace quorvel::test
