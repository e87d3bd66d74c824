/*
 * Feeds a log to run_conversion by one of two routes: straight from the caller's bytes, or through
 * an anonymous file that is filled and rewound first. The output streams hold pointers into the
 * result that is returned. Trouble with the file does not throw: the status stays -1 and `err`
 * says why.
 */
#include "in_process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "io/input_reader.hpp"
#include "io/out_stream.hpp"
#include "run/conversion.hpp"
#include "support/files.hpp"

namespace quorvel::test {

InProcessRun run_in_process(std::span<const unsigned char> log,
                            const std::vector<std::string>& arguments, std::size_t reader_capacity,
                            std::size_t out_capacity) {
  InProcessRun run;
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  if (out_capacity == 0) out_capacity = OutStream::kDefaultCapacity;
  OutStream obs(&run.obs, 2, "quorvel.obs", out_capacity);
  OutStream out(&run.out, 6, "standard output", out_capacity);
  OutStream err(&run.err, 0, "standard error", out_capacity);
  if (reader_capacity == 0) {
    InputReader input(log, 1, "quorvel.ubx");
    run.status = run_conversion(RunStreams{input, obs, out, err}, views);
    return run;
  }
  const int fd = anonymous_file("quorvel.ubx");
  if (fd < 0) {
    run.err = "no memory file: " + std::string(std::strerror(errno));
    return run;
  }
  std::size_t written = 0;
  while (written < log.size()) {
    // At most 1 GiB a call, which a Windows write takes as an unsigned int.
    const std::size_t part = std::min<std::size_t>(log.size() - written, std::size_t{1} << 30);
    // A write may take fewer bytes than offered, so the loop goes on from `written`; zero or an
    // error ends the run with status -1.
    const auto n = ::write(fd, log.data() + written, static_cast<unsigned int>(part));
    if (n <= 0) {
      run.err = "writing the memory file failed";
      ::close(fd);
      return run;
    }
    written += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  {
    // The inner block ends the reader's life before its descriptor is closed.
    InputReader input(fd, 1, "quorvel.ubx", reader_capacity);
    run.status = run_conversion(RunStreams{input, obs, out, err}, views);
  }
  ::close(fd);
  return run;
}

}  // namespace quorvel::test
