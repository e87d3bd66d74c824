// A log that is a terminal or serial device (a receiver on /dev/ttyACM0) is read in raw mode for
// the run: in the default, canonical mode the line discipline turns each CR byte of the binary
// stream into LF and holds bytes back for a line end, which damages every frame without a word.
#pragma once

namespace quorvel {

// Puts the terminal `fd` in raw mode (cfmakeraw, its speed kept) for the lifetime of the object
// and then back as it was; the other ways out of the process put it back through
// restore_terminal (stop_signals.hpp). Nothing happens when `fd` is no terminal, or -1.
class RawLogTerminal {
 public:
  explicit RawLogTerminal(int fd) noexcept;
  ~RawLogTerminal();
  RawLogTerminal(const RawLogTerminal&) = delete;
  RawLogTerminal& operator=(const RawLogTerminal&) = delete;
};

}  // namespace quorvel
