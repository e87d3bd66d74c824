// A line-oriented output stream that renders into a buffer it owns and hands the bytes on in
// large writes, to a file descriptor or, for in-process runs, to a string.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace quorvel {

class OutStream {
 public:
  // A stream to `fd`, which may be -1 until attach() gives it the descriptor: the memory of a
  // stream can then be taken before its file is created.
  OutStream(int fd, int unit, std::string name, std::size_t capacity = kDefaultCapacity);
  OutStream(std::string* sink, int unit, std::string name, std::size_t capacity = kDefaultCapacity);
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  void attach(int fd) { fd_ = fd; }

  static constexpr std::size_t kDefaultCapacity = std::size_t{64} * 1024;
  // Largest single reservation a caller may ask for.
  static constexpr std::size_t kMaxReserve = 1024;
  // Smallest buffer, whatever the caller asks for: it also holds any one epoch whole.
  static constexpr std::size_t kMinCapacity = 2 * kMaxReserve;
  // The record ends a buffer remembers: one per this many bytes of it, which is enough for
  // records at least that long (the epoch writer checks that its shortest epoch is). Shorter
  // records fill the table before the buffer, and then go out early, as whole records still.
  static constexpr std::size_t kBytesPerRecordEnd = 32;

  // Room for n bytes (n <= kMaxReserve) at the returned pointer; commit with advance().
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) make_room(n);
    return pos_;
  }
  void advance(std::size_t n) { pos_ += n; }

  void put(std::string_view text);
  void put_blanks(std::size_t n);
  void end_line() {
    char* p = reserve(2);
    p[0] = '\r';
    p[1] = '\n';
    pos_ += 2;
  }

  // From here on the stream hands on whole records only: the bytes up to the last
  // mark_record_end(), never a record in the making. For a regular file it also empties the
  // file just before the first bytes reach it, keeps the ending signals (Ctrl-C, SIGTERM, ...)
  // from cutting a write, and after a failed or short write cuts the file back to the end of
  // the last record that reached it whole. It reserves the file's space ahead of the writes,
  // kReserveStep at a time, so that the file system books its blocks once per step rather than
  // page by page; release_reservation() gives back what the file did not fill. Call before
  // anything is buffered.
  void keep_whole_records();
  // Gives back the space reserved past the file's end, on every way out of a run; the stop
  // path and the signal handlers do it for the ways out that do not return.
  void release_reservation() noexcept;

  // The space reserved ahead of the file's end at a time: a write of 1 MiB then finds its
  // blocks booked sixteen times out of sixteen.
  static constexpr platform::FileOffset kReserveStep = platform::FileOffset{16} * 1024 * 1024;
  // The bytes written so far form whole records. Every record end is remembered until it is
  // handed on, so that a write that stops half way keeps each record that got through.
  void mark_record_end() {
    last_record_end_ = pos_;
    if (record_end_count_ == record_end_capacity_) [[unlikely]] {
      flush();
      return;
    }
    record_ends_[record_end_count_++] = static_cast<std::size_t>(pos_ - buf_.get());
  }

  // Hands the buffered bytes on; a failing write stops the run with a write error. After a
  // failure the stream hands on nothing more.
  void flush();
  // The same on the way out of a stopped run, where a second failure has nothing to add.
  void flush_quietly() noexcept;
  // Hands on what is buffered, then `line` and its line end at once, through write_line for a
  // descriptor: how the line of a stopped run leaves, without taking memory or throwing.
  void write_line_now(std::string_view line) noexcept;

 private:
  void make_room(std::size_t n);
  void reserve_ahead(platform::FileOffset end) noexcept;
  bool hand_on(int& err);
  bool write_records(const char* p, std::size_t n, int& err) noexcept;
  std::size_t whole_records_within(std::size_t bytes) const noexcept;

  int fd_ = -1;
  std::string* sink_ = nullptr;
  int unit_;
  std::string name_;
  std::unique_ptr<char[]> buf_;
  char* pos_;
  char* end_;
  char* last_record_end_;  // end of the last whole record (whole-records mode)
  // Ends of the records in the buffer, as offsets from its start, in order (whole-records mode).
  std::unique_ptr<std::size_t[]> record_ends_;
  std::size_t record_end_count_ = 0;
  std::size_t record_end_capacity_ = 0;

  bool whole_records_ = false;
  bool regular_file_ = false;  // whole-records mode on a regular file: emptied, guarded, cut back
  bool emptied_ = false;       // the file's old content is gone
  bool failed_ = false;        // a write failed: nothing more is handed on
  platform::FileOffset kept_ = 0;      // bytes of the file that are whole records, written in full
  bool reserving_ = false;             // space is reserved ahead, until the file system refuses it
  platform::FileOffset reserved_ = 0;  // the file's space is reserved up to here
};

}  // namespace quorvel
