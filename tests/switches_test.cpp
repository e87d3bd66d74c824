// The four switches: which arguments count, what each echoes, and what it leaves in RunOptions.
#include "run/switches.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/out_stream.hpp"
#include "records.hpp"
#include "support/expected_text.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kEchoQ = test::kEchoQuality;
constexpr std::string_view kEchoF = test::kEchoFull;
constexpr std::string_view kEchoD = test::kEchoDrop;
constexpr std::string_view kEchoR = test::kEchoDecimate;

struct Expected {
  bool quality_dump = false;
  bool full_dump = false;
  bool drop_bad_phase = false;
  std::int32_t decimation_s = 0;
};

struct SwitchCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string echo;
  Expected options;
};

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view p : parts) text += p;
  return text;
}

std::vector<SwitchCase> switch_cases() {
  const std::string long_q = "-q" + std::string(298, 'z');
  const std::string f_then_300_blanks = "-f" + std::string(300, ' ');
  // Whatever lies past the 255th character is never seen.
  const std::string f_cut_before_x = "-f" + std::string(260, ' ') + "x";
  // Longer than a signed 16-bit length holds: the length counts as 32767, never wraps.
  const std::string f_then_40000_blanks = "-f" + std::string(40000, ' ');
  const std::string d_then_40000_x = "-d" + std::string(40000, 'x');
  // "-f", blanks and an "x" among the first 255 characters: no switch, however long. At 65538
  // characters a 16-bit length would wrap to 2 and leave just "-f".
  const auto f_then_x = [](std::size_t size) {
    std::string text = "-f" + std::string(100, ' ') + "x";
    return text + std::string(size - text.size(), ' ');
  };
  return {
      {"NoArguments", {}, "", {}},
      {"QThenF", {"-q", "-f"}, cat({kEchoQ}), {true, false, false, 0}},
      {"FThenQ", {"-f", "-q"}, cat({kEchoF, kEchoQ}), {true, false, false, 0}},
      {"FTwice", {"-f", "-f"}, cat({kEchoF, kEchoF}), {false, true, false, 0}},
      {"QTwice", {"-q", "-q"}, cat({kEchoQ, kEchoQ}), {true, false, false, 0}},
      {"DThenR", {"-d", "-r"}, cat({kEchoD, kEchoR}), {false, false, true, 5}},
      {"RThenD", {"-r", "-d"}, cat({kEchoR, kEchoD}), {false, false, true, 5}},
      {"DrIsDOnly", {"-dr"}, cat({kEchoD}), {false, false, true, 0}},
      {"RdIsROnly", {"-rd"}, cat({kEchoR}), {false, false, false, 5}},
      {"NonSwitchesIgnored",
       {"-fd", "-F", "--q", "q", "-x", "-Q", "-D", "-R", "-fx", " -q", "f", "-f\t", "   "},
       "",
       {}},
      {"QualityWord", {"-quality"}, cat({kEchoQ}), {true, false, false, 0}},
      {"FWithTrailingBlank", {"-f "}, cat({kEchoF}), {false, true, false, 0}},
      {"FWithThreeTrailingBlanks", {"-f   "}, cat({kEchoF}), {false, true, false, 0}},
      {"FWithBlankThenText", {"-f  x"}, "", {}},
      {"EmptyArgumentBetween", {"-d", "", "-r"}, cat({kEchoD, kEchoR}), {false, false, true, 5}},
      {"OnlyEmptyArguments", {"", ""}, "", {}},
      {"SingleMinus", {"-"}, "", {}},
      {"SingleLetter", {"q"}, "", {}},
      {"LongArgumentStartingWithQ", {long_q}, cat({kEchoQ}), {true, false, false, 0}},
      {"FFollowedBy300Blanks", {f_then_300_blanks}, cat({kEchoF}), {false, true, false, 0}},
      {"FCutBeforeTrailingText", {f_cut_before_x}, cat({kEchoF}), {false, true, false, 0}},
      {"FFollowedBy40000Blanks", {f_then_40000_blanks}, cat({kEchoF}), {false, true, false, 0}},
      {"DFollowedBy40000Characters", {d_then_40000_x}, cat({kEchoD}), {false, false, true, 0}},
      {"NonSwitchOf40000Characters",
       {f_then_x(40000), "-r"},
       cat({kEchoR}),
       {false, false, false, 5}},
      {"NonSwitchOf65538Characters",
       {f_then_x(65538), "-r"},
       cat({kEchoR}),
       {false, false, false, 5}},
      // After -q the -f test is not made; -f then falls through to -d and -r and matches neither.
      {"FAfterQThenD", {"-q", "-f", "-d"}, cat({kEchoQ, kEchoD}), {true, false, true, 0}},
      {"AllFour",
       {"-f", "-d", "-r", "-q"},
       cat({kEchoF, kEchoD, kEchoR, kEchoQ}),
       {true, false, true, 5}},
      {"RateWordAndDigit", {"-rate", "-d2"}, cat({kEchoR, kEchoD}), {false, false, true, 5}},
  };
}

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchesTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchesTest, EchoAndOptions) {
  const SwitchCase& c = GetParam();
  // Leftovers from another test must not leak in: start from non-default values.
  RunOptions = RunOptionsRecord{true, true, true, 7};
  INIARGS();

  std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
  std::string echo;
  {
    OutStream out(&echo, 6, "standard output");
    DOARGS(out, views);
    out.flush();
  }
  EXPECT_EQ(echo, c.echo);
  EXPECT_EQ(RunOptions.quality_dump, c.options.quality_dump);
  EXPECT_EQ(RunOptions.full_dump, c.options.full_dump);
  EXPECT_EQ(RunOptions.drop_bad_phase, c.options.drop_bad_phase);
  EXPECT_EQ(RunOptions.decimation_s, c.options.decimation_s);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SwitchesTest, ::testing::ValuesIn(switch_cases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& case_info) {
                           return case_info.param.name;
                         });

// DOARG compares -f over the first `length` characters of the buffer only.
TEST(DoArg, MatchesOnTheGivenLength) {
  struct Row {
    const char* text;
    std::int32_t length;
    std::string_view echo;
  };
  const Row rows[] = {
      {"-fx", 2, kEchoF},   // the x lies past the length
      {"-fx", 3, ""},       // the whole argument is -fx
      {"-f x", 3, kEchoF},  // "-f " with its trailing blank
      {"-f", 1, ""},        // "-" alone is no switch
      {"-", 1, ""},         // the second character is the padding blank
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " length " + std::to_string(row.length));
    INIARGS();
    char buffer[kArgumentBufferSize];
    std::memset(buffer, ' ', sizeof buffer);
    std::memcpy(buffer, row.text, std::strlen(row.text));
    std::string echo;
    {
      OutStream out(&echo, 6, "standard output");
      DOARG(out, buffer, row.length);
      out.flush();
    }
    EXPECT_EQ(echo, row.echo);
  }
}

}  // namespace
}  // namespace quorvel
