// Replays the seeds and saved reproducers that carry a streaming plan through their streamed run
// (the log through a pipe, stops, failing writes and reservations), which needs the system-call
// seam of this program; and makes sure each seed still reaches the path it was made for and that
// the streamed run's checks reject broken outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "conversion_harness.hpp"
#include "io/platform.hpp"
#include "stream_harness.hpp"
#include "support/files.hpp"
#include "support/record_ends.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::fuzzing::check_streamed_case;
using quorvel::fuzzing::check_streamed_run;
using quorvel::fuzzing::FuzzInput;
using quorvel::fuzzing::Invocation;
using quorvel::fuzzing::invocation_for;
using quorvel::fuzzing::run_streamed;
using quorvel::fuzzing::split_fuzz_input;
using quorvel::fuzzing::StreamedRun;

// Goes up from tests/ to the project root and then into fuzz/. The path comes from the compiler,
// so the source tree must still be there when the test runs; a relative one resolves against the
// working directory.
const fs::path kFuzzDir = fs::path(__FILE__).parent_path().parent_path() / "fuzz";

struct Input {
  std::string name;
  std::string bytes;
  FuzzInput split() const {
    return split_fuzz_input(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
};

// Gives an empty list for a missing directory instead of throwing, so a caller that needs inputs
// must check the count itself.
std::vector<Input> planned_inputs(const fs::path& dir) {
  std::vector<Input> inputs;
  if (!fs::is_directory(dir)) return inputs;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.front() == '.') continue;
    Input input{name, quorvel::test::read_file(e.path())};
    if (input.split().plan) inputs.push_back(std::move(input));
  }
  // Directory iteration has no specified order; sorting by name makes runs and their failure
  // output repeatable.
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.name < b.name; });
  return inputs;
}

TEST(FuzzStreamed, EveryPlannedSeedAndReproducerPassesItsStreamedRun) {
  std::vector<Input> inputs = planned_inputs(kFuzzDir / "corpus");
  // Without a minimum, a missing corpus would leave the loop below nothing to run and the test
  // would pass. The count is taken before the reproducers join, so they cannot make up for lost
  // seeds.
  ASSERT_GE(inputs.size(), 8U) << "streamed seeds missing under " << kFuzzDir / "corpus";
  for (Input& r : planned_inputs(kFuzzDir / "regressions")) inputs.push_back(std::move(r));
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const auto* data = reinterpret_cast<const unsigned char*>(input.bytes.data());
    EXPECT_EQ(check_streamed_case(std::span(data, input.bytes.size())), "");
  }
}

// What each streamed seed is for, so that a change of the program or the harness that takes a
// seed off its path shows here rather than as coverage quietly lost.
enum class Outcome { whole, stopped, obs_failed, out_failed };
// The name is both the trace label and the file name under corpus. The two flags tell only whether
// something happened at all, not how often.
struct SeedPath {
  const char* name;
  Outcome outcome;
  bool waits;     // the program waited for its log
  bool reserves;  // it asked for the file's space ahead
};
// The flags do not follow from the outcome: pipe-file-full and pipe-older-file-not-emptied both
// end in obs_failed, but only the first waits and reserves.
const SeedPath kSeedPaths[] = {
    {"pipe-pieces-to-the-end", Outcome::whole, true, true},
    {"pipe-stop-at-a-wait", Outcome::stopped, true, true},
    {"pipe-stop-in-a-read", Outcome::stopped, true, true},
    {"pipe-stop-within-a-write", Outcome::stopped, true, true},
    {"pipe-stop-cuts-a-checksum", Outcome::stopped, true, true},
    {"pipe-file-full", Outcome::obs_failed, true, true},
    {"pipe-file-short-write-interrupted", Outcome::whole, true, true},
    {"pipe-stdout-fails", Outcome::out_failed, false, false},
    {"pipe-booked-in-part", Outcome::whole, true, true},
    {"pipe-older-file-not-emptied", Outcome::obs_failed, false, false},
    {"pipe-waits-interrupted", Outcome::whole, true, true},
};

