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

}  // namespace

const sigset_t& asynchronous_signals() noexcept { return kAsynchronous; }
const sigset_t& stop_signals() noexcept { return kStops; }

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  // One at a time; no SA_RESTART, so that a read waiting for the log returns to be ended.
  action.sa_mask = kStops;
  action.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller ignores stays ignored: nohup's SIGHUP, a background job's SIGINT.
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void forget_stop_signal() noexcept { StopSignal.store(0); }

void end_by_signal(int sig) noexcept {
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

void forget_terminal() noexcept { saved_terminal.armed = false; }

void restore_terminal() noexcept {
  if (!saved_terminal.armed.exchange(false)) return;
  while (tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.settings) != 0 && errno == EINTR) {
  }
}

}  // namespace quorvel
