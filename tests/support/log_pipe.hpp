// The log as a named pipe that the test writes into: a run started on it is held in the middle
// of its log for as long as the test needs, since it cannot end before the pipe is closed.
// Failures throw std::runtime_error.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel::test {

class LogPipe {
 public:
  explicit LogPipe(const std::filesystem::path& path);
  ~LogPipe();
  LogPipe(const LogPipe&) = delete;
  LogPipe& operator=(const LogPipe&) = delete;

  // Returns once the program has taken all but the last pipe-full of the bytes.
  void feed(std::string_view bytes);
  // Returns once the program has taken every byte fed so far. A log that fits in the pipe is
  // taken by feed() at once; closing it before a slow-starting program has opened it would leave
  // the program waiting for a writer for ever.
  void wait_until_taken();
  // The end of the log, once the program has read what is left in the pipe.
  void close_pipe();

 private:
  int fd_ = -1;
};

}  // namespace quorvel::test
