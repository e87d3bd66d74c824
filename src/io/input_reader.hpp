// Forward-only reader of the input log: a buffer with a current and an end position, an inline
// path when the bytes are already there, and an out-of-line refill from large read calls.
// Every read is "exactly n bytes, or end of input"; once the end is met the reader stays there.
// The one way back is to a mark set at the start of the frame in hand: refills keep the bytes
// after the mark, so a frame that turns out damaged can be searched again from inside.
//
// A log that is no regular file (a FIFO, a pipe, a serial device) may pause: before a read that
// would wait, the reader hands the whole epochs written so far to the observation file. An
// ending signal (stop_signals.hpp) ends the input at the next refill or wait, as if the log
// ended there. A regular file never waits: its refill is one read, with no poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace quorvel {

class OutStream;

class InputReader {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{256} * 1024;
  // Bytes after the mark that a refill always keeps: a whole raw-measurement frame from its class
  // byte (4 + 8 + 16 x 24) and the two bytes after it, with room to spare. The decoder checks
  // at compile time that its largest frame fits.
  static constexpr std::size_t kMaxRewind = 512;

  // Reads the file descriptor in chunks of `capacity` bytes.
  InputReader(int fd, int unit, std::string name, std::size_t capacity = kDefaultCapacity);
  // Reads bytes already in memory (in-process runs and tests); they must outlive the reader.
  InputReader(std::span<const unsigned char> bytes, int unit, std::string name);
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // The stream whose whole records are handed on before a read that would wait for the log.
  void hand_on_before_waiting(OutStream& out) { before_waiting_ = &out; }

  // Whether the input ended because an ending signal asked for it, not at the end of the log:
  // then the bytes after the last one read were never seen, and a message that needs them is
  // dropped rather than taken as it stands.
  [[nodiscard]] bool stopped() const { return stopped_; }

  // Exactly n bytes into dst. A read started with no byte left meets the end even when n is 0.
  [[nodiscard]] bool read(void* dst, std::size_t n) {
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    if (have >= n && have > 0) {
      // pos_ is null only while end_ is too (no buffer yet): a byte to read means a buffer, which
      // the analyser cannot know after view() returned null.
      std::memcpy(dst, pos_, n);  // NOLINT(clang-analyzer-core.NonNullParamChecker)
      pos_ += n;
      return true;
    }
    return read_slow(static_cast<unsigned char*>(dst), n);
  }

  // Reads past exactly n bytes without keeping them, with the end-of-input rule of read().
  [[nodiscard]] bool skip(std::size_t n) {
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    if (have >= n && have > 0) {
      pos_ += n;
      return true;
    }
    return read_slow(nullptr, n);
  }

  // The next n bytes in place, without consuming them, when the buffer holds them already; null
  // otherwise (read() then refills). They stay there until the next read, skip or peek.
  [[nodiscard]] const unsigned char* view(std::size_t n) const {
    return static_cast<std::size_t>(end_ - pos_) >= n ? pos_ : nullptr;
  }

  // The next two bytes into dst without consuming them, as far as the input holds them: returns
  // how many it found (2, or 1 or 0 at the end of the input).
  [[nodiscard]] std::size_t peek_pair(unsigned char (&dst)[2]) {
    if (end_ - pos_ >= 2) {
      std::memcpy(dst, pos_, 2);
      return 2;
    }
    return peek_pair_slow(dst);
  }

  // Remembers the current position as the start of the frame in hand.
  void mark() { frame_start_ = pos_; }
  // Goes back to the mark, which holds while no more than kMaxRewind bytes were read since
  // mark(). Going back without one is a broken invariant, reported as an internal error.
  void rewind_to_mark() {
    if (frame_start_ == nullptr) throw std::logic_error("input rewound past its mark");
    pos_ = frame_start_;
  }

  // Consumes bytes up to and including the next 0xB5 0x62 pair, trying every byte as the first
  // of the pair; false when the input ends first.
  [[nodiscard]] bool find_sync() {
    // Frames usually follow each other directly: the pair is then the next two bytes.
    if (end_ - pos_ >= 2 && pos_[0] == kSync1 && pos_[1] == kSync2) {
      pos_ += 2;
      return true;
    }
    return find_sync_slow();
  }

 private:
  static constexpr unsigned char kSync1 = 0xB5;
  static constexpr unsigned char kSync2 = 0x62;

  bool read_slow(unsigned char* dst, std::size_t n);
  std::size_t peek_pair_slow(unsigned char (&dst)[2]);
  bool find_sync_slow();
  // Reads more bytes after the ones left (fewer than two), keeping those and the ones after the
  // mark; false at the end of the input.
  bool refill();
  // For a log that may pause: whether a read would return at once.
  bool bytes_ready() const;
  // Hands whole records on, then waits until a read would return or a signal arrives; false
  // when a signal ended the wait (the caller looks at StopSignal again).
  bool wait_for_bytes();

  int fd_ = -1;
  int unit_;
  std::string name_;
  std::unique_ptr<unsigned char[]> storage_;  // kMaxRewind bytes kept, then capacity_ read
  std::size_t capacity_ = 0;
  const unsigned char* pos_ = nullptr;
  const unsigned char* end_ = nullptr;
  const unsigned char* frame_start_ = nullptr;  // null when no rewind is possible
  OutStream* before_waiting_ = nullptr;
  bool may_wait_ = false;  // the log is no regular file
  bool terminal_ = false;  // the log is a terminal or serial device
  bool at_end_ = false;
  bool stopped_ = false;  // at_end_ because of an ending signal
};

}  // namespace quorvel
