// The program's system calls on Windows: the C runtime's int descriptors (_open, _read, _write,
// _close, _chsize_s) and the Win32 calls behind them where the runtime has nothing (the file's
// identity, its lock, the console's stop events). Also the handler path of stop_signals.hpp.
//
// What Windows does not have, the routines say so plainly: no FIFO or serial device can be the
// log through its name (quorvel.ubx is a file), so the terminal routines change nothing; no
// signals but the console's events (Ctrl-C, Ctrl-Break, the console closed, log-off, shut-down);
// no way to book space past a file's end without moving it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform.hpp"
#include "stop_signals.hpp"

namespace quorvel {

namespace platform {

namespace {

// The stop events as the numbers of the signals they stand for on POSIX systems, so that the run
// ends the same way and with the same status: Ctrl-C and Ctrl-Break as SIGINT (130), the console
// closed as SIGHUP (129), log-off and shut-down as SIGTERM (143).
constexpr int kInterrupt = 2;
constexpr int kHangUp = 1;
constexpr int kTerminate = 15;

// The signal mask of POSIX, as Windows needs it: only the stop events can come at any moment, so a
// set is whether it holds them, and the mask is whether they are held.
constexpr unsigned char kHoldsStops = 1;

SignalSet make_stop_events() {
  SignalSet set{};
  set.bytes[0] = kHoldsStops;
  return set;
}
const SignalSet kStops = make_stop_events();

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The errno value for the Win32 error of a call that failed, as the runtime maps its own.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return EOPNOTSUPP;
    default: return EIO;
  }
}

bool fail_with(DWORD error) {
  errno = errno_of(error);
  return false;
}

// What the run needs of a handle. A disk file has an identity, its volume's serial number and its
// index on that volume; a pipe or a device has none, and stands for itself alone by its handle.
bool fill(HANDLE h, FileInfo& info) {
  if (h == INVALID_HANDLE_VALUE) return fail_with(ERROR_INVALID_HANDLE);
  const DWORD type = ::GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return fail_with(::GetLastError());
  }
  if (type != FILE_TYPE_DISK) {
    info.kind = type == FILE_TYPE_PIPE   ? FileKind::fifo
                : type == FILE_TYPE_CHAR ? FileKind::character_device
                                         : FileKind::other;
    info.size = 0;
    info.device = ~std::uint64_t{0};
    info.inode = reinterpret_cast<std::uintptr_t>(h);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION file{};
  if (::GetFileInformationByHandle(h, &file) == 0) return fail_with(::GetLastError());
  info.kind = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                      : FileKind::regular;
  info.size =
      static_cast<FileOffset>((std::uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow);
  info.device = file.dwVolumeSerialNumber;
  info.inode = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
  return true;
}

bool is_directory(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows refuses to open a directory as a file with "access denied"; POSIX opens it for reading
// and refuses it for writing as "is a directory". The run reports what POSIX says, as on Linux.
int opened(int fd, const char* path) {
  if (fd < 0 && errno == EACCES && is_directory(path)) errno = EISDIR;
  return fd;
}

unsigned int chunk(std::size_t size) {
  return static_cast<unsigned int>(size < INT_MAX ? size : INT_MAX);
}

}  // namespace

bool file_info(int fd, FileInfo& info) noexcept { return fill(handle_of(fd), info); }

bool path_info(const char* path, FileInfo& info) noexcept {
  // No access asked for, only the file's attributes; a directory opens with backup semantics.
  HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_with(::GetLastError());
  const bool known = fill(h, info);
  ::CloseHandle(h);
  return known;
}

int open_for_reading(const char* path) noexcept {
  return opened(::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT), path);
}

int open_for_writing(const char* path) noexcept {
  return opened(
      ::_open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE), path);
}

int close_file(int fd) noexcept { return ::_close(fd); }

LockResult lock_exclusively(int fd) noexcept {
  // The whole file, however long it grows; held by this handle until it is closed. Windows' locks
  // are mandatory: another process can then neither write nor read the file.
  HANDLE h = handle_of(fd);
  OVERLAPPED from_start{};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &from_start) != 0) {
    return LockResult::locked;
  }
  const DWORD error = ::GetLastError();
  errno = errno_of(error);
  return error == ERROR_LOCK_VIOLATION ? LockResult::in_use : LockResult::unavailable;
}

std::string current_directory() {
  const std::unique_ptr<char, decltype(&std::free)> path(::_getcwd(nullptr, 0), &std::free);
  return path ? std::string(path.get()) : std::string();
}

void reserve_standard_descriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) == -1 && errno == EBADF) {
      // The runtime gives the lowest free descriptor, as POSIX does.
      const int spare = ::_open("NUL", _O_RDONLY | _O_BINARY);
      if (spare >= 0 && spare != fd) ::_close(spare);
    }
  }
  // The program writes its own line ends (CR LF): the runtime's text mode would make them CR CR LF.
  ::_setmode(kStandardOutput, _O_BINARY);
  ::_setmode(kStandardError, _O_BINARY);
}

std::ptrdiff_t read_some(int fd, void* bytes, std::size_t size) noexcept {
  return ::_read(fd, bytes, chunk(size));
}

std::ptrdiff_t write_some(int fd, const void* bytes, std::size_t size) noexcept {
  // Where a file has a position, it shows the bytes a failed write did put out: wine's runtime
  // reports a write that went out in part (the last room of a full disk) as a failure, with an
  // errno left from an earlier call. Those bytes are what the write wrote; the next one meets the
  // full disk itself.
  const __int64 before = ::_lseeki64(fd, 0, SEEK_CUR);
  const int n = ::_write(fd, bytes, chunk(size));
  if (n < 0) {
    const DWORD error = ::GetLastError();
    const __int64 after = before >= 0 ? ::_lseeki64(fd, 0, SEEK_CUR) : -1;
    if (after > before) return after - before;
    // The runtime reports a pipe whose reader has gone as EINVAL: it is EPIPE, as on POSIX.
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      errno = EPIPE;
    } else if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
      errno = ENOSPC;
    }
  }
  return n;
}

