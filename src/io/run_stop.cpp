/*
 * Turns failures into one-line diagnostics and carries them out of a run. An errno becomes a
 * number and text, which are formatted with the unit and the escaped file name and thrown as a
 * RunStop, whose status is that same number. Writing is separate: the line builders add no line
 * end, and write_line appends CR LF. The internal-error path works in a caller's fixed buffer, so
 * it needs no std::string.
 */
#include "run_stop.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

#include "descriptor_write.hpp"

namespace quorvel {

namespace {

// A path may hold any byte but NUL. Control bytes are written as escapes, so that a directory
// name cannot split the error line or send commands to a terminal.
void append_escaped(std::string& line, std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : path) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the range test; as
    // unsigned it passes through unchanged, which keeps UTF-8 names readable.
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
      // High half first: byte 0x1B gives 1 and then b, so the line gets \x1b.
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

void write_line(int fd, std::string_view line) noexcept {
  static constexpr char kLineEnd[] = {'\r', '\n'};
  std::size_t written = 0;
  int err = 0;
  // One call where the line fits, so that lines of runs sharing a stream do not mix.
  char whole[1024];
  // Up to 1022 bytes of text fit with the two of the line end; a longer line goes out in two
  // writes, the second only if the first succeeded.
  if (line.size() + sizeof kLineEnd <= sizeof whole) {
    line.copy(whole, line.size());
    std::memcpy(whole + line.size(), kLineEnd, sizeof kLineEnd);
    (void)write_all(fd, whole, line.size() + sizeof kLineEnd, written, err);
  } else if (write_all(fd, line.data(), line.size(), written, err)) {
    (void)write_all(fd, kLineEnd, sizeof kLineEnd, written, err);
  }
}

std::string_view internal_error_line(InternalErrorText& text, std::string_view what) noexcept {
  constexpr std::size_t kRoom = kInternalErrorLineMax - 2;  // the line end follows
  std::size_t n = 0;
  for (std::string_view part : {kInternalErrorPrefix, what}) {
    for (char c : part) {
      // Leaves the inner loop only; with the buffer full, a following part stops here at its first
      // byte.
      if (n == kRoom) break;
      const auto byte = static_cast<unsigned char>(c);
      text[n++] = byte >= 0x20 && byte != 0x7F ? c : '?';
    }
  }
  return {text, n};
}

void write_internal_error_line(int fd, std::string_view what) noexcept {
  InternalErrorText text;
  write_line(fd, internal_error_line(text, what));
}

const char* current_exception_text() noexcept {
  try {
    // Rethrows the exception being handled just to learn its type; with none in flight this would
    // call std::terminate.
    throw;
  } catch (const std::exception& fault) {
    return fault.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace quorvel
