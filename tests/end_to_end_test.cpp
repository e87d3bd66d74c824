// The built program run as a user runs it, in a fresh directory holding quorvel.ubx: its
// standard output, standard error, exit status and quorvel.obs compared byte for byte with
// golden files, only the creation date and time of the header masked; the runs that stop with an
// error line; and the safety of the observation file, whatever ends a run.
//
// Golden files: tests/data/<case>.obs (observation file) and tests/data/<case>.out (standard
// output). To regenerate them after a deliberate change of the output:
//
//   QUORVEL_UPDATE_GOLDEN=1 ctest --test-dir <build> -R EndToEnd
//
// which writes the files instead of comparing (those tests then pass without checking). Review
// every changed line before committing it (see support/golden.hpp). The input logs are built
// below; no binary fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/golden.hpp"
#include "support/log_pipe.hpp"
#include "support/program_run.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

// The observation file with its creation stamp masked, once the stamp is seen to have its shape.
std::string masked(const std::string& obs) {
  EXPECT_EQ(creation_stamp_problem(obs), "");
  return mask_creation_stamp(obs);
}

// ---------------------------------------------------------------------------------------------
// Runs that end normally.

struct GoldenCase {
  std::string name;  // golden files <name>.obs and <name>.out
  std::vector<std::string> args;
  Bytes (*log)() = fixture_log;
};

Bytes empty_log() { return {}; }

