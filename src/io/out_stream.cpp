#include "out_stream.hpp"

#include <algorithm>
#include <cerrno>

#include "descriptor_write.hpp"
#include "platform.hpp"
#include "run_stop.hpp"
#include "stop_signals.hpp"

namespace quorvel {

OutStream::OutStream(int fd, int unit, std::string name, std::size_t capacity)
    : fd_(fd), unit_(unit), name_(std::move(name)) {
  capacity = std::max(capacity, kMinCapacity);
  // Not filled: every byte is written before it is handed on, and a refused run, which takes
  // this memory before its checks, touches none of it.
  buf_ = std::make_unique_for_overwrite<char[]>(capacity);
  pos_ = buf_.get();
  end_ = pos_ + capacity;
  last_record_end_ = pos_;
  record_end_capacity_ = capacity / kBytesPerRecordEnd + 1;
  record_ends_ = std::make_unique_for_overwrite<std::size_t[]>(record_end_capacity_);
}

OutStream::OutStream(std::string* sink, int unit, std::string name, std::size_t capacity)
    : OutStream(-1, unit, std::move(name), capacity) {
  sink_ = sink;
}

void OutStream::keep_whole_records() {
  record_end_count_ = 0;
  whole_records_ = true;
  last_record_end_ = pos_;
  platform::FileInfo info;
  regular_file_ = sink_ == nullptr && platform::file_info(fd_, info) &&
                  info.kind == platform::FileKind::regular;
  reserving_ = regular_file_ && platform::kReservesSpace;
}

void OutStream::reserve_ahead(platform::FileOffset end) noexcept {
  if (!reserving_ || end <= reserved_) return;
  const platform::FileOffset to = (end / kReserveStep + 1) * kReserveStep;
  // Past the file's end, which stays where the records end: a reader or a crash sees only them.
  if (platform::reserve_space(fd_, reserved_, to - reserved_)) {
    reserved_ = to;
    remember_reservation(fd_, kept_);
    return;
  }
  // A file system without it, or no room for a whole step: plain writes from here on, and a
  // full disk is met by the write that does not fit. Some file systems (ext4) keep the part of
  // the step they could book before they ran out of room: cut at its own end, the file gives
  // it back at once, so that the disk has it for this run's writes and for everyone else's.
  reserving_ = false;
  if (errno != EOPNOTSUPP) (void)platform::cut_file(fd_, kept_);
}

void OutStream::release_reservation() noexcept {
  if (reserved_ <= kept_) return;
  const SignalsHeld held;
  // Cut at its own size, a file gives back the blocks past its end.
  (void)platform::cut_file(fd_, kept_);
  reserved_ = kept_;
  reserving_ = false;
  forget_reservation();
}

void OutStream::put(std::string_view text) {
  while (!text.empty()) {
    std::size_t room = static_cast<std::size_t>(end_ - pos_);
    if (room == 0) {
      make_room(1);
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

void OutStream::make_room(std::size_t n) {
  flush();
  const auto held = static_cast<std::size_t>(pos_ - buf_.get());
  const auto capacity = static_cast<std::size_t>(end_ - buf_.get());
  if (capacity - held >= n) return;
  // Only a record longer than the buffer gets here, and none of ours is: it is kept whole in a
  // larger buffer rather than handed on in part.
  const std::size_t grown = std::max(2 * capacity, held + n);
  auto larger = std::make_unique_for_overwrite<char[]>(grown);
  std::memcpy(larger.get(), buf_.get(), held);
  buf_ = std::move(larger);
  pos_ = buf_.get() + held;
  last_record_end_ = buf_.get();
  end_ = buf_.get() + grown;
}

std::size_t OutStream::whole_records_within(std::size_t bytes) const noexcept {
  std::size_t i = record_end_count_;
  while (i > 0 && record_ends_[i - 1] > bytes) --i;
  return i == 0 ? 0 : record_ends_[i - 1];
}

bool OutStream::write_records(const char* p, std::size_t n, int& err) noexcept {
  // The signals that may arrive at any moment, most of which end the process, take effect
  // right after the write, on a whole record.
  const SignalsHeld held;
  bool ok = true;
  std::size_t written = 0;
  if (!emptied_) {
    // An older file lives until the first record replaces it. A file that is empty already is
    // left alone: some file systems take a truncation as a cue to force the data out at close.
    emptied_ = true;
    platform::FileInfo info;
    if ((!platform::file_info(fd_, info) || info.size != 0) && platform::cut_file(fd_, 0) != 0) {
      err = errno;
      ok = false;
    }
  }
  if (ok) reserve_ahead(kept_ + static_cast<platform::FileOffset>(n));
  if (ok) ok = write_all(fd_, p, n, written, err);
  if (ok) {
    kept_ += static_cast<platform::FileOffset>(n);
  } else {
    // The records that reached the file whole stay, the start of the next one goes, and so
    // does the space reserved past them; if even that fails, there is nothing better to do on
    // the way out.
    kept_ += static_cast<platform::FileOffset>(whole_records_within(written));
    (void)platform::cut_file(fd_, kept_);
    reserved_ = kept_;
    reserving_ = false;
  }
  if (reserved_ > kept_) {
    remember_reservation(fd_, kept_);
  } else {
    forget_reservation();
  }
  return ok;
}

bool OutStream::hand_on(int& err) {
  char* const begin = buf_.get();
  char* const stop = whole_records_ ? last_record_end_ : pos_;
  const auto n = static_cast<std::size_t>(stop - begin);
  bool ok = true;
  if (failed_ || n == 0) {
    // nothing to hand on
  } else if (sink_ != nullptr) {
    sink_->append(begin, n);
  } else if (regular_file_) {
    ok = write_records(begin, n, err);
  } else {
    std::size_t written = 0;
    ok = write_all(fd_, begin, n, written, err);
  }
  if (!ok) failed_ = true;
  record_end_count_ = 0;
  // The start of a record that is not yet whole moves to the front of the buffer.
  const auto tail = failed_ ? 0 : static_cast<std::size_t>(pos_ - stop);
  if (tail > 0 && stop != begin) std::memmove(begin, stop, tail);
  pos_ = begin + tail;
  last_record_end_ = begin;
  return ok;
}

void OutStream::flush() {
  int err = 0;
  if (!hand_on(err)) {
    ErrnoError e = io_error(kErrWrite, "error during write", err);
    stop_run(e.number, e.text, unit_, name_);
  }
}

void OutStream::flush_quietly() noexcept {
  int err = 0;
  try {
    (void)hand_on(err);
  } catch (...) {
    // Only a string sink that cannot grow throws; it keeps what it holds.
    failed_ = true;
  }
}

void OutStream::write_line_now(std::string_view line) noexcept {
  flush_quietly();
  if (failed_) return;
  if (sink_ == nullptr) {
    write_line(fd_, line);
    return;
  }
  try {
    sink_->append(line);
    sink_->append("\r\n");
  } catch (...) {
    failed_ = true;
  }
}

}  // namespace quorvel
