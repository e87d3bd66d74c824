/*
 * Starts programs by fork and execv and turns their end into a status. Sandbox::start prepares
 * paths, arguments and pipe before the fork; the child then sets up descriptors, signals, limits
 * and user in an order that matters. The returned Started carries the pid, capture number and
 * deadline to finish, which waits and reads the captured files back. A child that fails before the
 * program runs can tell so only by its exit status, so 125, 126 and 127 arrive as if the program
 * had returned them.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "files.hpp"

namespace quorvel::test {

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Exit status of a child that could not set itself up before starting the program.
constexpr int kCannotStart = 126;

// Signals the program must meet with their default action, as from a shell, whatever the test
// runner was started with.
constexpr int kDefaultedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM};

// Reads errno, so it has to be called straight after the call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

bool has_runner() { return std::string_view(QUORVEL_RUNNER).size() > 0; }

// `out` and `err` are opened before the chdir, so relative ones start from the test's own
// directory, while a relative command is looked up from `dir`. Nothing searches PATH.
int run_in(const fs::path& dir, std::vector<std::string> command, const fs::path& out,
           const fs::path& err) {
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd =
        err.empty() ? STDERR_FILENO : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_RDONLY);
    // With no `err`, err_fd is already descriptor 2 and its dup2 changes nothing.
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0 || dup2(null_fd, STDIN_FILENO) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (pid > 0 && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::vector<std::string> runner_command(const std::string& program) {
  std::vector<std::string> command;
  std::string_view words = QUORVEL_RUNNER;
  // Splits at single blanks and drops the empty words between them: "a  b" gives "a", then a blank
  // at position 0 that is skipped, then "b". Quotes have no meaning, so a word cannot contain a
  // blank.
  while (!words.empty()) {
    const std::size_t blank = words.find(' ');
    if (blank != 0) command.emplace_back(words.substr(0, blank));
    words = blank == std::string_view::npos ? std::string_view{} : words.substr(blank + 1);
  }
  command.push_back(program);
  return command;
}

std::string as_the_program_names_it(const fs::path& path) {
  std::string name = path.string();
  if (!kProgramOnWindows) return name;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  // The drive is put directly before the name, so the path must be absolute: /tmp/a becomes
  // Z:\tmp\a.
  return "Z:" + name;
}

std::string as_the_program_writes_it(std::string line) {
  constexpr std::string_view kFile = ", file /";
  const std::size_t at = line.find(kFile);
  if (!kProgramOnWindows || at == std::string::npos) return line;
  // Steps back one character to keep the slash that ends kFile as the start of the path. In "x,
  // file /tmp/a\r\n" `at` is 1, `from` is 8 and `to` is 14, which gives "x, file Z:\tmp\a\r\n".
  // The path is taken to run up to the line end, so nothing else may follow it.
  const std::size_t from = at + kFile.size() - 1;
  const std::size_t end = line.find("\r\n", from);
  const std::size_t to = end == std::string::npos ? line.size() : end;
  return line.substr(0, from) + as_the_program_names_it(line.substr(from, to - from)) +
         line.substr(to);
}

Sandbox::Sandbox(std::string_view run_name) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-run-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  // The program names its files by their real path: no link in the directory names.
  base_ = fs::canonical(pattern);
  run_dir_ = base_ / run_name;
  fs::create_directory(run_dir_);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // A destructor must not throw, so errors of the removal go into a code that is dropped.
  if (!base_.empty()) fs::remove_all(base_, ignored);
}

void Sandbox::write_log(std::span<const unsigned char> bytes) const { write_file(log(), bytes); }
void Sandbox::write_log(std::string_view bytes) const { write_file(log(), bytes); }

fs::path Sandbox::capture(const char* stream, int number) const {
  // The number keeps overlapping runs of one sandbox apart (stdout-1, stdout-2); quorvel.obs has
  // no such number and is shared by them.
  return base_ / (std::string(stream) + "-" + std::to_string(number));
}

Outcome Sandbox::run(const std::vector<std::string>& arguments, const Launch& launch) {
  return finish(start(arguments, launch));
}

Started Sandbox::start(const std::vector<std::string>& arguments, const Launch& launch) {
  Started started;
  started.number = ++started_;
  std::string binary = QUORVEL_BINARY;
  if (launch.unprivileged) {
    // A copy that nobody can reach and run, wherever the build tree lives.
    const fs::path copy = base_ / "quorvel";
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
    constexpr auto kReadAndRun = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
    fs::permissions(copy, kReadAndRun);
    // Open to the unprivileged user too, so that only the file under test can refuse it.
    fs::permissions(base_, kReadAndRun);
    // The program has to create quorvel.obs here as another user. The capture files need no such
    // opening, since the child opens them before it switches.
    fs::permissions(run_dir_, fs::perms::all);
    binary = copy.string();
  }
  const std::string dir = run_dir_.string();
  const std::string out_path = capture("stdout", started.number).string();
  const std::string err_path = capture("stderr", started.number).string();
  // Through the build's runner, if any; the program itself is then its argument.
  std::vector<std::string> argv_text =
      has_runner() ? runner_command(binary) : std::vector<std::string>{"quorvel"};
  // execv takes the file from `binary` and the names from argv. Alone, the program sees itself
  // called "quorvel" wherever it was built; under a runner both are the runner's first word.
  if (has_runner()) binary = argv_text.front();
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change between here and execv.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (launch.stdout_to == StdoutTo::broken_pipe) {
    if (pipe(pipe_fds) != 0) fail("pipe");
    // Closed before the fork, so the child never inherits a reading end and the pipe has no reader
    // from the start.
    close(pipe_fds[0]);
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // Child: only plain system calls from here on.
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The capture file is created even when standard error goes elsewhere; finish then finds it
    // empty.
    if (err_fd < 0 || dup2(launch.stderr_fd >= 0 ? launch.stderr_fd : err_fd, STDERR_FILENO) < 0) {
      _exit(kCannotStart);
    }
    close(err_fd);
    if (launch.stderr_closed) close(STDERR_FILENO);
    switch (launch.stdout_to) {
      case StdoutTo::closed: close(STDOUT_FILENO); break;
      case StdoutTo::broken_pipe:
        if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(kCannotStart);
        close(pipe_fds[1]);
        break;
      case StdoutTo::descriptor:
        if (dup2(launch.stdout_fd, STDOUT_FILENO) < 0) _exit(kCannotStart);
        break;
      case StdoutTo::file:
      case StdoutTo::dev_full: {
        const char* target =
            launch.stdout_to == StdoutTo::dev_full ? "/dev/full" : out_path.c_str();
        const int out_fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0) _exit(kCannotStart);
        close(out_fd);
        break;
      }
    }
    // When descriptor 1 or 2 was closed above, this open may be given that very number. Copying it
    // to 0 and closing it again leaves the stream closed, as the launch asked.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      close(null_fd);
    }
    sigset_t none;
    sigemptyset(&none);
    // A signal mask and ignored signals both survive execv, so what the test runner blocked or
    // ignored would otherwise reach the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : kDefaultedSignals) signal(sig, SIG_DFL);
    // After the loop, so that a signal which is also in kDefaultedSignals, such as SIGHUP, stays
    // ignored.
    if (launch.ignored_signal != 0) signal(launch.ignored_signal, SIG_IGN);
    if (launch.new_session && setsid() < 0) _exit(kCannotStart);
    if (launch.file_size_limit != RLIM_INFINITY) {
      // Soft and hard limit are equal, so a program without privileges cannot raise it. It also
      // holds for the captured output, not only for quorvel.obs.
      const rlimit limit{launch.file_size_limit, launch.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kCannotStart);
    }
    if (launch.address_space_limit != RLIM_INFINITY) {
      const rlimit limit{launch.address_space_limit, launch.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(kCannotStart);
    }
    // Groups go before the user, because after setuid the process may no longer change them. Tests
    // that do not run as root skip the switch and keep their own user.
    if (launch.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) {
      _exit(kCannotDropPrivileges);
    }
    // After the switch of user: a directory nobody may enter refuses the run here.
    const int moved =
        launch.working_directory_fd >= 0 ? fchdir(launch.working_directory_fd) : chdir(dir.c_str());
    if (moved != 0) _exit(launch.unprivileged ? kCannotDropPrivileges : kCannotStart);
    // Returns only on failure, which becomes status 127.
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (pid < 0) fail("fork");
  started.pid = pid;
  if (launch.time_limit.count() > 0) {
    started.limited = true;
    // The time counts from the start of the program, not from the call of finish.
    started.deadline = std::chrono::steady_clock::now() + launch.time_limit;
  }
  return started;
}

Outcome Sandbox::finish(const Started& started) const {
  Outcome outcome;
  int wstatus = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child along with its status. With WNOHANG it
  // returns 0 while the child still runs. The child is gone once reaped, so a Started is to be
  // finished only once.
  auto reap = [&](int options) {
    pid_t done;
    while ((done = wait4(started.pid, &wstatus, options, &usage)) < 0 && errno == EINTR) {
    }
    return done;
  };
  pid_t done = -1;
  if (started.limited) {
    // Looks before it compares the time, so a program that has already ended is not reported as
    // timed out, however late finish is called.
    while ((done = reap(WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() > started.deadline) {
        kill(started.pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie behind.
        done = reap(0);
        outcome.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else if (started.pid > 0) {
    done = reap(0);
  }
  // Both results need a successful wait; otherwise status stays -1 and signal 0. A program killed
  // at its limit normally shows status -1 and signal 9.
  if (done == started.pid && WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  if (done == started.pid && WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  outcome.max_rss_kb = usage.ru_maxrss;
  outcome.out = read_file(capture("stdout", started.number));
  outcome.err = read_file(capture("stderr", started.number));
  std::error_code ec;
  // Opening a FIFO to read could block the test, hence the check of the type first. A missing file
  // leaves `obs` empty.
  if (fs::is_regular_file(obs(), ec)) outcome.obs = read_file(obs());
  return outcome;
}

std::string Sandbox::stdout_so_far(const Started& started) const {
  // Opens the file anew, so the program's own write offset does not move. It gives "" before the
  // child has created the file, or when standard output goes elsewhere.
  return read_file(capture("stdout", started.number));
}

Outcome run_undisturbed(std::string_view log, const std::vector<std::string>& arguments) {
  Sandbox box;
  box.write_log(log);
  // The outcome holds the texts themselves, so it outlives the directory, which is removed on
  // return.
  return box.run(arguments);
}

}  // namespace quorvel::test
