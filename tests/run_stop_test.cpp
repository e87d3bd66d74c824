// The error line of a stopped run: always one line, whatever bytes the path holds.
#include "io/run_stop.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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

}  // namespace
}  // namespace quorvel
