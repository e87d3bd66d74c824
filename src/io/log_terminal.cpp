#include "log_terminal.hpp"

#include <termios.h>

#include <cerrno>

#include "stop_signals.hpp"

namespace quorvel {

RawLogTerminal::RawLogTerminal(int fd) noexcept {
  termios before{};
  if (fd < 0 || tcgetattr(fd, &before) != 0) return;
  termios raw = before;
  // Eight data bits, no parity, no translation, no echo, no signals from the input's bytes; a
  // read returns as soon as one byte is there. The speed bits are left as they were.
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  remember_terminal(fd, before);
  while (tcsetattr(fd, TCSANOW, &raw) != 0) {
    if (errno == EINTR) continue;
    // Left as the user set it: nothing was changed to put back.
    forget_terminal();
    return;
  }
}

RawLogTerminal::~RawLogTerminal() { restore_terminal(); }

}  // namespace quorvel