bool would_block(int err) noexcept { return err == EAGAIN || err == EWOULDBLOCK; }

// The runtime's descriptors always block: a write that cannot go on at once waits inside the call.
bool wait_until_writable(int) noexcept {
  ::Sleep(1);
  return true;
}

bool input_ready(int fd) noexcept {
  HANDLE h = handle_of(fd);
  if (::GetFileType(h) != FILE_TYPE_PIPE) return true;
  DWORD waiting = 0;
  // An error, such as the writer gone, is for the read to report.
  return ::PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) == 0 || waiting > 0;
}

bool wait_for_input(int fd, const SignalSet&) noexcept {
  // A pipe is the only log that waits: it is looked at a few times a second, so that a stop event
  // ends the wait as a signal does on POSIX. The read of anything else is left to block.
  HANDLE h = handle_of(fd);
  if (::GetFileType(h) != FILE_TYPE_PIPE) return true;
  for (;;) {
    if (StopSignal.load() != 0) {
      errno = EINTR;
      return false;
    }
    DWORD waiting = 0;
    if (::PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) == 0 || waiting > 0) {
      return true;
    }
    ::Sleep(20);
  }
}

int cut_file(int fd, FileOffset length) noexcept {
  const errno_t err = ::_chsize_s(fd, length);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

bool reserve_space(int, FileOffset, FileOffset) noexcept {
  // Windows books space only by moving the file's end (SetFileValidData and the like), which a
  // reader or a crash would see as a tail of zeros.
  errno = EOPNOTSUPP;
  return false;
}

const SignalSet& asynchronous_signals() noexcept { return kStops; }
const SignalSet& stop_signals() noexcept { return kStops; }

// Whether the stop events are held, and the event that came while they were, which ends the
// process once they are let go (0 for none).
namespace {
std::atomic<int> events_held{0};
std::atomic<int> event_pending{0};
}  // namespace

void hold_signals(const SignalSet& held, SignalSet& before) noexcept {
  before = SignalSet{};
  before.bytes[0] = static_cast<unsigned char>(events_held.load());
  if ((held.bytes[0] & kHoldsStops) != 0) events_held = 1;
}

void set_signal_mask(const SignalSet& mask) noexcept {
  events_held = (mask.bytes[0] & kHoldsStops) != 0 ? 1 : 0;
  if (events_held.load() == 0) {
    if (const int sig = event_pending.exchange(0); sig != 0) end_by_signal(sig);
  }
}

// No SIGPIPE or SIGXFSZ: a write to a pipe whose reader is gone fails with EPIPE as it is.
void ignore_write_signals() noexcept {}

void exit_now(int status) noexcept { ::_exit(status); }

// A console is never the log (quorvel.ubx is a file), nor a serial device through its name.
bool is_terminal(int) noexcept { return false; }
bool get_terminal(int, TerminalSettings&) noexcept {
  errno = ENOTTY;
  return false;
}
void make_raw(TerminalSettings&) noexcept {}
bool set_terminal(int, const TerminalSettings&) noexcept {
  errno = ENOTTY;
  return false;
}

LocalTime local_clock() noexcept {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace platform

// ---- The handler path of stop_signals.hpp -------------------------------------------------------

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the console's handler sets the flags");
static_assert(std::atomic<platform::FileOffset>::is_always_lock_free,
              "the handler reads where the reserved file's records end");

std::atomic<int> reserved_fd{-1};
std::atomic<platform::FileOffset> reserved_kept{0};

// Called by the system on a thread of its own. The first event is noted, as a signal is; the run
// ends at its next look at the flag. A second one ends the process, once the observation file's
// write under way (which holds the events back) is over.
BOOL WINAPI note_stop_event(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: sig = platform::kInterrupt; break;
    case CTRL_CLOSE_EVENT: sig = platform::kHangUp; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: sig = platform::kTerminate; break;
    default: return FALSE;
  }
  int none = 0;
  if (!StopSignal.compare_exchange_strong(none, sig)) {
    if (platform::events_held.load() != 0) {
      platform::event_pending = sig;
    } else {
      end_by_signal(sig);
    }
  }
  // The system ends the process as soon as this returns from the console's closing, log-off or
  // shut-down: the handler waits for the run to end it first (the system allows a few seconds).
  if (sig != platform::kInterrupt) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void catch_stop_signals() {
  // A process started with Ctrl-C ignored (a new process group) does not see it here either.
  ::SetConsoleCtrlHandler(note_stop_event, TRUE);
}

void end_by_signal(int sig) noexcept {
  release_reservation_now();
  restore_terminal();
  // The status a POSIX shell shows for a process ended by that signal, so that scripts read the
  // same status on every system.
  ::_exit(128 + sig);
}

// No terminal is ever changed (see is_terminal): nothing to put back.
void remember_terminal(int, const platform::TerminalSettings&) noexcept {}
void forget_terminal() noexcept {}
void restore_terminal() noexcept {}

void remember_reservation(int fd, platform::FileOffset kept) noexcept {
  reserved_kept = kept;
  reserved_fd = fd;
}

void forget_reservation() noexcept { reserved_fd = -1; }

void release_reservation_now() noexcept {
  const int fd = reserved_fd.exchange(-1);
  if (fd >= 0) (void)::_chsize_s(fd, reserved_kept.load());
}

}  // namespace quorvel