// 07:00:00 to 07:02:00 of week 1374 at 1 Hz, one satellite: the first epoch and the two whole
// minutes after it arrive from the time conversion as the minute before with seconds just below
// 60, and are written as second 0 of their minute, the first carried into the hour.
Bytes whole_minutes_log() {
  Bytes log;
  for (std::int32_t tow_ms = 25200000; tow_ms <= 25320000; tow_ms += 1000) {
    const Bytes message = raw_message(1374, tow_ms, {numbered(5)});
    log.insert(log.end(), message.begin(), message.end());
  }
  return log;
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class EndToEndGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(EndToEndGolden, MatchesGoldenFiles) {
  const GoldenCase& c = GetParam();
  Sandbox box;
  box.write_log(c.log());
  // A stale, longer observation file must not survive the run.
  write_file(box.obs(), std::string(100000, '#'));

  const Outcome outcome = box.run(c.args);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(golden_mismatch(c.name + ".out", outcome.out), "");
  EXPECT_EQ(golden_mismatch(c.name + ".obs", masked(outcome.obs)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndToEndGolden,
    ::testing::Values(GoldenCase{"default", {}}, GoldenCase{"full_dump", {"-f"}},
                      GoldenCase{"quality_dump", {"-q"}}, GoldenCase{"drop_bad_phase", {"-d"}},
                      GoldenCase{"decimate", {"-r"}}, GoldenCase{"empty_log", {}, empty_log},
                      GoldenCase{"whole_minutes", {}, whole_minutes_log}),
    [](const ::testing::TestParamInfo<GoldenCase>& case_info) { return case_info.param.name; });

// The local clock as the header writes it, "YYYYMMDD HH:MM:SS".
std::string local_clock_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
  return text;
}

// The goldens mask the creation date and time; here they must be the local clock's during the
// run. Both readings are cut to the second like the stamp, and the date comes first in the
// text, so the stamp compares between them as text also when the run crosses a second or
// midnight. (Only a local clock turned back during the run, as at the end of summer time, could
// make this fail.)
TEST(EndToEndHeader, CreationStampIsTheLocalClockDuringTheRun) {
  Sandbox box;
  box.write_log(fixture_log());
  const std::string before = local_clock_stamp();
  const Outcome outcome = box.run({});
  const std::string after = local_clock_stamp();
  ASSERT_EQ(outcome.status, 0);
  ASSERT_EQ(creation_stamp_problem(outcome.obs), "");
  const std::string stamp(creation_stamp(outcome.obs));
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

// ---------------------------------------------------------------------------------------------
// Runs that stop with an error line: status, the line, what reached standard output and what is
// left of the observation file. The log is never changed.

// What is left of quorvel.obs.
enum class ObsLeft {
  unchecked,     // a device, or a link to nowhere
  nothing,       // no file or link of that name was made
  directory,     // the directory of that name is still there
  as_before,     // the file that was there, byte for byte
  golden,        // the golden file of the row (the failure came after the file was complete)
  golden_start,  // the golden file's lines up to the end of those written at start-up
};

// An error line with placeholders: {log}, {obs} and {base} for the paths, {status} for the exit
// status, and * for a text of the system's own on the one line.
struct StopCase {
  std::string name;
  void (*prepare)(const Sandbox&);  // the files of the run directory
  std::vector<std::string> args;
  Launch launch;
  int status;  // kAnyStatus: any but 0
  std::string err;
  std::string out;
  ObsLeft obs;
  std::string golden = {};
  std::string run_dir = "run";
  // Why the case cannot be made for a Windows program, or nullptr.
  const char* posix_only = nullptr;
};

constexpr int kAnyStatus = -1;

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_fixture_log(const Sandbox& box) { box.write_log(fixture_log()); }

const std::string kOlderFile = "an older observation file\r\n";

const StopCase kStopCases[] = {
    {"MissingInput",
     [](const Sandbox&) {},
     {"-q"},
     {},
     29,
     "quorvel: severe (29): file not found, unit 1, file {log}\r\n",
     // No switch is echoed before the input is open.
     "",
     ObsLeft::nothing},
    {"InputIsADirectory",
     [](const Sandbox& box) { fs::create_directory(box.log()); },
     {"-q"},
     {},
     30,
     "quorvel: severe (30): open failure (Is a directory), unit 1, file {log}\r\n",
     "",
     ObsLeft::nothing},
    // The first read of the log fails: the echo and the header lines written so far stay, and
    // no report follows.
    {"ReadErrorOnTheLog",
     [](const Sandbox& box) { fs::create_symlink("/proc/self/mem", box.log()); },
     {"-f", "-d"},
     {},
     39,
     "quorvel: severe (39): error during read (Input/output error), unit 1, file {log}\r\n",
     std::string(kEchoFull) + std::string(kEchoDrop),
     ObsLeft::golden_start,
     "full_dump.obs",
     "run",
     "/proc/self/mem, whose reads fail, is Linux's: no file of Windows fails its reads on cue"},
    {"ObservationFileIsADirectory",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_directory(box.obs());
     },
     {"-d"},
     {},
     kAnyStatus,
     "quorvel: severe ({status}): *, unit 2, file {obs}\r\n",
     "",
     ObsLeft::directory},
    // A link into a missing directory is "not found" like a missing log, with the file's unit.
    {"ObservationFileInAMissingDirectory",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_symlink("missing/quorvel.obs", box.obs());
     },
     {"-f"},
     {},
     29,
     "quorvel: severe (29): file not found, unit 2, file {obs}\r\n",
     "",
     ObsLeft::unchecked},
    // The run would overwrite its own input.
    {"ObservationFileHardLinkedToTheLog",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_hard_link(box.log(), box.obs());
     },
     {"-f"},
     {},
     30,
     "quorvel: severe (30): open failure (observation file is the log itself), unit 2, file "
     "{obs}\r\n",
     "",
     ObsLeft::as_before},
    {"ObservationFileSymbolicLinkToTheLog",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_symlink("quorvel.ubx", box.obs());
     },
     {"-f"},
     {},
     30,
     "quorvel: severe (30): open failure (observation file is the log itself), unit 2, file "
     "{obs}\r\n",
     "",
     ObsLeft::as_before},
    // A run stopped by a write error prints no report.
    {"ObservationFileOnFullDevice",
     [](const Sandbox& box) {
       write_fixture_log(box);
       fs::create_symlink("/dev/full", box.obs());
     },
     {},
     {},
     38,
     "quorvel: severe (38): error during write (No space left on device), unit 2, file "
     "{obs}\r\n",
     "",
     ObsLeft::unchecked},
    // Standard output fails after the observation file is complete: the file is kept whole.
    {"StandardOutputOnFullDevice",
     write_fixture_log,
     {},
     {.stdout_to = StdoutTo::dev_full},
     38,
     "quorvel: severe (38): error during write (No space left on device), unit 6, file standard "
     "output\r\n",
     "",
     ObsLeft::golden,
     "default.obs"},
    // The observation file must not have been opened on the free descriptor 1.
    {"StandardOutputClosed",
     write_fixture_log,
     {},
     {.stdout_to = StdoutTo::closed},
     kAnyStatus,
     "quorvel: severe ({status}): *, unit 6, file standard output\r\n",
     "",
     ObsLeft::golden,
     "default.obs"},
    // A reader that went away (`quorvel -f | head -1`) is a write failure like any other:
    // reported, not a silent death by signal.
    {"StandardOutputBrokenPipe",
     write_fixture_log,
     {"-d"},
     {.stdout_to = StdoutTo::broken_pipe},
     38,
     "quorvel: severe (38): error during write (Broken pipe), unit 6, file standard output\r\n",
     "",
     ObsLeft::unchecked},
    // The echo fails before any line reaches the observation file: the older file is kept whole.
    {"OlderFileKeptWhenTheRunStopsBeforeItsFirstLine",
     [](const Sandbox& box) {
       write_fixture_log(box);
       write_file(box.obs(), kOlderFile);
     },
     {"-f"},
     {.stdout_to = StdoutTo::dev_full},
     38,
     "quorvel: severe (38): error during write (No space left on device), unit 6, file standard "
     "output\r\n",
     "",
     ObsLeft::as_before},
    // A directory name with control bytes cannot split the error line or reach the terminal.
    {"ErrorLineEscapesControlBytesOfThePath",
     [](const Sandbox&) {},
     {},
     {},
     29,
     "quorvel: severe (29): file not found, unit 1, file "
     "{base}/run\\n\\r\\t\\x1b[31m\\x7f\\x01 \xc3\xa9/quorvel.ubx\r\n",
     "",
     ObsLeft::nothing,
     "",
     "run\n\r\t\x1b[31m\x7f\x01 \xc3\xa9",
     "Windows file names hold no control bytes"},
};

