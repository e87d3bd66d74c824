#include "input_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "out_stream.hpp"
#include "platform.hpp"
#include "run_stop.hpp"
#include "stop_signals.hpp"

namespace quorvel {

InputReader::InputReader(int fd, int unit, std::string name, std::size_t capacity)
    : fd_(fd), unit_(unit), name_(std::move(name)), capacity_(std::max<std::size_t>(capacity, 1)) {
  // Not cleared: no byte is read before a read call has filled it.
  storage_ = std::make_unique_for_overwrite<unsigned char[]>(kMaxRewind + capacity_);
  pos_ = end_ = storage_.get();
  platform::FileInfo info;
  may_wait_ = platform::file_info(fd_, info) && info.kind != platform::FileKind::regular;
  terminal_ = may_wait_ && platform::is_terminal(fd_);
}

InputReader::InputReader(std::span<const unsigned char> bytes, int unit, std::string name)
    : unit_(unit), name_(std::move(name)), pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

bool InputReader::refill() {
  // Fewer than two unread bytes, and a mark kept only while it is near: what is kept always fits
  // in front of the read area.
  if (end_ - pos_ >= 2) throw std::logic_error("input refilled with bytes unread");
  if (at_end_) return false;
  if (fd_ < 0) {
    at_end_ = true;
    return false;
  }
  const unsigned char* keep_from = pos_;
  if (frame_start_ != nullptr) {
    if (static_cast<std::size_t>(end_ - frame_start_) <= kMaxRewind) {
      keep_from = frame_start_;
    } else {
      frame_start_ = nullptr;
    }
  }
  unsigned char* base = storage_.get();
  const auto keep = static_cast<std::size_t>(end_ - keep_from);
  if (keep_from != base) std::memmove(base, keep_from, keep);
  const std::ptrdiff_t shift = keep_from - base;
  pos_ -= shift;
  if (frame_start_ != nullptr) frame_start_ -= shift;
  end_ = base + keep;
  for (;;) {
    // Between reads, never inside a record of the output: the message in hand is dropped.
    if (stop_signal_received() != 0) {
      at_end_ = stopped_ = true;
      return false;
    }
    if (may_wait_ && !bytes_ready() && !wait_for_bytes()) continue;
    const std::ptrdiff_t n = platform::read_some(fd_, base + keep, capacity_);
    if (n > 0) {
      end_ += n;
      return true;
    }
    if (n == 0 && terminal_) {
      // A terminal in raw mode has no end of input: it was hung up, the device is gone. A read
      // under way at that moment fails with EIO; one made after it returns 0.
      errno = EIO;
    } else if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    ErrnoError e = io_error(kErrRead, "error during read", errno);
    stop_run(e.number, e.text, unit_, name_);
  }
}

bool InputReader::bytes_ready() const {
  // An error, an end or a hang-up is for the read to report.
  return platform::input_ready(fd_);
}

bool InputReader::wait_for_bytes() {
  // Whoever follows the observation file sees every epoch of the log so far.
  if (before_waiting_ != nullptr) before_waiting_->flush();
  // Held from the look at StopSignal until the wait takes them again: a signal in between is not
  // missed until the next byte arrives, it ends the wait.
  const SignalsHeld held(platform::stop_signals());
  if (stop_signal_received() != 0) return false;
  // Any other failure to wait leaves the waiting to the read itself.
  return platform::wait_for_input(fd_, held.before());
}

// When the input ends early, the bytes that were left are already consumed, and copied if dst is
// set.
bool InputReader::read_slow(unsigned char* dst, std::size_t n) {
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

std::size_t InputReader::peek_pair_slow(unsigned char (&dst)[2]) {
  // One read call may bring a single byte, so one refill is not always enough.
  while (end_ - pos_ < 2) {
    if (!refill()) break;
  }
  const auto found = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end_ - pos_, 2));
  if (found > 0) std::memcpy(dst, pos_, found);
  return found;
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
    // Just the 0xB5 is consumed: in B5 B5 62 the second B5 stays and completes the pair on the
    // next pass.
    pos_ = hit + 1;
    if (pos_ == end_ && !refill()) return false;
    if (*pos_ == kSync2) {
      ++pos_;
      return true;
    }
    // The byte after 0xB5 becomes the first candidate of the next window.
  }
}

}  // namespace quorvel
