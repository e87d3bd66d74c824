// The whole program over its fixed files in the current directory: opens quorvel.ubx and
// quorvel.obs, refuses the runs that would wreck a file, and converts.
#pragma once

#include <span>
#include <string_view>

namespace quorvel {

// Runs the program with `arguments` (the command name left out), writing standard output and
// standard error to `out_fd` and `err_fd`; returns the exit status. Any exception, from the first
// step on, ends the run as an internal error: its one line on `err_fd`, status 70, and the whole
// epochs already written kept.
int run_program(std::span<const std::string_view> arguments, int out_fd, int err_fd) noexcept;

}  // namespace quorvel