class EndToEndErrors : public ::testing::TestWithParam<StopCase> {};

TEST_P(EndToEndErrors, StopWithTheirErrorLine) {
  const StopCase& c = GetParam();
  if (kProgramOnWindows && c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
  Sandbox box(c.run_dir);
  c.prepare(box);
  // Only regular files are read back: not the devices and special files some rows link to.
  std::error_code ec;
  const bool log_is_file = fs::is_regular_file(fs::symlink_status(box.log(), ec));
  const std::string log_before = log_is_file ? read_file(box.log()) : "";
  const std::string obs_before = fs::is_regular_file(box.obs(), ec) ? read_file(box.obs()) : "";

  Launch launch = c.launch;
  launch.time_limit = 120s;
  const Outcome outcome = box.run(c.args, launch);
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_EQ(outcome.signal, 0) << "killed by a signal";
  if (c.status == kAnyStatus) {
    EXPECT_NE(outcome.status, 0);
  } else {
    EXPECT_EQ(outcome.status, c.status);
  }
  std::string err = replace_all(c.err, "{status}", std::to_string(outcome.status));
  err = replace_all(err, "{log}", box.log().string());
  err = replace_all(err, "{obs}", box.obs().string());
  err = replace_all(err, "{base}", box.base().string());
  err = as_the_program_writes_it(err);
  EXPECT_TRUE(matches_line_pattern(outcome.err, err)) << "standard error: " << outcome.err;
  EXPECT_EQ(outcome.out, c.out);
  if (log_is_file) {
    EXPECT_TRUE(read_file(box.log()) == log_before) << "the log changed";
  }

  struct stat st {};
  switch (c.obs) {
    case ObsLeft::unchecked: break;
    case ObsLeft::nothing:
      EXPECT_NE(lstat(box.obs().c_str(), &st), 0) << "an observation file was made";
      break;
    case ObsLeft::directory: EXPECT_TRUE(fs::is_directory(box.obs())); break;
    case ObsLeft::as_before:
      EXPECT_TRUE(read_file(box.obs()) == obs_before) << "the observation file changed";
      break;
    case ObsLeft::golden:
      if (!updating_goldens()) {
        EXPECT_EQ(golden_mismatch(c.golden, masked(outcome.obs)), "");
      }
      break;
    case ObsLeft::golden_start: {
      if (updating_goldens()) break;
      const std::string golden = golden_text(c.golden);
      const std::size_t end = golden.find(kLastStartLine);
      ASSERT_NE(end, std::string::npos) << "no start-up header in " << c.golden;
      EXPECT_EQ(masked(outcome.obs), golden.substr(0, end + kLastStartLine.size()));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEndErrors, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& case_info) {
                           return case_info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Standard output in order.

// The switches are echoed before the conversion starts: with a run held in the middle of its log,
// standard output already holds the echo lines, and nothing else yet.
TEST(EndToEndStreams, EchoReachesStandardOutputBeforeTheConversion) {
  Bytes frames;
  for (int i = 0; i < 100000; ++i) {
    const Bytes f = frame(0x05, 0x01, {});
    frames.insert(frames.end(), f.begin(), f.end());
  }
  const std::string head = text_of(frames), rest = text_of(fixture_log());
  const Outcome alone = run_undisturbed(head + rest, {"-q", "-r"});
  ASSERT_EQ(alone.status, 0);
  Sandbox box;
  LogPipe pipe(box.log());
  const Started run = box.start({"-q", "-r"});
  // Far more than a pipe holds: feed() returns only once the program is well into the log.
  pipe.feed(head);
  EXPECT_EQ(box.stdout_so_far(run), std::string(kEchoQuality) + std::string(kEchoDecimate));
  pipe.feed(rest);
  pipe.close_pipe();
  const Outcome outcome = box.finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, alone.out);
}

// ---------------------------------------------------------------------------------------------
// The documentation's example epoch is what the program makes of the sample log.

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path();

// The lines of the first block after `marker` in `text`: a fenced block of the README, or a
// .nf/.fi block of the manual with its escaped minus signs read back.
std::vector<std::string> example_after(const std::string& text, std::string_view marker,
                                       std::string_view open, std::string_view close) {
  std::vector<std::string> lines;
  std::size_t at = text.find(marker);
  if (at == std::string::npos || (at = text.find(open, at)) == std::string::npos) return lines;
  at = text.find('\n', at) + 1;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.starts_with(close)) break;
    lines.push_back(replace_all(line, "\\-", "-"));
  }
  return lines;
}

TEST(EndToEndDocs, ExampleEpochIsTheSampleLogs) {
  Sandbox box;
  box.write_log(read_file(kRepoRoot / "sample" / "quorvel.ubx"));
  const Outcome outcome = box.run({});
  ASSERT_EQ(outcome.status, 0);
  const auto readme =
      example_after(read_file(kRepoRoot / "README.md"),
                    "This is the start of an epoch of the sample log", "```", "```");
  const auto manual = example_after(read_file(kRepoRoot / "man" / "quorvel.1"),
                                    "An epoch of the sample log", ".RS", ".RE");
  for (const auto& [where, lines] : {std::pair{"README.md", readme}, std::pair{"manual", manual}}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(outcome.obs.find(lines[0] + "\r\n" + lines[1] + "\r\n"), std::string::npos)
        << lines[0] << "\n"
        << lines[1];
  }
}

// The manual's text with its escapes read back as man shows them: minus signs, backslashes,
// quotes, unpaddable blanks, and no font changes.
std::string as_rendered(std::string line) {
  for (const auto& [from, to] :
       {std::pair{"\\-", "-"}, std::pair{"\\e", "\\"}, std::pair{"\\(aq", "'"},
        std::pair{"\\ ", " "}, std::pair{"\\fI", ""}, std::pair{"\\fB", ""}, std::pair{"\\fP", ""},
        std::pair{"\\fR", ""}}) {
    line = replace_all(line, from, to);
  }
  return line;
}

// Every example of the manual reads as written once man has set the page at 80 columns:
// each line of a literal (.nf) block, and each quoted text with runs of blanks in the running
// text, which justification would widen unless its blanks cannot stretch. No line of the page
// is wider than those 80 columns, where a literal block would wrap on a standard terminal.
TEST(EndToEndDocs, ManualExamplesReadAsWritten) {
  const fs::path page = kRepoRoot / "man" / "quorvel.1";
  const std::string command = "MANWIDTH=80 man -l '" + page.string() + "' 2>/dev/null";
  std::string rendered;
  if (FILE* man = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, man)) > 0;) rendered.append(buf, n);
    pclose(man);
  }
  if (rendered.empty()) GTEST_SKIP() << "no man here to set the page";
  std::istringstream set_lines(rendered);
  for (std::string line; std::getline(set_lines, line);) {
    // Columns are characters: UTF-8 continuation bytes take none.
    const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    });
    EXPECT_LE(columns, 80) << "wider than 80 columns: " << line;
  }
  std::vector<std::string> examples;
  std::istringstream source(read_file(page));
  bool literal = false;
  for (std::string line; std::getline(source, line);) {
    if (line.starts_with(".nf")) literal = true;
    if (line.starts_with(".fi")) literal = false;
    if (line.starts_with(".")) continue;
    if (literal) {
      if (!line.empty()) examples.push_back(as_rendered(line));
      continue;
    }
    for (std::size_t open = line.find('"'), close; open != std::string::npos;
         open = line.find('"', close + 1)) {
      if ((close = line.find('"', open + 1)) == std::string::npos) break;
      const std::string quoted = as_rendered(line.substr(open, close - open + 1));
      if (quoted.find("  ") != std::string::npos) examples.push_back(quoted);
    }
  }
  EXPECT_GT(examples.size(), 20U);
  for (const std::string& example : examples) {
    EXPECT_NE(rendered.find(example), std::string::npos) << "set otherwise: " << example;
  }
}

// One version throughout: the six digits of the header's program line, the manual page's title
// line, and the package, whose version is their three pairs as numbers.
TEST(EndToEndDocs, HeaderManualAndPackageShareOneVersion) {
  Sandbox box;
  box.write_log(std::string_view());
  const Outcome outcome = box.run({});
  ASSERT_EQ(outcome.status, 0);
  const std::string header_version = outcome.obs.substr(outcome.obs.find("\r\n") + 2 + 9, 6);
  const std::string manual = read_file(kRepoRoot / "man" / "quorvel.1");
  const std::string title = manual.substr(0, manual.find('\n'));
  EXPECT_NE(title.find("\"quorvel " + header_version + "\""), std::string::npos) << title;
  std::string package;
  for (std::size_t pair = 0; pair < 3; ++pair) {
    if (pair > 0) package += '.';
    package += std::to_string(std::stoi(header_version.substr(2 * pair, 2)));
  }
  EXPECT_EQ(package, QUORVEL_PACKAGE_VERSION) << "header version " << header_version;
}

}  // namespace
}  // namespace quorvel
