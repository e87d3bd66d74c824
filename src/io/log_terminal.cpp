#include "log_terminal.hpp"

#include <cerrno>

#include "platform.hpp"
#include "stop_signals.hpp"

namespace quorvel {

RawLogTerminal::RawLogTerminal(int fd) noexcept {
  platform::TerminalSettings before;
  if (fd < 0 || !platform::get_terminal(fd, before)) return;
  platform::TerminalSettings raw = before;
  // Eight data bits, no parity, no translation, no echo, no signals from the input's bytes; a
  // read returns as soon as one byte is there. The speed bits are left as they were.
  platform::make_raw(raw);
  remember_terminal(fd, before);
  while (!platform::set_terminal(fd, raw)) {
    if (errno == EINTR) continue;
    // Left as the user set it: nothing was changed to put back.
    forget_terminal();
    return;
  }
}

RawLogTerminal::~RawLogTerminal() { restore_terminal(); }

}  // namespace quorvel