TEST(FuzzStreamed, EachStreamedSeedReachesItsPath) {
  for (const SeedPath& path : kSeedPaths) {
    SCOPED_TRACE(path.name);
    const Input input{path.name, quorvel::test::read_file(kFuzzDir / "corpus" / path.name)};
    const FuzzInput split = input.split();
    // The plan is dereferenced below, which is undefined for an empty optional, so the test has to
    // end here without one.
    ASSERT_TRUE(split.plan.has_value());
    const Invocation inv = invocation_for(split.selector);
    const StreamedRun run = run_streamed(split.log, inv, *split.plan);
    ASSERT_EQ(check_streamed_run(split.log, inv, *split.plan, run), "");
    EXPECT_EQ(run.stopped, path.outcome == Outcome::stopped);
    if (path.outcome == Outcome::stopped) {
      // A stop that comes only after the whole log was read would no longer exercise an
      // interrupted run.
      EXPECT_LT(run.bytes_read, split.log.size());
    }
    // A stop counts as a normal end with status 0. Both kinds of failure share status 38, so the
    // unit number in the error text has to tell them apart: 2 for obs_failed, 6 for out_failed.
    EXPECT_EQ(run.status,
              path.outcome == Outcome::obs_failed || path.outcome == Outcome::out_failed ? 38 : 0);
    if (path.outcome == Outcome::obs_failed) {
      EXPECT_NE(run.err.find("unit 2"), std::string::npos);
    }
    if (path.outcome == Outcome::out_failed) {
      EXPECT_NE(run.err.find("unit 6"), std::string::npos);
    }
    EXPECT_EQ(run.waits > 0, path.waits);
    // The POSIX build never reserves.
    EXPECT_EQ(run.reservations > 0, path.reserves && quorvel::platform::kReservesSpace);
  }
}

// The edit is a plain function pointer, so the lambdas in the tables cannot capture anything.
struct Breakage {
  const char* name;
  void (*apply)(StreamedRun&);
};

// Each breaks one rule of a streamed run's outcome; the checks must notice every one.
const Breakage kStopBreakages[] = {
    {"space left reserved", [](StreamedRun& r) { r.space_beyond = 4096; }},
    {"the file cut inside an epoch", [](StreamedRun& r) { r.obs.resize(r.obs.size() - 3); }},
    {"the report of more than was read", [](StreamedRun& r) { r.bytes_read -= 30; }},
    {"an error line after a stop", [](StreamedRun& r) { r.err = "quorvel: severe (38)\r\n"; }},
    {"the stop not noted", [](StreamedRun& r) { r.stop_raised = false; }},
    {"the last epoch lost",
     [](StreamedRun& r) {
       // Cuts at the second-to-last record end, so what remains still ends on a whole record: ends
       // at 100, 180 and 260 would leave 180 bytes. The seed's run must therefore give at least
       // two ends.
       const quorvel::test::RecordEnds ends = quorvel::test::observation_record_ends(r.obs);
       r.obs.resize(ends.ends[ends.ends.size() - 2]);
     }},
};
// These edits need a run that failed with an error line: doubling an empty text or setting a zero
// status to 0 would change nothing to reject.
const Breakage kFailureBreakages[] = {
    {"the error line twice", [](StreamedRun& r) { r.err += r.err; }},
    {"the report written after the failure",
     [](StreamedRun& r) { r.out += "# MQI=4 drops:      0\r\n"; }},
    {"the file not cut back to its last epoch", [](StreamedRun& r) { r.obs += "    \r\n"; }},
    {"the status of a normal end", [](StreamedRun& r) { r.status = 0; }},
    {"space left reserved", [](StreamedRun& r) { r.space_beyond = 512; }},
};

// A failed ASSERT returns from this helper only, so the calling test still goes on to its next
// seed.
void expect_each_rejected(const char* seed, std::span<const Breakage> breakages) {
  const Input input{seed, quorvel::test::read_file(kFuzzDir / "corpus" / seed)};
  const FuzzInput split = input.split();
  ASSERT_TRUE(split.plan.has_value());
  const Invocation inv = invocation_for(split.selector);
  const StreamedRun run = run_streamed(split.log, inv, *split.plan);
  // The untouched run must pass first; otherwise the broken copies could be rejected for a reason
  // they all share, proving nothing about each rule.
  ASSERT_EQ(check_streamed_run(split.log, inv, *split.plan, run), "");
  for (const Breakage& b : breakages) {
    SCOPED_TRACE(std::string(seed) + ": " + b.name);
    // A fresh copy for each breakage keeps one edit from hiding behind another.
    StreamedRun broken = run;
    b.apply(broken);
    EXPECT_NE(check_streamed_run(split.log, inv, *split.plan, broken), "");
  }
}

TEST(FuzzStreamed, ChecksRejectEachBrokenRuleOfAStoppedOrFailedRun) {
  expect_each_rejected("pipe-stop-at-a-wait", kStopBreakages);
  expect_each_rejected("pipe-file-full", kFailureBreakages);
}

}  // namespace
