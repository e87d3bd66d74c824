/*
 * Turns failures into a number and a one-line text, and ends a run by throwing both as RunStop.
 * run_conversion catches it, flushes the streams, writes the line and returns the number as
 * status.
 */
#include "run_stop.hpp"

#include <cerrno>
#include <cstring>

namespace quorvel {

std::string run_error_line(int number, std::string_view text, int unit, std::string_view file) {
  std::string line = "quorvel: severe (";
  line += std::to_string(number);
  line += "): ";
  line += text;
  line += ", unit ";
  line += std::to_string(unit);
  line += ", file ";
  line += file;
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
  // strerror may reuse its buffer, so its text is copied into the string at once.
  return {number, std::string(what) + " (" + std::strerror(err) + ")"};
}

void stop_run(int number, std::string_view text, int unit, std::string_view file) {
  throw RunStop{number, run_error_line(number, text, unit, file)};
}

// The line is the bare number: code 3 gives "3" and status 3.
void stop_with_code(int code) { throw RunStop{code, std::to_string(code)}; }

}  // namespace quorvel
