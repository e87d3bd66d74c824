// Writing to a file descriptor, as every stream of the program does.
#pragma once

#include <cstddef>

namespace quorvel {

// Writes the `size` bytes at `bytes` to `fd`; true once all of them are written. A call that a
// signal interrupted is made again; a descriptor that the caller made non-blocking is waited for
// while it is full; a call that writes nothing is a failure (EIO), never a reason to call again
// for ever. `written` is raised by the bytes that got through, `err` holds the error of a failure.
bool write_all(int fd, const char* bytes, std::size_t size, std::size_t& written,
               int& err) noexcept;

}  // namespace quorvel
