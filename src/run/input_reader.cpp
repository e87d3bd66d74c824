/*
 * Hands out input bytes through a window, pos_ to end_, over a buffer filled from a descriptor or
 * over a span the caller owns. The slow paths use that window up and then call refill, which
 * overwrites it, so refill may run only once nothing unread remains.
 */
#include "input_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "run_stop.hpp"

namespace quorvel {

// At least one byte: read() with a size of 0 returns 0, which refill would take for the end of the
// input.
InputReader::InputReader(int fd, int unit, std::string name, std::size_t capacity)
    : fd_(fd), unit_(unit), name_(std::move(name)), capacity_(std::max<std::size_t>(capacity, 1)) {
  storage_ = std::make_unique<unsigned char[]>(capacity_);
  pos_ = end_ = storage_.get();
}

InputReader::InputReader(std::span<const unsigned char> bytes, int unit, std::string name)
    : unit_(unit), name_(std::move(name)), pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

bool InputReader::refill() {
  if (at_end_) return false;
  if (fd_ < 0) {
    at_end_ = true;
    return false;
  }
  for (;;) {
    ssize_t n = ::read(fd_, storage_.get(), capacity_);
    if (n > 0) {
      pos_ = storage_.get();
      end_ = pos_ + n;
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    ErrnoError e = io_error(kErrRead, "error during read", errno);
    stop_run(e.number, e.text, unit_, name_);
  }
}

// A null dst skips the bytes. On false, bytes before the end are already consumed; n == 0 also
// fails once the input has run out.
bool InputReader::read_slow(unsigned char* dst, std::size_t n) {
  if (at_end_) return false;
  if (pos_ == end_ && !refill()) return false;
  for (;;) {
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    std::size_t take = std::min(have, n);
    if (dst != nullptr) {
      std::memcpy(dst, pos_, take);
      dst += take;
    }
    pos_ += take;
    n -= take;
    if (n == 0) return true;
    if (!refill()) return false;
  }
}

bool InputReader::find_sync_slow() {
  for (;;) {
    if (pos_ == end_ && !refill()) return false;
    auto* hit = static_cast<const unsigned char*>(
        std::memchr(pos_, kSync1, static_cast<std::size_t>(end_ - pos_)));
    if (hit == nullptr) {
      pos_ = end_;
      continue;
    }
    pos_ = hit + 1;
    if (pos_ == end_ && !refill()) return false;
    // A mismatch stays unread: in kSync1 kSync1 kSync2 the second byte still starts a match.
    if (*pos_ == kSync2) {
      ++pos_;
      return true;
    }
    // The byte after 0xB5 becomes the first candidate of the next window.
  }
}

}  // namespace quorvel
