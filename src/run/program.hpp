// The whole program over its fixed files in the current directory: opens quorvel.ubx and
// quorvel.obs, refuses the runs that would wreck a file, and converts.
#pragma once

#include <span>

namespace quorvel {

// Runs the program with `arguments` (the command name left out), writing standard output and
// standard error to `out_fd` and `err_fd`; returns the exit status. Any exception, from the first
// step on, ends the run as an internal error: its one line on `err_fd`, status 70, and the whole
// epochs already written kept.
// An ending signal (StopSignal) ends the conversion as the end of the log does, report
// included; one that came while a file was opened, before anything was written, ends the run
// there, with status 0 and nothing written. The caller then ends the process by the signal.
int run_program(std::span<const char* const> arguments, int out_fd, int err_fd) noexcept;

// The new-handler of the program: notes that memory ran out, then throws std::bad_alloc as
// operator new would, so that the terminate handler can name the cause where even the exception
// finds no memory.
[[noreturn]] void note_memory_exhausted();

// The terminate handler of the program: an exception that reached a place that cannot throw
// still ends the run with the internal-error line on standard error and status 70, never with an
// abort and a core dump. The whole epochs on disk stay.
[[noreturn]] void end_on_terminate() noexcept;

}  // namespace quorvel
