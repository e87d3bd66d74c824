// The streamed run of a fuzz input that carries a streaming plan (conversion_harness.hpp): the log
// fed through a pipe in pieces, at the moments the program waits for it, with a stop by an ending
// signal and failures of the output's system calls where the plan puts them. Needs the
// system-call seam (tests/support/fault_injection.cpp) linked into the program.
//
// The plan's twelve bytes, P0 to P11:
//   P0      bits 0-2: the largest piece (1, 2, 5, 16, 64, 300, 1500, 4096 bytes); bits 3-7 seed
//           the sizes of the pieces, each from 1 to the largest
//   P1      bits 0-2: the reader's capacity (1, 2, 3, 7, 64, 512, 4096 bytes, or its default);
//           bit 3: output buffers at their smallest; bits 4-5: the vector unit, among those the
//           build and processor have; bit 6: the observation file holds an older file's bytes;
//           bit 7: the first piece is in the pipe before the run starts
//   P2      bits 0-1: where the stop comes from (none, a wait for the log, a read of the log, a
//           write of the observation file); bits 2-3: its signal (SIGINT, SIGTERM, SIGHUP, SIGINT)
//   P3 P4   where the stop comes, little-endian: before that piece (modulo the pieces + 1), in
//           that read (modulo twice the pieces + 2), or after that many bytes of the file
//   P5      bits 0-1: the file whose writes fail (none, the observation file, standard output,
//           the observation file); bits 2-4: how (ENOSPC, EIO, nothing written, EINTR, EFBIG,
//           EDQUOT, ENOSPC, EINTR). Standard output fails only in a run that is not stopped.
//   P6 P7   the bytes its writes take in all before the failing one, little-endian
//   P8      bits 0-1: the space reserved ahead of the file (as the file system gives it, refused
//           as unsupported, refused for want of room, booked in part and then refused)
//   P9      with P8 bits 2-7: the bytes booked in part, P9 * 512 + (P8 >> 2) * 8
//   P10     bits 0-3: the wait that is interrupted (EINTR, no signal; 0 none); bits 4-7: the read
//           of the log that is (0 none; not with a stop from a read)
//   P11     bits 0-3: the wait that fails otherwise (ENOMEM, once its piece is there; 0 none);
//           bit 4: emptying the older file fails (EIO)
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "conversion_harness.hpp"

namespace quorvel::fuzzing {

// What a streamed run left and what it did.
struct StreamedRun {
  int status = -1;
  std::string out, err, obs;
  std::size_t bytes_read = 0;    // of the log, when the run ended
  bool stopped = false;          // the input ended by a stop, not at the end of the log
  bool stop_raised = false;      // the plan's stop signal was raised
  bool write_failed = false;     // the status is that of a failed write
  std::size_t waits = 0;         // the program's waits for its log
  std::size_t reservations = 0;  // calls to fallocate() during the run
  // At each wait: the bytes of the log fed so far and the bytes then in the observation file.
  struct AtWait {
    std::size_t fed, file;
  };
  std::vector<AtWait> at_waits;
  long long space_beyond = 0;  // bytes the file system holds past the file's end, block rounded
  // "" unless the run could not be made or went wrong where its outputs cannot show it: a wait
  // after the stop, a stop signal that the wait did not hold back.
  std::string problem;
};

StreamedRun run_streamed(std::span<const unsigned char> log, const Invocation& inv,
                         const StreamingPlan& plan);

// "" when the streamed run's outputs are right for the plan and the log, against the run of the
// same log from memory: at every wait for the log, the file holds the epochs of every message
// read so far; a run stopped by its signal leaves whole epochs, the first ones of the
// undisturbed file, and the report of what it read; a failed write leaves status 38, one error
// line, the file cut back to its last whole epoch and the report unwritten; any other run leaves
// what the undisturbed one does. Whatever the end, no space stays reserved past the file's end.
std::string check_streamed_run(std::span<const unsigned char> log, const Invocation& inv,
                               const StreamingPlan& plan, const StreamedRun& run);

// check_fuzz_case, then the streamed run of an input that carries a plan.
std::string check_streamed_case(std::span<const unsigned char> data);

}  // namespace quorvel::fuzzing
