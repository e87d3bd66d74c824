#include "stop_signals.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvel {

namespace {

// The terminal to put back: written before the run changes the settings, read by a signal
// handler, so both fields are set before `armed` is.
struct SavedTerminal {
  int fd = -1;
  termios settings{};
  std::atomic<bool> armed{false};
};
SavedTerminal saved_terminal;

// The observation file's reservation: its descriptor (-1 for none) and where its records end.
// Written with every signal held, read by a handler.
std::atomic<int> reserved_fd{-1};
std::atomic<off_t> reserved_kept{0};
static_assert(std::atomic<off_t>::is_always_lock_free, "a signal handler reads it");

sigset_t make_asynchronous_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&set, fault);
  }
  return set;
}

sigset_t make_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// Made before main, so that a signal handler never builds them.
const sigset_t kAsynchronous = make_asynchronous_signals();
const sigset_t kStops = make_stop_signals();

extern "C" void note_stop_signal(int sig) {
  int none = 0;
  if (StopSignal.compare_exchange_strong(none, sig)) return;
  // Asked twice: the user does not want to wait for the end. The observation file's writes
  // hold this signal back, so what is in the file is whole epochs.
  end_by_signal(sig);
}

// Any other signal that ends the process at once: it still does, once the file's reserved
// space and the log's terminal are given back.
extern "C" void end_now(int sig) { end_by_signal(sig); }

// The signals that end a process by default and may come at any moment, but for the three
// that end a run cleanly and the two that main ignores. A fault belongs to the instruction
// that raised it, and stays with its default action (and with a sanitizer's report).
bool ends_at_once(int sig) {
  switch (sig) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGKILL:
    case SIGSTOP:
    case SIGPIPE:
    case SIGXFSZ:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: return false;
    default: return sigismember(&kAsynchronous, sig) == 1;
  }
}

}  // namespace

const sigset_t& asynchronous_signals() noexcept { return kAsynchronous; }
const sigset_t& stop_signals() noexcept { return kStops; }

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  // One at a time; no SA_RESTART, so that a read waiting for the log returns to be ended.
  action.sa_mask = kStops;
  action.sa_flags = 0;
  struct sigaction at_once {};
  at_once.sa_handler = end_now;
  at_once.sa_mask = kAsynchronous;
  at_once.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; ++sig) {
    const bool stop = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
    if (!stop && !ends_at_once(sig)) continue;
    // A signal the caller ignores stays ignored: nohup's SIGHUP, a background job's SIGINT.
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
    sigaction(sig, stop ? &action : &at_once, nullptr);
  }
}

void forget_stop_signal() noexcept { StopSignal.store(0); }

void end_by_signal(int sig) noexcept {
  release_reservation_now();
  restore_terminal();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Only a signal whose default action is not to end the process gets here.
  _exit(128 + sig);
}

SignalsHeld::SignalsHeld(const sigset_t& held) noexcept { sigprocmask(SIG_BLOCK, &held, &before_); }

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void remember_terminal(int fd, const termios& settings) noexcept {
  saved_terminal.armed = false;
  saved_terminal.fd = fd;
  saved_terminal.settings = settings;
  saved_terminal.armed = true;
}

void remember_reservation(int fd, off_t kept) noexcept {
  reserved_kept = kept;
  reserved_fd = fd;
}

void forget_reservation() noexcept { reserved_fd = -1; }

void release_reservation_now() noexcept {
  const int fd = reserved_fd.exchange(-1);
  if (fd >= 0) (void)ftruncate(fd, reserved_kept.load());
}

void forget_terminal() noexcept { saved_terminal.armed = false; }

void restore_terminal() noexcept {
  if (!saved_terminal.armed.exchange(false)) return;
  while (tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.settings) != 0 && errno == EINTR) {
  }
}

}  // namespace quorvel
