#include "vector_unit.hpp"

namespace quorvel {

namespace {

// Asked once; the answer covers the operating system too (it must save the 256-bit registers).
bool processor_has_avx2() {
#if QUORVEL_VECTOR
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// Chosen before main from the processor's answer alone, which reads no table and takes no memory;
// read by the observation writer once main has started. Only the test seam changes it.
VectorUnit current_unit = choose_vector_unit(processor_has_avx2());

}  // namespace

VectorUnit choose_vector_unit(bool processor_has_avx2) {
#if QUORVEL_VECTOR
  return processor_has_avx2 ? VectorUnit::avx2 : VectorUnit::sse2;
#else
  (void)processor_has_avx2;
  return VectorUnit::portable;
#endif
}

bool vector_unit_available(VectorUnit unit) {
  return static_cast<int>(unit) <= static_cast<int>(choose_vector_unit(processor_has_avx2()));
}

VectorUnit current_vector_unit() { return current_unit; }

bool set_vector_unit_for_tests(VectorUnit unit) {
  if (!vector_unit_available(unit)) return false;
  current_unit = unit;
  return true;
}

}  // namespace quorvel
