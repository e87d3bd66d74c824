#include "process_wait.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.hpp"

namespace quorvel::test {

namespace {

// A program started through an emulator (a cross build under qemu-user) is the emulator's
// process: the kernel shows the emulator's own system call, which qemu-user makes for each
// waiting call of the program, numbered as on the machine that runs the tests. The calls the
// tests wait for, by their number on the target, as an x86-64 host numbers them (poll as ppoll,
// which qemu-user makes for both); empty for any other call or host.
std::vector<long> as_the_host_numbers_them(long call) {
#if QUORVEL_RUNNER_HOST_X86_64
  if (call == SYS_openat) return {257};
  if (call == SYS_write) return {1};
#ifdef SYS_poll
  if (call == SYS_poll) return {271};
#endif
  if (call == SYS_ppoll) return {271};
#else
  static_cast<void>(call);
#endif
  return {};
}

}  // namespace

bool wait_until_in_system_call(pid_t pid, std::initializer_list<long> guest_numbers,
                               std::chrono::seconds limit) {
  std::vector<long> numbers(guest_numbers);
  if (has_runner()) {
    numbers.clear();
    for (const long call : guest_numbers) {
      for (const long host : as_the_host_numbers_them(call)) numbers.push_back(host);
    }
    // Calls that cannot be seen, as where the kernel shows none.
    if (numbers.empty()) return true;
  }
  const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    // "running", or the number of the system call the program waits in and its arguments.
    std::ifstream in(syscall_file);
    std::string number;
    if (!(in >> number)) return true;
    for (const long call : numbers) {
      if (number == std::to_string(call)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quorvel::test
