#include "process_wait.hpp"

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

namespace quorvel::test {

bool wait_until_in_system_call(pid_t pid, std::initializer_list<long> numbers,
                               std::chrono::seconds limit) {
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
