// The observation header: the lines written at start-up for each switch combination, their
// columns, the creation stamp, and the two closing lines written before the first epoch.
#include "rinex/obs_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/out_stream.hpp"
#include "records.hpp"
#include "support/expected_text.hpp"

namespace quorvel {
namespace {

using namespace quorvel::test;

// The default stamp, in the order year, month, day, hour, minute, second. The expected texts spell
// it out again, as "20090605 14:03:22" in variant_cases() and as the runs at columns 41 and 50 in
// HeaderColumns, so a change here must be made there too.
constexpr CreationStamp kStamp{2009, 6, 5, 14, 3, 22};

// Puts nothing between the pieces, so each line end in the result has to come from the pieces
// themselves.
std::string join(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) text += l;
  return text;
}

// Runs write_header_start into a string and returns the bytes. The switches are not an argument of
// the writer: they are set in the global RunOptions for the length of the call.
std::string header_start(const RunOptionsRecord& options, const CreationStamp& stamp = kStamp,
                         std::string_view version = "060509") {
  RunOptions = options;
  std::string text;
  // Starts false so that the check below proves the writer itself set it.
  bool pending = false;
  {
    // The stream writes into `text`, so it lives in an inner scope: it is flushed and destroyed
    // before the string is checked and returned.
    OutStream obs(&text, 2, "quorvel.obs");
    write_header_start(obs, version, stamp, pending);
    obs.flush();
  }
  EXPECT_TRUE(pending) << "the header stays pending until the first epoch";
  // Back to the defaults, so that the next test does not inherit these switches. The expectation
  // above is non-fatal, so this line is reached even when it fails.
  RunOptions = RunOptionsRecord{};
  return text;
}

// Returns the lines without their CR LF. "A\r\nB\r\n" gives "A" and "B", and empty text gives no
// lines. A tail with no CR LF fails the test and is left out of the result, so a later count comes
// up short as well.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end with CR LF: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// One switch combination and the header it should give. The options are filled by position; going
// by the cases below, these are quality, full, drop and the decimation interval.
struct VariantCase {
  const char* name;
  RunOptionsRecord options;
  // Counted by hand rather than taken from `lines`, whose first piece alone stands for ten header
  // lines.
  std::size_t line_count;
  std::vector<std::string> lines;
};

std::vector<VariantCase> variant_cases() {
  // The ten lines that open the header in each variant. What follows is one piece per line, so
  // NoSwitches has 10 + 4 = 14 lines and QualityDecimate 10 + 6 = 16.
  const std::string common = join({kVersionLine, program_line("20090605 14:03:22"), kMarkerNameLine,
                                   kMarkerNumberLine, kObserverLine, kReceiverLine, antenna_line(),
                                   position_line(), kAntennaDeltaLine, kWavelengthLine});
  return {
      {"NoSwitches",
       {},
       14,
       {common, std::string(kTwoTypesLine), std::string(kOneSecondLine),
        std::string(kSnrCommentLine), std::string(kLastStartLine)}},
      {"Quality",
       {true, false, false, 0},
       15,
       {common, std::string(kFourTypesLine), std::string(kQualityCommentLine),
        std::string(kOneSecondLine), std::string(kSnrCommentLine), std::string(kLastStartLine)}},
      {"Full",
       {false, true, false, 0},
       14,
       {common, std::string(kFourTypesLine), std::string(kOneSecondLine),
        std::string(kSnrCommentLine), std::string(kLastStartLine)}},
      {"Decimate",
       {false, false, false, 5},
       15,
       {common, std::string(kTwoTypesLine), std::string(kFiveSecondLine),
        std::string(kDecimationCommentLine), std::string(kSnrCommentLine),
        std::string(kLastStartLine)}},
      {"QualityDecimate",
       {true, false, false, 5},
       16,
       {common, std::string(kFourTypesLine), std::string(kQualityCommentLine),
        std::string(kFiveSecondLine), std::string(kDecimationCommentLine),
        std::string(kSnrCommentLine), std::string(kLastStartLine)}},
      // The drop switch changes nothing in the header.
      {"DropOnly",
       {false, false, true, 0},
       14,
       {common, std::string(kTwoTypesLine), std::string(kOneSecondLine),
        std::string(kSnrCommentLine), std::string(kLastStartLine)}},
  };
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its messages.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class HeaderVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(HeaderVariantTest, WholeText) {
  const VariantCase& c = GetParam();
  std::string expected;
  for (const std::string& part : c.lines) expected += part;
  std::string text = header_start(c.options);
  EXPECT_EQ(text, expected);
  // Splitting also checks that the text ends in CR LF. The count catches a golden that gained or
  // lost a line together with the writer, which the comparison above would let through.
  EXPECT_EQ(split_lines(text).size(), c.line_count);
}

// The case names become part of the test names, so they must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(Switches, HeaderVariantTest, ::testing::ValuesIn(variant_cases()),
                         [](const ::testing::TestParamInfo<VariantCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// One header line by columns: its label, its length, and the non-blank runs of the data field.
struct Run {
  std::size_t column;  // 1-based
  std::string text;
};
struct LineColumns {
  std::string label;
  // Without the line end. Labels are not padded to column 80, so this is 60 plus the label's size:
  // 68 for "INTERVAL".
  std::size_t length;
  std::vector<Run> runs;
  bool position_fields = false;  // line 8: three F14.4 values in columns 1-42
};

// Checks that `field` (14 columns) holds one right-aligned value with four decimals.
void expect_f14_4(std::string_view field) {
  ASSERT_EQ(field.size(), 14u);
  std::size_t first = field.find_first_not_of(' ');
  ASSERT_NE(first, std::string_view::npos) << "empty position field";
  std::string_view number = field.substr(first);
  // The shortest value with four decimals is "0.0000", six characters.
  ASSERT_GE(number.size(), 6u) << field;
  EXPECT_EQ(field[9], '.') << "four decimals in: " << field;
  for (std::size_t i = 0; i < number.size(); ++i) {
    char ch = number[i];
    // The point must stand at index 9, since 14 columns less four decimals and the point leave
    // nine before it. In " -1234567.8901" `first` is 1 and the point has i = 8, so 1 + 8 = 9. A
    // blank after the number fails here too, which is what proves right alignment.
    bool ok = (ch >= '0' && ch <= '9') || (ch == '.' && first + i == 9) || (ch == '-' && i == 0);
    EXPECT_TRUE(ok) << "unexpected character in position field: " << field;
  }
}

// Checks the label and each run, marks the columns they account for, then requires all other data
// columns to be blank. The fatal length checks come first because the substr calls below rely on
// at least 60 characters; they end this function only, not the calling test.
void check_columns(const std::string& line, const LineColumns& want) {
  SCOPED_TRACE(want.label);
  ASSERT_EQ(line.size(), want.length) << line;
  // Tests the table row rather than the written line, to catch a mistyped length.
  ASSERT_EQ(want.length, 60 + want.label.size());
  EXPECT_EQ(line.substr(60), want.label) << "label from column 61";
  std::string blanks_expected(60, ' ');
  for (const Run& run : want.runs) {
    EXPECT_EQ(line.substr(run.column - 1, run.text.size()), run.text)
        << "run at column " << run.column;
    // Marks the run as accounted for: {6, "2.10"} turns indexes 5 to 8 into '#'. Blanks inside a
    // run are covered by the text comparison above.
    blanks_expected.replace(run.column - 1, run.text.size(), run.text.size(), '#');
  }
  if (want.position_fields) {
    for (std::size_t i = 0; i < 3; ++i) expect_f14_4(std::string_view(line).substr(14 * i, 14));
    blanks_expected.replace(0, 42, 42, '#');
  }
  for (std::size_t col = 0; col < 60; ++col) {
    if (blanks_expected[col] == ' ') {
      EXPECT_EQ(line[col], ' ') << "column " << col + 1 << " should be blank";
    }
  }
}

// A comment line's columns: its text (from the goldens) where that text stands, blanks around it.
LineColumns comment_columns(std::string_view line) {
  // Cuts off the label and the line end, leaving the 60 data columns.
  const std::string_view text = line.substr(0, std::min<std::size_t>(line.size(), 60));
  const std::size_t first = text.find_first_not_of(' ');
  // With no runs, check_columns requires all 60 data columns to be blank.
  if (first == std::string_view::npos) return {"COMMENT", 67, {}};
  const std::size_t last = text.find_last_not_of(' ');
  return {"COMMENT", 67, {{first + 1, std::string(text.substr(first, last - first + 1))}}};
}

TEST(HeaderColumns, EveryLineOfBothVariants) {
  // The number comes from a shared constant, so its shape of six digits is pinned before it serves
  // as an expected run.
  const std::string antenna(kAntennaNumber);
  ASSERT_EQ(antenna.size(), 6u);
  EXPECT_EQ(antenna.find_first_not_of("0123456789"), std::string::npos);

  // In the order written. The position line has no runs, so only the shape of its three values is
  // checked here, not the values.
  const std::vector<LineColumns> shared = {
      {"RINEX VERSION / TYPE", 80, {{6, "2.10"}, {21, "OBSERVATION DATA"}, {41, "G (GPS)"}}},
      {"PGM / RUN BY / DATE",
       79,
       {{1, "quorvel"},
        {10, "060509"},
        {21, "your name here"},
        {41, "20090605"},
        {50, "14:03:22ET"}}},
      {"MARKER NAME", 71, {{1, "XXXX"}}},
      {"MARKER NUMBER", 73, {{1, "0001"}}},
      {"OBSERVER / AGENCY", 77, {{1, "your name here"}, {21, "<private>"}}},
      {"REC # / TYPE / VERS", 79, {{1, "nnnnn"}, {21, "u-blox LEA-4T"}, {41, "Firmware V5.00"}}},
      {"ANT # / TYPE", 72, {{1, antenna}, {21, "u-blox ANN-MS-0-005"}}},
      {"APPROX POSITION XYZ", 79, {}, true},
      {"ANTENNA: DELTA H/E/N", 80, {{9, "0.0000"}, {23, "0.0000"}, {37, "0.0000"}}},
      {"WAVELENGTH FACT L1/2", 80, {{6, "1"}, {12, "0"}}},
  };
  const LineColumns types4 = {
      "# / TYPES OF OBSERV", 79, {{6, "4"}, {11, "L1"}, {17, "C1"}, {23, "D1"}, {29, "S1"}}};
  const LineColumns types2 = {"# / TYPES OF OBSERV", 79, {{6, "2"}, {11, "L1"}, {17, "C1"}}};
  const LineColumns messqi = comment_columns(kQualityCommentLine);
  const LineColumns interval5 = {"INTERVAL", 68, {{6, "5.0000"}}};
  const LineColumns interval1 = {"INTERVAL", 68, {{6, "1.0000"}}};
  const LineColumns decimation = comment_columns(kDecimationCommentLine);
  const LineColumns snr = comment_columns(kSnrCommentLine);
  const LineColumns l1 = comment_columns(kLastStartLine);

  struct Variant {
    const char* name;
    RunOptionsRecord options;
    std::vector<LineColumns> tail;
  };
  // Between them the two variants cover both forms of the types line and of the interval line, and
  // both comment lines that depend on a switch.
  const Variant variants[] = {
      {"quality and decimation",
       {true, false, false, 5},
       {types4, messqi, interval5, decimation, snr, l1}},
      {"no switches", {}, {types2, interval1, snr, l1}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<LineColumns> expected = shared;
    expected.insert(expected.end(), v.tail.begin(), v.tail.end());
    std::vector<std::string> lines = split_lines(header_start(v.options));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) check_columns(lines[i], expected[i]);
  }
}

// Line 2: the program version in columns 10-15 and the creation stamp in columns 41-60.
TEST(HeaderProgramLine, VersionAndCreationStampInTheirColumns) {
  struct Row {
    CreationStamp stamp;
    std::string_view version;
    std::string_view columns_41_60;
  };
  // The single-digit parts show the zero padding, and the last row changes only the version, to
  // show that it comes from the argument.
  const Row rows[] = {
      {{2010, 3, 1, 9, 5, 7}, "060509", "20100301 09:05:07ET "},
      {{2009, 6, 5, 14, 3, 22}, "060509", "20090605 14:03:22ET "},
      {{2000, 1, 1, 0, 0, 0}, "060509", "20000101 00:00:00ET "},
      {{2099, 12, 31, 23, 59, 59}, "060509", "20991231 23:59:59ET "},
      {{2009, 6, 5, 14, 3, 22}, "123456", "20090605 14:03:22ET "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + std::string(row.columns_41_60));
    std::vector<std::string> lines = split_lines(header_start({}, row.stamp, row.version));
    ASSERT_GE(lines.size(), 2u);
    ASSERT_EQ(lines[1].size(), 79u);
    EXPECT_EQ(lines[1].substr(40, 20), row.columns_41_60);
    // Nine columns of program name, six of version and 25 for the rest make 40, so the versions in
    // the table must be six characters long.
    EXPECT_EQ(lines[1].substr(0, 40),
              "quorvel  " + std::string(row.version) + "     your name here      ");
    EXPECT_EQ(lines[1].substr(60), "PGM / RUN BY / DATE");
  }
}

struct ClosingCase {
  const char* name;
  std::int32_t year, month, day, hour, minute;
  double seconds;
  std::string_view first_obs;      // line 17 without its line end
  std::string_view columns_25_43;  // minute and seconds
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class HeaderClosingTest : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(HeaderClosingTest, FirstObsAndEndOfHeader) {
  const ClosingCase& c = GetParam();
  std::string text;
  // Starts true, as write_header_start leaves it, so the check below shows that RINHD2 clears it.
  bool pending = true;
  {
    OutStream obs(&text, 2, "quorvel.obs");
    RINHD2(obs, c.year, c.month, c.day, c.hour, c.minute, c.seconds, pending);
    obs.flush();
  }
  EXPECT_FALSE(pending);
  EXPECT_EQ(text, std::string(c.first_obs) + "\r\n" + std::string(kEndOfHeaderLine));
  // Guards the golden itself: 60 data columns plus the 17 characters of "TIME OF FIRST OBS".
  ASSERT_EQ(c.first_obs.size(), 77u);
  ASSERT_GE(text.size(), 51u);
  // Offset 24 is column 25: six columns of minute and 13 of seconds.
  EXPECT_EQ(text.substr(24, 19), c.columns_25_43);
  EXPECT_EQ(text.substr(48, 3), "GPS");
}

// Seconds are written with seven decimals, so 59.999999999999986 would round to 60.0000000. The
// expected text carries it instead: 00:00 becomes 00:01 with 0.0000000, and 06:59 becomes 07:00.
INSTANTIATE_TEST_SUITE_P(
    Epochs, HeaderClosingTest,
    ::testing::Values(
        ClosingCase{"June2009", 2009, 6, 5, 14, 3, 22.5,
                    "  2009    06    05    14    03   22.5000000     GPS         TIME OF FIRST OBS",
                    "    03   22.5000000"},
        // 00:01:00 as the time conversion delivers it, the minute before with seconds just
        // short of 60, is written as second 0 of the minute; 07:00:00 carries into the hour.
        ClosingCase{"WholeMinuteBelow60", 2006, 5, 7, 0, 0, 59.999999999999986,
                    "  2006    05    07    00    01    0.0000000     GPS         TIME OF FIRST OBS",
                    "    01    0.0000000"},
        ClosingCase{"WholeHourBelow60", 2006, 5, 7, 6, 59, 59.99999999999659,
                    "  2006    05    07    07    00    0.0000000     GPS         TIME OF FIRST OBS",
                    "    00    0.0000000"},
        ClosingCase{"TwoDigitFields", 2010, 12, 31, 23, 59, 9.25,
                    "  2010    12    31    23    59    9.2500000     GPS         TIME OF FIRST OBS",
                    "    59    9.2500000"},
        ClosingCase{"Midnight", 2008, 2, 29, 0, 0, 0.0,
                    "  2008    02    29    00    00    0.0000000     GPS         TIME OF FIRST OBS",
                    "    00    0.0000000"}),
    [](const ::testing::TestParamInfo<ClosingCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace quorvel
