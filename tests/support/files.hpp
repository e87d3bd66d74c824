// Whole files in and out, for test input and captured output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::test {

// A new empty file that no name leads to, open for reading and writing and closed on exec, gone
// once closed; -1 on failure. On Linux a memory file (memfd_create) named `name`; in the build of
// the POSIX calls alone a temporary file that is unlinked at once, so that the tests of that build
// need nothing of Linux's. On Windows a temporary file that the system deletes once it is closed.
int anonymous_file(const char* name);

// A new empty file in the temporary directory, open for reading and writing in binary, which other
// descriptors may open as well (Windows' mkstemp shares it with none); its path in `path`. -1 on
// failure.
int named_temporary_file(const char* name, std::string& path);

// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Everything in the file open at `fd`, from its start, whatever the descriptor's offset.
std::string read_descriptor(int fd);

// Everything a pipe or other stream at `fd` gives from here to its end, reads interrupted by a
// signal made again; what it gave before a read failed, if one does.
std::string read_to_end(int fd);

// Creates or replaces the file with exactly these bytes; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// The space the file system holds for the file beyond what its bytes need: reserved blocks past
// its end (0 when there are none; a few KiB of block rounding at most otherwise).
std::uintmax_t space_beyond_end(const std::filesystem::path& path);
// The most block rounding that space_beyond_end may show for a file with nothing reserved.
inline constexpr std::uintmax_t kBlockRounding = 64 * 1024;

}  // namespace quorvel::test
