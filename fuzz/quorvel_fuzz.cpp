// libFuzzer entry point: the first byte of an input chooses the switches, the rest is the log,
// but for a streaming plan at its end (conversion_harness.hpp), which adds a run with the log
// through a pipe, a stop and failing system calls (stream_harness.hpp). Any run that does not end
// in one of the program's defined ways, or whose outputs break a rule of the report or the
// observation file, aborts with the reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "conversion_harness.hpp"
#include "stream_harness.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Most mutations of a raw-measurement message break its checksum, and a damaged message stops in
// the decoder; for half of the mutants the checksums are put right, so that mutated values still
// reach the screens and the writers.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (size > 1 && (seed & 1U) != 0) {
    // The log alone: a streaming plan after it is no part of any frame.
    const std::size_t log_size =
        quorvel::fuzzing::split_fuzz_input(std::span<const unsigned char>(data, size)).log.size();
    quorvel::fuzzing::repair_raw_checksums(std::span<unsigned char>(data + 1, log_size));
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string why =
      quorvel::fuzzing::check_streamed_case(std::span<const unsigned char>(data, size));
  if (!why.empty()) {
    std::fprintf(stderr, "quorvel_fuzz: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
