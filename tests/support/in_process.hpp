// One whole conversion in this process, over a log in memory, with the three output streams
// captured as text: what the program would leave in quorvel.obs, on standard output and on
// standard error, and its exit status.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quorvel::test {

struct InProcessRun {
  int status = -1;
  std::string out, err, obs;
};

// A reader_capacity of 0 reads straight from the bytes; any other value reads them back from a
// memory file that many bytes at a time, through the refill path that real files take. An
// out_capacity other than 0 sets the buffer size of the three output streams.
InProcessRun run_in_process(std::span<const unsigned char> log,
                            const std::vector<std::string>& arguments,
                            std::size_t reader_capacity = 0, std::size_t out_capacity = 0);

}  // namespace quorvel::test
