// The program with its vector unit chosen on the command line, for counting the instructions of
// each unit's form of a conversion (bench/count_instructions.sh):
//
//   program_in_unit SSE2 -f        in a directory holding quorvel.ubx
//
// The first argument names the unit (portable, SSE2, AVX2, NEON or NEON32, as vector_unit_name
// gives them), the others are the program's. The unit is set through the test seam, which the
// program itself never calls; the run is then the program's own.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string_view>

#include "run/program.hpp"
#include "simd/vector_unit.hpp"

int main(int argc, char** argv) {
  const std::span<const char* const> words(argv, static_cast<std::size_t>(argc));
  if (words.size() < 2) {
    std::fputs("usage: program_in_unit UNIT [switch...]\n", stderr);
    return 2;
  }
  for (std::size_t u = 0; u < quorvel::kVectorUnitCount; ++u) {
    const auto unit = static_cast<quorvel::VectorUnit>(u);
    if (std::string_view(words[1]) != quorvel::vector_unit_name(unit)) continue;
    if (!quorvel::set_vector_unit_for_tests(unit)) {
      std::fprintf(stderr, "program_in_unit: %s is not available here\n", words[1]);
      return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return quorvel::run_program(words.subspan(2), STDOUT_FILENO, STDERR_FILENO);
  }
  std::fprintf(stderr, "program_in_unit: no unit named %s\n", words[1]);
  return 2;
}
