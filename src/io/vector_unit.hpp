// The vector unit the hot loops use: the widest one that both the build and the processor have,
// chosen once at start-up, for the observation columns (src/rinex/observation_columns.hpp), the
// channel decoder and the checksum (src/raw/). The build option QUORVEL_VECTOR=OFF leaves the
// portable forms alone in the program. tests/vector_unit_test.cpp tests the choice, and whole
// conversions in every unit.
#pragma once

#include <cstdint>

// 1 when the build may use vector code: SSE2 on every x86-64, AVX2 where the processor reports it.
#if !defined(QUORVEL_VECTOR)
#if defined(__x86_64__) && defined(__SSE2__)
#define QUORVEL_VECTOR 1
#else
#define QUORVEL_VECTOR 0
#endif
#endif

namespace quorvel {

// Narrowest first: each unit can run what the ones before it run.
enum class VectorUnit : std::uint8_t { portable, sse2, avx2 };

// The unit for a processor with or without AVX2 (in a build with vector code, SSE2 is always
// there): the choice, apart from the question put to the processor, so that a test can make it
// for a machine without AVX2.
VectorUnit choose_vector_unit(bool processor_has_avx2);

// Whether the build and this processor can run `unit`.
bool vector_unit_available(VectorUnit unit);

// The unit of this run: choose_vector_unit for this processor.
VectorUnit current_vector_unit();

// Test seam: makes `unit` the current one, so that a test runs every form through the same
// conversion. False, and nothing changed, when `unit` is not available. The program never calls it.
bool set_vector_unit_for_tests(VectorUnit unit);

}  // namespace quorvel
