#include "run_stop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace quorvel {

namespace {

// A path may hold any byte but NUL. Control bytes are written as escapes, so that a directory
// name cannot split the error line or send commands to a terminal.
void append_escaped(std::string& line, std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    }
  }
}

}  // namespace

std::string run_error_line(int number, std::string_view text, int unit, std::string_view file) {
  std::string line = "quorvel: severe (";
  line += std::to_string(number);
  line += "): ";
  line += text;
  line += ", unit ";
  line += std::to_string(unit);
  line += ", file ";
  append_escaped(line, file);
  return line;
}

ErrnoError open_error(int err) {
  switch (err) {
    case ENOENT: return {kErrNotFound, "file not found"};
    case EACCES:
    case EPERM:
    case EROFS: return {kErrPermission, "permission to access file denied"};
    default: return {kErrOpen, std::string("open failure (") + std::strerror(err) + ")"};
  }
}

ErrnoError io_error(int number, std::string_view what, int err) {
  return {number, std::string(what) + " (" + std::strerror(err) + ")"};
}

void stop_run(int number, std::string_view text, int unit, std::string_view file) {
  throw RunStop{number, run_error_line(number, text, unit, file)};
}

void stop_with_code(int code) { throw RunStop{code, std::to_string(code)}; }

void write_fully(int fd, const char* bytes, std::size_t size) noexcept {
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

void write_internal_error_line(int fd, std::string_view what) noexcept {
  char line[512];
  std::size_t n = 0;
  auto append = [&](std::string_view text) {
    for (char c : text) {
      // Room is kept for the line end; a control byte could split the line.
      if (n + 2 >= sizeof line) return;
      const auto byte = static_cast<unsigned char>(c);
      line[n++] = byte >= 0x20 && byte != 0x7F ? c : '?';
    }
  };
  append(kInternalErrorPrefix);
  append(what);
  line[n++] = '\r';
  line[n++] = '\n';
  write_fully(fd, line, n);
}

const char* current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::exception& fault) {
    return fault.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace quorvel
