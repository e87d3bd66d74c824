// The one way a run stops early: a run-time error line or a stop code, carried up to the
// conversion's top level, which writes it, flushes both files and returns the status.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

struct RunStop {
  int status;        // process exit status
  std::string line;  // diagnostic line for standard error, without its line end
};

// Run-time error numbers; the exit status is the error number.
enum RunError : int {
  kErrPermission = 9,
  kErrClose = 28,
  kErrNotFound = 29,
  kErrOpen = 30,
  kErrWrite = 38,
  kErrRead = 39,
};

constexpr int kStopCodeBadPrn = 98484;
// Exit status of a run stopped by a broken internal check or by exhausted memory.
constexpr int kStopInternal = 70;

// "quorvel: severe (N): <text>, unit U, file F", always one line: control bytes in F are
// escaped (\n, \r, \t, else \xHH).
std::string run_error_line(int number, std::string_view text, int unit, std::string_view file);

// The error number and text for an errno met when opening, reading or writing.
struct ErrnoError {
  int number;
  std::string text;
};
ErrnoError open_error(int err);
ErrnoError io_error(int number, std::string_view what, int err);

[[noreturn]] void stop_run(int number, std::string_view text, int unit, std::string_view file);
[[noreturn]] void stop_with_code(int code);

// Writes `line` and the line end to `fd`: the one writer of every line that leaves the program
// outside the observation file (stop and error lines, refusals, internal errors). It takes no
// memory and never throws, and goes through write_all: interrupted calls are made again, a full
// non-blocking descriptor is waited for. A failure is let go, since the line reports failures.
void write_line(int fd, std::string_view line) noexcept;

// The first words of the line of a run stopped by an internal error; what went wrong follows.
inline constexpr std::string_view kInternalErrorPrefix = "quorvel: internal error: ";
// The longest internal-error line, its line end included: a longer text is cut to fit.
inline constexpr std::size_t kInternalErrorLineMax = 512;
using InternalErrorText = char[kInternalErrorLineMax];

// "quorvel: internal error: <what>" in `text`, without the line end: control bytes of `what`
// (below 0x20, and 0x7F) become '?', so that it stays one line. Takes no memory: it is how a run
// ends when memory has run out.
std::string_view internal_error_line(InternalErrorText& text, std::string_view what) noexcept;

// internal_error_line through write_line.
void write_internal_error_line(int fd, std::string_view what) noexcept;

// The text of the exception in flight, for the internal-error line: what() of a standard
// exception, else a fixed text. Call inside a catch block.
const char* current_exception_text() noexcept;

}  // namespace quorvel
