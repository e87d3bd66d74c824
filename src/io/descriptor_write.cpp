/*
 * Pushes a whole buffer through a descriptor by repeating write until nothing is left, moving the
 * pointer and the counts on after each partial write.
 */
#include "descriptor_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

namespace {

// EAGAIN and EWOULDBLOCK are one value on Linux and two on some other systems.
constexpr bool would_block(int err) {
#if EAGAIN == EWOULDBLOCK
  return err == EAGAIN;
#else
  return err == EAGAIN || err == EWOULDBLOCK;
#endif
}

}  // namespace

bool write_all(int fd, const char* bytes, std::size_t size, std::size_t& written,
               int& err) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      err = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (would_block(errno)) {
      // A timeout of -1 waits without limit; an error event ends the wait too, and the repeated
      // write finds out the outcome.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    err = errno;
    return false;
  }
  return true;
}

}  // namespace quorvel
