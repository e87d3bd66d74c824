// The built program run as a user runs it: in a fresh directory that holds quorvel.ubx, with
// standard output and standard error captured to files beside that directory and standard input
// from /dev/null. Failures to set a run up throw std::runtime_error.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

enum class StdoutTo {
  file,         // captured (Outcome::out)
  dev_full,     // every write fails with ENOSPC
  closed,       // no descriptor 1 at all
  broken_pipe,  // a pipe whose reader is gone: every write fails with EPIPE
  descriptor,   // Launch::stdout_fd
};

// How the program is started, beyond its arguments.
struct Launch {
  StdoutTo stdout_to = StdoutTo::file;
  int stdout_fd = -1;  // with StdoutTo::descriptor
  // Standard error to this descriptor instead of the capture file (Outcome::err is then empty).
  int stderr_fd = -1;
  bool stderr_closed = false;  // no descriptor 2 at all (Outcome::err empty)
  // The working directory, as an open descriptor, instead of the run directory: for a directory
  // whose path is too long to be named in one system call.
  int working_directory_fd = -1;
  rlim_t file_size_limit = RLIM_INFINITY;      // RLIMIT_FSIZE of the program, in bytes
  rlim_t address_space_limit = RLIM_INFINITY;  // RLIMIT_AS of the program, in bytes
  // Killed (and Outcome::timed_out) when still running after so long; 0 waits for ever.
  std::chrono::seconds time_limit{0};
  // Run as user nobody when the tests run as root, from a copy of the program that nobody can
  // reach; the run directory is opened to everyone. A child that cannot switch exits with
  // kCannotDropPrivileges.
  bool unprivileged = false;
  // A session of its own, without a controlling terminal: the first terminal the program opens
  // without O_NOCTTY would become its controlling terminal.
  bool new_session = false;
  // A signal the program starts with ignored, as under nohup (SIGHUP) or in a background job
  // (SIGINT); 0 for none.
  int ignored_signal = 0;
};

inline constexpr int kCannotDropPrivileges = 125;

struct Outcome {
  int status = -1;         // exit status, or -1 when the program did not exit normally
  int signal = 0;          // the signal that ended the program, or 0
  bool timed_out = false;  // killed at Launch::time_limit
  long max_rss_kb = 0;     // largest resident set of the program
  std::string out, err;
  std::string obs;  // quorvel.obs afterwards, when it is a regular file (or a link to one)
};

// A program started and not yet waited for.
struct Started {
  pid_t pid = -1;
  int number = 0;  // names its capture files
  std::chrono::steady_clock::time_point deadline;
  bool limited = false;
};

// A fresh directory per test, removed with everything in it: the run directory (`run` unless
// named otherwise) is the program's working directory, the captured streams lie beside it.
class Sandbox {
 public:
  explicit Sandbox(std::string_view run_name = "run");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& run_dir() const { return run_dir_; }
  std::filesystem::path log() const { return run_dir_ / "quorvel.ubx"; }
  std::filesystem::path obs() const { return run_dir_ / "quorvel.obs"; }

  void write_log(std::span<const unsigned char> bytes) const;
  void write_log(std::string_view bytes) const;

  Outcome run(const std::vector<std::string>& arguments, const Launch& launch = {});

  // For runs that overlap: start() returns at once, finish() waits for the program.
  Started start(const std::vector<std::string>& arguments, const Launch& launch = {});
  Outcome finish(const Started& started) const;
  // What a started program has written to its captured standard output so far.
  std::string stdout_so_far(const Started& started) const;

 private:
  std::filesystem::path capture(const char* stream, int number) const;

  std::filesystem::path base_;
  std::filesystem::path run_dir_;
  int started_ = 0;
};

// A program of this build as a user of the build starts it: through the build's runner
// (QUORVEL_RUNNER: the emulator of a cross build, wine for a Windows program), or alone. The
// first word is the file to execute (a full path), the program's own arguments follow.
std::vector<std::string> runner_command(const std::string& program);
// True when the programs are started through a runner.
bool has_runner();

// Runs `command` (its first word the file to execute) in `dir` with standard input from the null
// device and standard output to the file `out`, standard error to `err` or, when `err` is empty,
// where the test's goes; waits for it. Its exit status, or -1 when it did not exit normally (a
// signal, an illegal instruction).
int run_in(const std::filesystem::path& dir, std::vector<std::string> command,
           const std::filesystem::path& out, const std::filesystem::path& err = {});

// Whether the program under test is a Windows program (QUORVEL_PROGRAM_ON_WINDOWS), run under
// wine: the tests of what only POSIX systems have (signals but the console's, FIFOs, terminals,
// limits of a process, another user) skip there with the reason.
inline constexpr bool kProgramOnWindows = QUORVEL_PROGRAM_ON_WINDOWS != 0;
// Why a test cannot be made for a Windows program under wine.
inline constexpr const char* kWindowsHasNoSuchSignal =
    "a POSIX signal other than SIGINT (Ctrl-C): Windows has only the console's events, and wine "
    "ends a Windows program by any other signal at once";
inline constexpr const char* kWindowsHasNoTerminalLog =
    "a terminal as the log: a Windows program opens no terminal by the name quorvel.ubx";
inline constexpr const char* kWindowsHasNoFifoLog =
    "a FIFO as the log: Windows has none that a program opens by the name quorvel.ubx (under "
    "wine a POSIX FIFO is neither a pipe nor a file to a Windows program)";
inline constexpr const char* kWindowsHasNoFifoFile =
    "a FIFO as quorvel.obs: Windows has no FIFOs in its file system";
inline constexpr const char* kWindowsHasNoProcessLimits =
    "a limit of the process (setrlimit): Windows has none, and wine does not start under one";
inline constexpr const char* kWineSeesNoTestMount =
    "a file system mounted in the test's own mount namespace, which the wineserver (it opens the "
    "files of every wine program) does not share";
inline constexpr const char* kWineHasNoOtherUser =
    "another user: wine runs a Windows program as the owner of its prefix alone";
inline constexpr const char* kWindowsHasNoDeepDirectory =
    "a working directory longer than a Windows program's current directory may be (MAX_PATH)";
inline constexpr const char* kWindowsHasNoNonBlockingStream =
    "a non-blocking descriptor: the C runtime of Windows has none, and wine's pipe does not wait";
inline constexpr const char* kWineStreamsHaveNoIdentity =
    "a standard stream that wine makes of a POSIX descriptor has no volume "
    "(GetFileInformationByHandle fails on it): the identity of streams that a Windows shell "
    "opens is proved by hand (cmd /c \"quorvel >> quorvel.ubx\")";
inline constexpr const char* kWineShowsNoSystemCall =
    "waits until the program is in a given system call, which under wine is wine's own";

// A path of this machine as the program names it in its lines: itself on POSIX systems; on
// Windows under wine the same file on the drive that wine gives the root (Z:\tmp\...).
std::string as_the_program_names_it(const std::filesystem::path& path);
// An error line as the program writes it: the path after ", file " as the program names it.
std::string as_the_program_writes_it(std::string line);

// The same conversion in a directory of its own, with nothing to disturb it: the reference that
// a disturbed run is held to.
Outcome run_undisturbed(std::string_view log, const std::vector<std::string>& arguments);

}  // namespace quorvel::test
