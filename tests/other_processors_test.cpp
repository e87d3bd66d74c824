// The built program on x86-64 processors without this machine's widest vector unit, run for real
// under qemu-user's models of them: Nehalem (SSE4.2, no AVX) and Sandy Bridge (AVX, no AVX2).
// On each, every switch set must convert a log that reaches every kernel (all channel counts, the
// continuation line, every layout, the drop screen and the decimation) as this machine does; a
// kernel of a unit the model lacks ends the run with an illegal instruction.
//
// Skipped where qemu-x86_64 is not installed (CI installs qemu-user), and for a program built with
// AddressSanitizer, which does not start under qemu-user. qemu's models with AVX2 are no check of
// the AVX2 forms (qemu 7.2 computes vpgatherdd with ymm4 as its index wrongly): those are checked
// on the machine itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/program_run.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// The full path of `name` on PATH, or "" when it is not there.
std::string on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return {};
}

// 1 to 16 channels an epoch (past 12 the epoch line continues), satellites that come and go and
// NMEA between the frames: every kernel of every unit, in a few hundred epochs.
const std::string& log_reaching_every_kernel() {
  static const std::string log = [] {
    const fs::path dir = fs::temp_directory_path();
    const fs::path path = dir / ("quorvel-other-processors-" + std::to_string(getpid()) + ".ubx");
    std::vector<std::string> ubxgen = runner_command(QUORVEL_UBXGEN);
    ubxgen.insert(ubxgen.end(), {"--seed", "28", "--bytes", "256K", "--min-ch", "1", "--max-ch",
                                 "16", "--nmea", "-o", path.string()});
    const int status = run_in(dir, ubxgen, "/dev/null", "/dev/null");
    std::string bytes = status == 0 ? read_file(path) : std::string();
    fs::remove(path);
    return bytes;
  }();
  return log;
}

// Standard error without the lines qemu writes of its own, about the features of a model that it
// does not emulate (x2apic, tsc-deadline): none is of the program's.
std::string without_qemu_warnings(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with("qemu-x86_64: warning: ")) kept += line;
    text.remove_prefix(line.size());
  }
  return kept;
}

struct Case {
  const char* model;
  std::vector<std::string> switches;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.model;
  for (const std::string& s : c.switches) *os << " " << s;
}

class OtherProcessors : public testing::TestWithParam<Case> {};

TEST_P(OtherProcessors, ConvertAsThisMachineDoes) {
  if (kProgramOnWindows)
    GTEST_SKIP()
        << "qemu-user runs Linux programs: the Windows program's units are proved by its own tests";
  if (QUORVEL_PROGRAM_UNDER_ASAN) GTEST_SKIP() << "AddressSanitizer does not run under qemu-user";
  if (has_runner()) {
    GTEST_SKIP()
        << "the program of a cross build is not an x86-64 program for qemu's x86-64 models";
  }
  const std::string qemu = on_path("qemu-x86_64");
  if (qemu.empty()) GTEST_SKIP() << "qemu-x86_64 (Debian package qemu-user) is not installed";
  const Case& c = GetParam();
  const std::string& log = log_reaching_every_kernel();
  ASSERT_GT(log.size(), 200000U);
  const Outcome native = run_undisturbed(log, c.switches);
  ASSERT_EQ(native.status, 0) << native.err;

  Sandbox box;
  box.write_log(log);
  std::vector<std::string> command = {qemu, "-cpu", c.model, QUORVEL_BINARY};
  command.insert(command.end(), c.switches.begin(), c.switches.end());
  const fs::path out = box.base() / "stdout";
  const fs::path err = box.base() / "stderr";
  const int status = run_in(box.run_dir(), command, out, err);
  const std::string errors = without_qemu_warnings(read_file(err));
  EXPECT_EQ(status, 0) << "under qemu-x86_64 -cpu " << c.model << ": " << errors;
  EXPECT_EQ(read_file(out), native.out);
  EXPECT_EQ(errors, "");
  // The files are large: the first difference says enough.
  const std::string obs = mask_creation_stamp(read_file(box.obs()));
  const std::string expected = mask_creation_stamp(native.obs);
  const auto differ = std::mismatch(obs.begin(), obs.end(), expected.begin(), expected.end());
  EXPECT_TRUE(obs == expected) << "quorvel.obs of " << obs.size() << " bytes, not "
                               << expected.size() << ", first differs at byte "
                               << differ.first - obs.begin();
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.model;
  for (const std::string& s : info.param.switches) name += "_" + s.substr(1);
  return name;
}

INSTANTIATE_TEST_SUITE_P(Models, OtherProcessors,
                         testing::Values(Case{"Nehalem", {}}, Case{"Nehalem", {"-f"}},
                                         Case{"Nehalem", {"-q"}}, Case{"Nehalem", {"-d", "-r"}},
                                         Case{"SandyBridge", {}}, Case{"SandyBridge", {"-f"}},
                                         Case{"SandyBridge", {"-q"}},
                                         Case{"SandyBridge", {"-d", "-r"}}),
                         case_name);

}  // namespace
}  // namespace quorvel
