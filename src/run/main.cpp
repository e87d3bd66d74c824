// quorvel: converts the u-blox log quorvel.ubx into the RINEX 2.10 observation file quorvel.obs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>
#include <vector>

#include "../io/run_stop.hpp"
#include "program.hpp"

namespace {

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

// The last resort: an exception that reached a place that cannot throw. One line and the
// internal-error status, never an abort with a core dump; whole epochs on disk stay.
[[noreturn]] void end_on_terminate() noexcept {
  quorvel::write_internal_error_line(STDERR_FILENO, std::current_exception()
                                                        ? quorvel::current_exception_text()
                                                        : "terminate called");
  _exit(quorvel::kStopInternal);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(end_on_terminate);
  reserve_standard_descriptors();
  // A reader that goes away must show as a reported write error, not as a silent kill; so must
  // a file-size limit, which would otherwise end the run in the middle of a write.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quorvel::run_program(arguments, STDOUT_FILENO, STDERR_FILENO);
  } catch (...) {
    quorvel::write_internal_error_line(STDERR_FILENO, quorvel::current_exception_text());
    return quorvel::kStopInternal;
  }
}
