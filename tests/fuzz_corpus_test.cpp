// Replays the fuzz target's seed corpus and saved reproducers through the same in-process
// harness, so that every build, g++ included, checks them; and makes sure the harness's checks
// reject broken outputs, so that a green replay means something. The streamed run of the inputs
// that carry a streaming plan needs the system-call seam: fault_tests replays it
// (fuzz_stream_replay_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion_harness.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/in_process.hpp"
#include "support/ubx_builder.hpp"
#include "support/vector_units.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::VectorUnit;
using quorvel::fuzzing::check_fuzz_case;
using quorvel::fuzzing::check_outputs;
using quorvel::fuzzing::Invocation;
using quorvel::fuzzing::plain_invocation;
using quorvel::test::available_vector_units;
using quorvel::test::Bytes;
using quorvel::test::Channel;
using quorvel::test::kEndOfHeaderLine;
using quorvel::test::run_in_process;
using quorvel::test::ScopedVectorUnit;

const fs::path kRepoRoot = fs::path(__FILE__).parent_path().parent_path();

std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename().string().front() != '.') {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Each input in every vector unit of this build and processor, as the unit of the run from
// memory: a campaign meets the units by chance, the replay meets each of them on every seed.
TEST(FuzzCorpus, EverySeedAndReproducerEndsNormallyWithWellFormedOutput) {
  std::vector<fs::path> files = inputs_in(kRepoRoot / "fuzz" / "corpus");
  ASSERT_GE(files.size(), 10U) << "seed corpus missing under " << kRepoRoot / "fuzz" / "corpus";
  std::vector<fs::path> reproducers = inputs_in(kRepoRoot / "fuzz" / "regressions");
  files.insert(files.end(), reproducers.begin(), reproducers.end());
  for (const fs::path& file : files) {
    const std::string text = quorvel::test::read_file(file);
    const Bytes data(text.begin(), text.end());
    for (const VectorUnit unit : available_vector_units()) {
      SCOPED_TRACE(file.string() + " in " + std::string(quorvel::vector_unit_name(unit)));
      const ScopedVectorUnit scoped(unit);
      ASSERT_TRUE(scoped.applied());
      EXPECT_EQ(check_fuzz_case(data), "");
    }
  }
}

// A log with two written epochs (one of 14 satellites, so with a continuation line), a message
// of another class and, with -d, drops of every kind.
Bytes sample_log() {
  using namespace quorvel::test;
  return concat({frame(0x01, 0x02, Bytes(28, 0)), raw_message(1374, 1000, numbered_channels(14)),
                 raw_message(1374, 2000,
                             {Channel{.satellite = 3, .quality = 5}, Channel{.satellite = 4},
                              Channel{.satellite = 6, .quality = 6},
                              Channel{.satellite = 8, .quality = 2}})});
}

struct Corruption {
  const char* name;
  bool on_stdout;
  void (*apply)(std::string&);
};

// Each breaks one rule of the outputs; the checks must notice every one.
const Corruption kCorruptions[] = {
    {"last CR dropped", false, [](std::string& s) { s.erase(s.size() - 2, 1); }},
    {"file cut inside the last line", false, [](std::string& s) { s.resize(s.size() - 5); }},
    {"a LLI digit changed", false,
     [](std::string& s) { s[s.rfind("\r\n", s.size() - 3) + 2 + 14] = '1'; }},
    {"satellite count raised", false,
     [](std::string& s) {
       std::size_t at = s.find(kEndOfHeaderLine) + kEndOfHeaderLine.size();
       s[at + 31] = '5';
     }},
    {"an observation line lost", false,
     [](std::string& s) { s.erase(s.rfind("\r\n", s.size() - 3) + 2); }},
    {"continuation line joined to the epoch line", false,
     [](std::string& s) {
       std::size_t at = s.find("\r\n                                G13");
       s.erase(at, 2 + 32);
     }},
    {"END OF HEADER missing", false,
     [](std::string& s) { s.erase(s.find(kEndOfHeaderLine), kEndOfHeaderLine.size()); }},
    {"phase rendered with a minus zero", false,
     [](std::string& s) {
       std::size_t at = s.rfind("\r\n", s.size() - 3) + 2;
       s.replace(at, 14, "        -0.000");
     }},
    {"count lines swapped", true,
     [](std::string& s) {
       std::size_t a = s.find("cls,id=");
       std::string first = s.substr(a, 34);
       s.erase(a, 34);
       s.insert(s.find("# MQI=4"), first);
     }},
    {"a count raised", true, [](std::string& s) { s[s.find("count=") + 14] = '2'; }},
    {"a drop count changed", true, [](std::string& s) { s[s.find("# MQI=5 drops: ") + 20] = '2'; }},
    {"echo line lost", true, [](std::string& s) { s.erase(0, s.find("\r\n") + 2); }},
    {"report line without CR LF at the end", true, [](std::string& s) { s.resize(s.size() - 2); }},
};

TEST(ConversionHarness, AcceptsTheProgramsOwnOutputAndRejectsEachBrokenRule) {
  const Bytes log = sample_log();
  const Invocation inv = plain_invocation({"-d"});
  const auto run = run_in_process(log, inv.arguments);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(check_outputs(log, inv.expect, run.out, run.obs), "");
  // The sample must exercise what the corruptions touch.
  ASSERT_NE(run.obs.find("\r\n                                G13G14\r\n"), std::string::npos);
  ASSERT_NE(run.out.find("# MQI=5 drops:      1"), std::string::npos);

  for (const Corruption& c : kCorruptions) {
    SCOPED_TRACE(c.name);
    std::string out = run.out;
    std::string obs = run.obs;
    c.apply(c.on_stdout ? out : obs);
    EXPECT_NE(check_outputs(log, inv.expect, out, obs), "");
  }
}

TEST(ConversionHarness, ModelSetsDamagedMessagesAsideAndTheMutatorRepairsThem) {
  const Bytes log = sample_log();
  // The checksum of the 14-satellite message broken: its epoch is no longer written.
  Bytes damaged = log;
  const std::size_t wide_end = 36 + 6 + 8 + 24 * 14;
  damaged[wide_end + 1] ^= 0x40;
  const Invocation inv = plain_invocation({});
  const auto intact_run = run_in_process(log, inv.arguments);
  const auto damaged_run = run_in_process(damaged, inv.arguments);
  EXPECT_EQ(check_outputs(damaged, inv.expect, damaged_run.out, damaged_run.obs), "");
  EXPECT_EQ(damaged_run.obs.find("G13"), std::string::npos);
  EXPECT_EQ(damaged_run.out, intact_run.out);
  // The model tells the two logs apart.
  EXPECT_NE(check_outputs(damaged, inv.expect, intact_run.out, intact_run.obs), "");

  quorvel::fuzzing::repair_raw_checksums(damaged);
  EXPECT_EQ(damaged, log);
}

// A log that ends after CK_A of its last raw-measurement message: the model tests the message
// against that byte alone, as the program does, and tells a right byte from a wrong one.
TEST(ConversionHarness, ModelTestsALastChecksumByteAlone) {
  const Bytes last = quorvel::test::raw_message(1374, 2000, {Channel{}});
  Bytes right = sample_log();
  right.insert(right.end(), last.begin(), last.end() - 1);
  Bytes wrong = right;
  wrong.back() ^= 0x01;
  const Invocation inv = plain_invocation({});
  const auto right_run = run_in_process(right, inv.arguments);
  const auto wrong_run = run_in_process(wrong, inv.arguments);
  EXPECT_EQ(check_outputs(right, inv.expect, right_run.out, right_run.obs), "");
  EXPECT_EQ(check_outputs(wrong, inv.expect, wrong_run.out, wrong_run.obs), "");
  EXPECT_NE(right_run.obs, wrong_run.obs);
  EXPECT_NE(check_outputs(wrong, inv.expect, right_run.out, right_run.obs), "");
  EXPECT_NE(check_outputs(right, inv.expect, wrong_run.out, wrong_run.obs), "");
}

TEST(ConversionHarness, RejectsOutputsOfOtherSwitches) {
  const Bytes log = sample_log();
  const auto run = run_in_process(log, plain_invocation({"-d"}).arguments);
  const Invocation others[] = {plain_invocation({}), plain_invocation({"-d", "-q"}),
                               plain_invocation({"-d", "-f"}), plain_invocation({"-d", "-r"})};
  for (const Invocation& other : others) {
    SCOPED_TRACE(testing::PrintToString(other.arguments));
    EXPECT_NE(check_outputs(log, other.expect, run.out, run.obs), "");
  }
}

}  // namespace
