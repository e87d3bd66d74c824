// The program's system calls on POSIX systems (Linux, macOS, the BSDs). Linux's own calls, where
// they pay, stand behind QUORVEL_LINUX_CALLS with the plain POSIX form beside them. Also the
// handler path of stop_signals.hpp, all in this one file so that the checker of signal handlers
// (clang-tidy's bugprone-signal-handler) sees every call a handler makes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform.hpp"  // before the calls of one family: it sets QUORVEL_LINUX_CALLS
#if QUORVEL_LINUX_CALLS
#include <poll.h>
#else
#include <sys/select.h>
#endif

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>
#include <type_traits>
#include <vector>

#include "stop_signals.hpp"

namespace quorvel {

namespace platform {

namespace {

static_assert(sizeof(sigset_t) <= sizeof(SignalSet::bytes) && alignof(sigset_t) <= 16,
              "a SignalSet holds a sigset_t");
static_assert(sizeof(termios) <= sizeof(TerminalSettings::bytes) && alignof(termios) <= 16,
              "TerminalSettings holds a termios");

// The system's object in the bytes of its holder, an implicit-lifetime type in a byte array
// aligned for it (the static_asserts above); through void*, since the byte array's own alignment
// is not what the compiler sees of its element type.
sigset_t* native(SignalSet& set) {
  return std::launder(static_cast<sigset_t*>(static_cast<void*>(set.bytes)));
}
const sigset_t* native(const SignalSet& set) {
  return std::launder(static_cast<const sigset_t*>(static_cast<const void*>(set.bytes)));
}
termios* native(TerminalSettings& settings) {
  return std::launder(static_cast<termios*>(static_cast<void*>(settings.bytes)));
}
const termios* native(const TerminalSettings& settings) {
  return std::launder(static_cast<const termios*>(static_cast<const void*>(settings.bytes)));
}

// A value of one of the system's integer types as another, which is the same type on some
// systems and not on others (off_t and std::int64_t, dev_t and std::uint64_t).
template <typename To, typename From>
To as(From value) {
  if constexpr (std::is_same_v<To, From>) {
    return value;
  } else {
    return static_cast<To>(value);
  }
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISBLK(mode)) return FileKind::block_device;
  return FileKind::other;
}

void fill(const struct stat& st, FileInfo& info) {
  info.kind = kind_of(st.st_mode);
  info.size = as<FileOffset>(st.st_size);
  info.device = as<std::uint64_t>(st.st_dev);
  info.inode = as<std::uint64_t>(st.st_ino);
}

SignalSet make_asynchronous_signals() {
  SignalSet set;
  sigset_t* s = native(set);
  sigfillset(s);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(s, fault);
  }
  return set;
}

SignalSet make_stop_signals() {
  SignalSet set;
  sigset_t* s = native(set);
  sigemptyset(s);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(s, sig);
  return set;
}

// Made before main, so that a signal handler never builds them.
const SignalSet kAsynchronous = make_asynchronous_signals();
const SignalSet kStops = make_stop_signals();

}  // namespace

bool file_info(int fd, FileInfo& info) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  fill(st, info);
  return true;
}

bool path_info(const char* path, FileInfo& info) noexcept {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  fill(st, info);
  return true;
}

int open_for_reading(const char* path) noexcept {
  return ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

int open_for_writing(const char* path) noexcept {
  return ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

int close_file(int fd) noexcept { return ::close(fd); }

LockResult lock_exclusively(int fd) noexcept {
  // flock, not fcntl's record locks: those are the process's, not the open file's, so a second
  // descriptor of the file closed anywhere in the process would drop them. Linux, macOS and the
  // BSDs all have flock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::locked;
  return errno == EWOULDBLOCK ? LockResult::in_use : LockResult::unavailable;
}

std::string current_directory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

void reserve_standard_descriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int spare = ::open("/dev/null", O_RDONLY);
      if (spare >= 0 && spare != fd) ::close(spare);
    }
  }
}

std::ptrdiff_t read_some(int fd, void* bytes, std::size_t size) noexcept {
  return ::read(fd, bytes, size);
}

std::ptrdiff_t write_some(int fd, const void* bytes, std::size_t size) noexcept {
  return ::write(fd, bytes, size);
}

bool would_block(int err) noexcept {
  // One value on Linux, two on some other systems.
#if EAGAIN == EWOULDBLOCK
  return err == EAGAIN;
#else
  return err == EAGAIN || err == EWOULDBLOCK;
#endif
}

// The waits. On Linux poll and ppoll. The plain form is pselect, the one call of POSIX that
// swaps the signal mask and waits in one step: poll with the mask put back around it would leave
// a signal that comes between the two to wait for the next byte; and macOS's poll does not take
// terminals and serial devices, which select does. A descriptor past FD_SETSIZE fits in no set:
// it is left to the read, which a stop signal still interrupts.
#if QUORVEL_LINUX_CALLS

