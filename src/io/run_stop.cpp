#include "run_stop.hpp"

#include <cerrno>
#include <cstring>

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

}  // namespace quorvel
