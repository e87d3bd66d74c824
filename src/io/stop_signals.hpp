// Ctrl-C (SIGINT), SIGTERM and SIGHUP end a run as the end of its log does: the handler only
// notes the signal, the input reader ends the input at its next refill or wait, the run writes
// its whole epochs and the report, and main then ends the process by that same signal. A second
// one while the first is acted on ends the process at once: every write to the observation file
// holds signals back (SignalsHeld), so the file still holds whole epochs only.
//
// The handler path (catch_stop_signals, end_by_signal, the terminal and the reservation they put
// back) lives in the system family's file (platform_posix.cpp), all of it in one file, so that the
// checker of signal handlers follows every call it makes; SignalsHeld is in stop_signals.cpp.
//
// Once the handler is installed, a read, write or poll that it interrupts returns EINTR: each
// wait of the program retries, or ends the input when a stop was asked for.
#pragma once

#include "platform.hpp"
#include "records.hpp"

namespace quorvel {

// The first ending signal received (StopSignal), or 0.
inline int stop_signal_received() noexcept { return StopSignal.load(std::memory_order_relaxed); }

// Installs the handler for SIGINT, SIGTERM and SIGHUP, each unless the process was started with
// it ignored (nohup, a background job), without SA_RESTART: a wait that a signal interrupts
// returns to the program, which then acts on it. The other signals that end a process at any
// moment (SIGQUIT, SIGALRM, SIGUSR1, ...) still end it at once, by the same signal, but through
// end_by_signal, which first gives back the file's reserved space and the log's terminal.
void catch_stop_signals();

// Test seam: no stop signal received.
void forget_stop_signal() noexcept;

// Ends the process by `sig`, as its default action does, after restoring the log's terminal
// and giving back the observation file's reserved space. Safe in a signal handler.
[[noreturn]] void end_by_signal(int sig) noexcept;

// Holds a set of signals back for its lifetime (by default every asynchronous one, see
// platform::asynchronous_signals); they take effect once it ends.
class SignalsHeld {
 public:
  explicit SignalsHeld(const platform::SignalSet& held = platform::asynchronous_signals()) noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  // The mask in force before, which a wait may put back for its own length.
  const platform::SignalSet& before() const { return before_; }

 private:
  platform::SignalSet before_;
};

// The settings of a terminal that the run changed, put back at every way out: by the owner of
// the change (restore_terminal), and by end_by_signal and the terminate handler on the ways out
// that do not return. Safe in a signal handler.
void remember_terminal(int fd, const platform::TerminalSettings& settings) noexcept;
void restore_terminal() noexcept;
// Nothing to put back any more (the change was not made).
void forget_terminal() noexcept;

// The space reserved past the end of the observation file, `fd`, whose whole records end at
// `kept`: given back by end_by_signal and the terminate handler, on the ways out that do not
// return. The stream notes it after each write, with every signal held.
void remember_reservation(int fd, platform::FileOffset kept) noexcept;
void forget_reservation() noexcept;
// Cuts the file at its records' end, which frees the blocks past it. Safe in a signal handler.
void release_reservation_now() noexcept;

}  // namespace quorvel
