/*
 * Text collects in one buffer up to pos_ and leaves when a request does not fit or a caller
 * flushes. Both go through write_out, which empties the buffer into the string sink if one is set,
 * otherwise into the descriptor. Only flush turns a failure into a stopped run.
 */
#include "out_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "../run/run_stop.hpp"

namespace quorvel {

OutStream::OutStream(int fd, int unit, std::string name, std::size_t capacity)
    : fd_(fd), unit_(unit), name_(std::move(name)) {
  // reserve flushes once without checking the room again, so an empty buffer must hold kMaxReserve
  // bytes; a capacity of 100 becomes 2048.
  capacity = std::max(capacity, 2 * kMaxReserve);
  buf_ = std::make_unique<char[]>(capacity);
  pos_ = buf_.get();
  end_ = pos_ + capacity;
}

OutStream::OutStream(std::string* sink, int unit, std::string name, std::size_t capacity)
    : OutStream(-1, unit, std::move(name), capacity) {
  sink_ = sink;
}

void OutStream::put(std::string_view text) {
  while (!text.empty()) {
    std::size_t room = static_cast<std::size_t>(end_ - pos_);
    if (room == 0) {
      make_room();
      continue;
    }
    std::size_t n = std::min(room, text.size());
    std::memcpy(pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
  }
}

void OutStream::put_blanks(std::size_t n) {
  while (n > 0) {
    std::size_t chunk = std::min(n, kMaxReserve);
    std::memset(reserve(chunk), ' ', chunk);
    pos_ += chunk;
    n -= chunk;
  }
}

void OutStream::make_room() { flush(); }

bool OutStream::write_out(int& err) noexcept {
  const char* p = buf_.get();
  std::size_t left = static_cast<std::size_t>(pos_ - p);
  // Reset before writing, so a later flush does not resend the bytes of a failed one.
  pos_ = buf_.get();
  if (sink_ != nullptr) {
    sink_->append(p, left);
    return true;
  }
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // A write may be partial: with 5000 bytes left and 4096 taken, the loop continues with 904.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void OutStream::flush() {
  int err = 0;
  if (!write_out(err)) {
    ErrnoError e = io_error(kErrWrite, "error during write", err);
    stop_run(e.number, e.text, unit_, name_);
  }
}

void OutStream::flush_quietly() noexcept {
  int err = 0;
  (void)write_out(err);
}

}  // namespace quorvel
