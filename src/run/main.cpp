// quorvel: converts the u-blox log quorvel.ubx into the RINEX 2.10 observation file quorvel.obs.
#include <exception>
#include <new>
#include <span>

#include "../io/platform.hpp"
#include "../io/stop_signals.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
  std::set_terminate(quorvel::end_on_terminate);
  std::set_new_handler(quorvel::note_memory_exhausted);
  // A closed standard descriptor would be handed to the next file we open. It is reserved with a
  // read-only null device instead, so that writing to it still fails and is reported.
  quorvel::platform::reserve_standard_descriptors();
  // A reader that goes away must show as a reported write error, not as a silent kill; so must
  // a file-size limit, which would otherwise end the run in the middle of a write.
  quorvel::platform::ignore_write_signals();
  // Ctrl-C, SIGTERM and SIGHUP end the run as the end of the log would, then the process by
  // the same signal, so that the shell and a service manager still see the interruption.
  quorvel::catch_stop_signals();
  const std::span<const char* const> words(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  const int status =
      quorvel::run_program(words.subspan(words.empty() ? 0 : 1), quorvel::platform::kStandardOutput,
                           quorvel::platform::kStandardError);
  // A failure's own status wins over the signal that met it.
  if (const int sig = quorvel::stop_signal_received(); sig != 0 && status == 0) {
    quorvel::end_by_signal(sig);
  }
  return status;
}
