/*
 * Feeds a program through a FIFO without blocking in write(): a full pipe is waited out with
 * poll(), and emptiness is found by asking for the bytes left. Both waits have a time limit, after
 * which they throw.
 */
#include "log_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvel::test {

namespace {
// Reads errno, so the timeouts set ETIMEDOUT before calling it.
[[noreturn]] void pipe_failed(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

LogPipe::LogPipe(const std::filesystem::path& path) {
  if (mkfifo(path.c_str(), 0644) != 0) pipe_failed("mkfifo");
  // Opened for reading too, so that the open does not wait for the program; non-blocking, so
  // that a program which stops reading fails the test instead of hanging it.
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) pipe_failed("opening the log pipe");
}

LogPipe::~LogPipe() { close_pipe(); }

void LogPipe::feed(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // The pipe is never without a reader, as fd_ itself can read, so a program that has gone shows
    // as a full pipe.
    if (n < 0 && errno != EAGAIN && errno != EINTR) pipe_failed("writing the log pipe");
    pollfd room{fd_, POLLOUT, 0};
    if (poll(&room, 1, 60000) == 0) {
      errno = ETIMEDOUT;
      pipe_failed("the program stopped reading its log");
    }
  }
}

void LogPipe::wait_until_taken() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int waiting = 0;
  while (fd_ >= 0 && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
    if (std::chrono::steady_clock::now() > limit) {
      errno = ETIMEDOUT;
      pipe_failed("the program did not read its log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LogPipe::close_pipe() {
  // With fd_ at -1 a second call does nothing, as when the destructor follows an explicit close.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace quorvel::test
