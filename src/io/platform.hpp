// What the program asks of its system, and nothing else: every system call of the program goes
// through these routines. One implementation per system family, in a file named for it
// (platform_posix.cpp, platform_windows.cpp), which also holds the handler path of
// stop_signals.hpp; the rest of the program includes no system header. A family's own faster calls
// (Linux's ppoll and fallocate) sit inside its file behind QUORVEL_LINUX_CALLS, with the plain
// POSIX form beside them; a build with QUORVEL_POSIX_ONLY defined (QUORVEL_PLATFORM=posix) uses the
// plain forms alone.
//
// Descriptors are ints, as the C library of every family has them. A routine that fails leaves
// its reason in errno, as the call it makes does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__linux__) && !defined(QUORVEL_POSIX_ONLY)
#define QUORVEL_LINUX_CALLS 1
#else
#define QUORVEL_LINUX_CALLS 0
#endif

namespace quorvel::platform {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// A position or length in a file.
using FileOffset = std::int64_t;

// ---- Files --------------------------------------------------------------------------------------

enum class FileKind { regular, directory, fifo, character_device, block_device, other };

// What the run needs to know of an open file: its kind, its size, and its identity, the pair
// that two names or descriptors of one file share.
struct FileInfo {
  FileKind kind = FileKind::other;
  FileOffset size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
bool file_info(int fd, FileInfo& info) noexcept;
bool path_info(const char* path, FileInfo& info) noexcept;
inline bool same_file(const FileInfo& a, const FileInfo& b) noexcept {
  return a.device == b.device && a.inode == b.inode;
}

// Opens for reading, never as the controlling terminal, closed on exec; -1 on failure. It waits
// as long as the file makes it wait (a FIFO for its writer) and returns -1 with EINTR when a
// signal interrupts that.
int open_for_reading(const char* path) noexcept;
// Opens for writing, created with mode 0666 less the umask when missing, never emptied, never as
// the controlling terminal, closed on exec.
int open_for_writing(const char* path) noexcept;
int close_file(int fd) noexcept;

enum class LockResult { locked, in_use, unavailable };
// Takes an exclusive lock of the whole file for as long as it is open, without waiting: in_use
// when another open file holds one, unavailable when the file system has none.
LockResult lock_exclusively(int fd) noexcept;

// The current directory, or an empty string when it cannot be named.
std::string current_directory();
// What joins a directory and a name in a path the system writes.
#ifdef _WIN32
inline constexpr char kDirectorySeparator = '\\';
#else
inline constexpr char kDirectorySeparator = '/';
#endif

// A standard descriptor that is closed is opened on the null device (read-only), so that the next
// file the run opens does not take its number.
void reserve_standard_descriptors() noexcept;

// ---- Reading and writing ------------------------------------------------------------------------

// One read or write call: the bytes moved, 0 at the end, or -1.
std::ptrdiff_t read_some(int fd, void* bytes, std::size_t size) noexcept;
std::ptrdiff_t write_some(int fd, const void* bytes, std::size_t size) noexcept;
// Whether a write failed because a non-blocking descriptor is full (EAGAIN or EWOULDBLOCK).
bool would_block(int err) noexcept;
// Waits until `fd` can take bytes: false when the wait failed for another reason than a signal.
bool wait_until_writable(int fd) noexcept;

// Whether a read of `fd` would return at once: bytes there, the end, an error or a hang-up.
bool input_ready(int fd) noexcept;

// Cuts the file at `length`, or lengthens it with zeros; 0 or -1.
int cut_file(int fd, FileOffset length) noexcept;

// Whether reserve_space can do anything on this build.
inline constexpr bool kReservesSpace = QUORVEL_LINUX_CALLS != 0;
// Books `length` bytes of disk from `offset` on, past the file's end, without moving the end.
// False with errno set when it did not; EOPNOTSUPP says that the file system has no such thing.
bool reserve_space(int fd, FileOffset offset, FileOffset length) noexcept;

// ---- Signals ------------------------------------------------------------------------------------

// A set of signals, as the family holds it; made and read only here.
struct SignalSet {
  alignas(16) unsigned char bytes[128];
};
// Every signal but those that belong to the instruction that raised them (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT).
const SignalSet& asynchronous_signals() noexcept;
// The three ending signals that the stop handler takes: SIGINT, SIGTERM, SIGHUP.
const SignalSet& stop_signals() noexcept;
// Adds `held` to the signals held back, keeping the mask in force before in `before`.
void hold_signals(const SignalSet& held, SignalSet& before) noexcept;
// Puts back a mask kept by hold_signals.
void set_signal_mask(const SignalSet& mask) noexcept;

// Waits until `fd` has bytes (or its end, an error, a hang-up), with `mask` in force for the
// length of the wait alone: a signal held back until then ends the wait, none is missed between
// the caller's last look at its flag and the wait. False when a signal ended it (EINTR); any
// other failure returns true and leaves the waiting to the read.
bool wait_for_input(int fd, const SignalSet& mask) noexcept;

// A reader that goes away, and a file-size limit, are reported as failed writes rather than
// ending the process: SIGPIPE and SIGXFSZ ignored.
void ignore_write_signals() noexcept;
// The handlers of the stop path (catch_stop_signals, end_by_signal and what they put back) are
// declared in stop_signals.hpp and defined in this family's file, where the checker of signal
// handlers sees every call they make.
// Ends the process at once with `status`, without running anything. Safe in a signal handler.
[[noreturn]] void exit_now(int status) noexcept;

// ---- The terminal -------------------------------------------------------------------------------

// The settings of a terminal, as the family holds them; made and read only here.
struct TerminalSettings {
  alignas(16) unsigned char bytes[256];
};
// False when `fd` is no terminal.
bool is_terminal(int fd) noexcept;
bool get_terminal(int fd, TerminalSettings& settings) noexcept;
// `settings` in raw mode: eight data bits, no parity, no translation, no echo, no signals from the
// input's bytes, a read returns as soon as one byte is there; the speed kept.
void make_raw(TerminalSettings& settings) noexcept;
// One attempt, at once (TCSANOW). Safe in a signal handler.
bool set_terminal(int fd, const TerminalSettings& settings) noexcept;

// ---- The clock ----------------------------------------------------------------------------------

// The local calendar time now: the year in full, the month and day from 1.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime local_clock() noexcept;

}  // namespace quorvel::platform
