// A line-oriented output stream that renders into a buffer it owns and hands the bytes on in
// large writes, to a file descriptor or, for in-process runs, to a string.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

class OutStream {
 public:
  OutStream(int fd, int unit, std::string name, std::size_t capacity = kDefaultCapacity);
  OutStream(std::string* sink, int unit, std::string name, std::size_t capacity = kDefaultCapacity);
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  static constexpr std::size_t kDefaultCapacity = 64 * 1024;
  // Largest single reservation a caller may ask for.
  static constexpr std::size_t kMaxReserve = 1024;

  // Room for n bytes (n <= kMaxReserve) at the returned pointer; commit with advance().
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) make_room();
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

  // Hands the buffered bytes on; a failing write stops the run with a write error.
  void flush();
  // The same on the way out of a stopped run, where a second failure has nothing to add.
  void flush_quietly() noexcept;

  // True after a record written with the no-newline marker, until a record ends its line.
  bool line_open = false;

 private:
  void make_room();
  bool write_out(int& err) noexcept;

  int fd_ = -1;
  std::string* sink_ = nullptr;
  int unit_;
  std::string name_;
  std::unique_ptr<char[]> buf_;
  char* pos_;
  char* end_;
};

}  // namespace quorvel
