/*
 * Loops over platform::write_some until no bytes remain, sorting each result into progress, retry
 * or failure.
 */
#include "descriptor_write.hpp"

#include <cerrno>

#include "platform.hpp"

namespace quorvel {

bool write_all(int fd, const char* bytes, std::size_t size, std::size_t& written,
               int& err) noexcept {
  while (size > 0) {
    const std::ptrdiff_t n = platform::write_some(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      // Added to, never reset: if 300 of 500 bytes pass before an error, it grows by 300.
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      // A zero return need not set errno, which may be stale.
      err = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (platform::would_block(errno) && platform::wait_until_writable(fd)) continue;
    err = errno;
    return false;
  }
  return true;
}

}  // namespace quorvel
