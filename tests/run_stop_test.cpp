// The lines of a stopped run: always one line, whatever bytes the path or the text holds; the
// error number and text of each cause of a failed open.
#include "io/run_stop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "support/files.hpp"

namespace quorvel {
namespace {

struct PathCase {
  std::string name;
  std::string path;   // as the system gives it
  std::string shown;  // as the error line writes it
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ErrorLinePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ErrorLinePath, ControlBytesAreEscaped) {
  const PathCase& c = GetParam();
  EXPECT_EQ(run_error_line(29, "file not found", 1, c.path),
            "quorvel: severe (29): file not found, unit 1, file " + c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ErrorLinePath,
    ::testing::Values(
        PathCase{"Plain", "/home/gnss/quorvel.ubx", "/home/gnss/quorvel.ubx"},
        PathCase{"LineEnds", "/a\nb\rc/quorvel.ubx", "/a\\nb\\rc/quorvel.ubx"},
        PathCase{"Tab", "/a\tb/quorvel.ubx", "/a\\tb/quorvel.ubx"},
        PathCase{"TerminalEscape", "/\x1b]0;title\x07\x1b[2J/x", "/\\x1b]0;title\\x07\\x1b[2J/x"},
        PathCase{"FirstAndLastControlBytes", std::string("/\x01\x1f\x7f", 4), "/\\x01\\x1f\\x7f"},
        // Printable ASCII, backslashes and UTF-8 stay as they are.
        PathCase{"PrintableEdges", "/ ~\\n/x", "/ ~\\n/x"},
        PathCase{"Utf8",
                 "/donn\xc3\xa9"
                 "es/x",
                 "/donn\xc3\xa9"
                 "es/x"}),
    [](const ::testing::TestParamInfo<PathCase>& case_info) { return case_info.param.name; });

// Each cause of a failed open has its own error number, which is the exit status.
TEST(OpenError, NumberAndTextOfEachCause) {
  struct Row {
    int err;
    int number;
    const char* text;
  };
  const Row rows[] = {
      {ENOENT, 29, "file not found"},
      {EACCES, 9, "permission to access file denied"},
      {EPERM, 9, "permission to access file denied"},
      {EROFS, 9, "permission to access file denied"},
      {EISDIR, 30, "open failure (Is a directory)"},
      {ENAMETOOLONG, 30, "open failure (File name too long)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const ErrnoError e = open_error(r.err);
    EXPECT_EQ(e.number, r.number);
    EXPECT_EQ(e.text, r.text);
  }
}

// The internal-error line as it reaches its descriptor: one line whatever the text holds, at most
// kInternalErrorLineMax bytes with its line end.
TEST(InternalErrorLine, StaysOneLineWithinItsLength) {
  struct Row {
    const char* name;
    std::string what;
    std::string line;
  };
  const std::string long_text(2000, 'x');
  const std::string prefix(kInternalErrorPrefix);
  const Row rows[] = {
      {"plain", "std::bad_alloc", "quorvel: internal error: std::bad_alloc\r\n"},
      {"line ends", "a\rb\nc", "quorvel: internal error: a?b?c\r\n"},
      {"escape and delete", "\x1b[2J\x7f.", "quorvel: internal error: ?[2J?.\r\n"},
      {"first and last control bytes", std::string("\0\x1f ~", 4),
       "quorvel: internal error: ?? ~\r\n"},
      {"2000 characters", long_text,
       prefix + long_text.substr(0, kInternalErrorLineMax - 2 - prefix.size()) + "\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int fd = test::anonymous_file("standard error");
    ASSERT_GE(fd, 0);
    write_internal_error_line(fd, r.what);
    const std::string written = test::read_descriptor(fd);
    close(fd);
    EXPECT_EQ(written, r.line);
    EXPECT_LE(written.size(), kInternalErrorLineMax);
  }
}

}  // namespace
}  // namespace quorvel
