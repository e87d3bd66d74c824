// quorvel: converts the u-blox log quorvel.ubx into the RINEX 2.10 observation file quorvel.obs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <span>

#include "../io/stop_signals.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(quorvel::end_on_terminate);
  std::set_new_handler(quorvel::note_memory_exhausted);
  reserve_standard_descriptors();
  // A reader that goes away must show as a reported write error, not as a silent kill; so must
  // a file-size limit, which would otherwise end the run in the middle of a write.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C, SIGTERM and SIGHUP end the run as the end of the log would, then the process by
  // the same signal, so that the shell and a service manager still see the interruption.
  quorvel::catch_stop_signals();
  const std::span<const char* const> words(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  const int status =
      quorvel::run_program(words.subspan(words.empty() ? 0 : 1), STDOUT_FILENO, STDERR_FILENO);
  // A failure's own status wins over the signal that met it.
  if (const int sig = quorvel::stop_signal_received(); sig != 0 && status == 0) {
    quorvel::end_by_signal(sig);
  }
  return status;
}