bool wait_until_writable(int fd) noexcept {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

bool input_ready(int fd) noexcept {
  pollfd log{fd, POLLIN, 0};
  return ::poll(&log, 1, 0) != 0;
}

bool wait_for_input(int fd, const SignalSet& mask) noexcept {
  pollfd log{fd, POLLIN, 0};
  return !(::ppoll(&log, 1, nullptr, native(mask)) < 0 && errno == EINTR);
}

#else

bool wait_until_writable(int fd) noexcept {
  if (fd >= FD_SETSIZE) return true;
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(fd, &writable);
  return ::pselect(fd + 1, nullptr, &writable, nullptr, nullptr, nullptr) >= 0 || errno == EINTR;
}

bool input_ready(int fd) noexcept {
  if (fd >= FD_SETSIZE) return true;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  const timespec now{};
  return ::pselect(fd + 1, &readable, nullptr, nullptr, &now, nullptr) != 0;
}

bool wait_for_input(int fd, const SignalSet& mask) noexcept {
  if (fd >= FD_SETSIZE) return true;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  return !(::pselect(fd + 1, &readable, nullptr, nullptr, nullptr, native(mask)) < 0 &&
           errno == EINTR);
}

#endif

int cut_file(int fd, FileOffset length) noexcept { return ::ftruncate(fd, as<off_t>(length)); }

bool reserve_space(int fd, FileOffset offset, FileOffset length) noexcept {
#if QUORVEL_LINUX_CALLS
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, as<off_t>(offset), as<off_t>(length)) == 0;
#else
  // POSIX books space only by moving the file's end (posix_fallocate), which a reader or a crash
  // would see as a tail of zeros.
  (void)fd;
  (void)offset;
  (void)length;
  errno = EOPNOTSUPP;
  return false;
#endif
}

const SignalSet& asynchronous_signals() noexcept { return kAsynchronous; }
const SignalSet& stop_signals() noexcept { return kStops; }

void hold_signals(const SignalSet& held, SignalSet& before) noexcept {
  ::sigprocmask(SIG_BLOCK, native(held), native(before));
}

void set_signal_mask(const SignalSet& mask) noexcept {
  ::sigprocmask(SIG_SETMASK, native(mask), nullptr);
}

void ignore_write_signals() noexcept {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void exit_now(int status) noexcept { ::_exit(status); }

bool is_terminal(int fd) noexcept { return ::isatty(fd) == 1; }

bool get_terminal(int fd, TerminalSettings& settings) noexcept {
  return ::tcgetattr(fd, native(settings)) == 0;
}

void make_raw(TerminalSettings& settings) noexcept {
  termios& t = *native(settings);
#if QUORVEL_LINUX_CALLS
  cfmakeraw(&t);
#else
  // What cfmakeraw does, which POSIX does not name.
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
#endif
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool set_terminal(int fd, const TerminalSettings& settings) noexcept {
  return ::tcsetattr(fd, TCSANOW, native(settings)) == 0;
}

LocalTime local_clock() noexcept {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace platform

// ---- The handler path of stop_signals.hpp -------------------------------------------------------

namespace {

// Every flag below is read or exchanged by a signal handler, which may have interrupted the code
// that holds the lock of an atomic that is not lock-free: only lock-free ones are used, asserted
// at compile time (a bool is not lock-free on every processor, riscv64 among them, so the flags
// are ints).
static_assert(std::atomic<int>::is_always_lock_free,
              "signal handlers exchange the terminal's and the reservation's flags");
static_assert(std::atomic<platform::FileOffset>::is_always_lock_free,
              "a signal handler reads where the reserved file's records end");

// The terminal to put back: written before the run changes the settings, read by a signal
// handler, so both fields are set before `armed` is.
struct SavedTerminal {
  int fd = -1;
  platform::TerminalSettings settings{};
  std::atomic<int> armed{0};
};
SavedTerminal saved_terminal;

// The observation file's reservation: its descriptor (-1 for none) and where its records end.
// Written with every signal held, read by a handler.
std::atomic<int> reserved_fd{-1};
std::atomic<platform::FileOffset> reserved_kept{0};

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
    default: return sigismember(platform::native(platform::kAsynchronous), sig) == 1;
  }
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  // One at a time; no SA_RESTART, so that a read waiting for the log returns to be ended.
  action.sa_mask = *platform::native(platform::kStops);
  action.sa_flags = 0;
  struct sigaction at_once {};
  at_once.sa_handler = end_now;
  at_once.sa_mask = *platform::native(platform::kAsynchronous);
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

void remember_terminal(int fd, const platform::TerminalSettings& settings) noexcept {
  saved_terminal.armed = 0;
  saved_terminal.fd = fd;
  saved_terminal.settings = settings;
  saved_terminal.armed = 1;
}

void forget_terminal() noexcept { saved_terminal.armed = 0; }

void restore_terminal() noexcept {
  if (saved_terminal.armed.exchange(0) == 0) return;
  while (tcsetattr(saved_terminal.fd, TCSANOW, platform::native(saved_terminal.settings)) != 0 &&
         errno == EINTR) {
  }
}

void remember_reservation(int fd, platform::FileOffset kept) noexcept {
  reserved_kept = kept;
  reserved_fd = fd;
}

void forget_reservation() noexcept { reserved_fd = -1; }

void release_reservation_now() noexcept {
  const int fd = reserved_fd.exchange(-1);
  if (fd >= 0) (void)ftruncate(fd, platform::as<off_t>(reserved_kept.load()));
}

}  // namespace quorvel
