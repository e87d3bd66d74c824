// libFuzzer entry point: the first byte of an input chooses the switches, the rest is the log.
// Any run that does not end in one of the program's defined ways, or whose outputs break a
// rule of the report or the observation file, aborts with the reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "conversion_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string why =
      quorvel::fuzzing::check_fuzz_case(std::span<const unsigned char>(data, size));
  if (!why.empty()) {
    std::fprintf(stderr, "quorvel_fuzz: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
