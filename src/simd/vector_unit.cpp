#include "vector_unit.hpp"

#if QUORVEL_ARM32_UNITS
// The one system header of the vector code: 32-bit ARM tells a processor with NEON only through
// the kernel's hardware capabilities.
#include <sys/auxv.h>
#endif

namespace quorvel {

VectorUnitSet processor_vector_units() {
  VectorUnitSet units = VectorUnitSet().with(VectorUnit::portable);
#if QUORVEL_X86_UNITS
  // SSE2 is part of x86-64. The answer for AVX2 covers the operating system too: it must save the
  // 256-bit registers.
  __builtin_cpu_init();
  units = units.with(VectorUnit::sse2);
  if (__builtin_cpu_supports("avx2")) units = units.with(VectorUnit::avx2);
#endif
#if QUORVEL_ARM_UNITS
  // Advanced SIMD is part of AArch64.
  units = units.with(VectorUnit::neon);
#endif
#if QUORVEL_ARM32_UNITS
  // NEON is optional on ARMv7 (Debian's armhf baseline has none): the kernel says whether this
  // processor has it.
  if ((getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0) units = units.with(VectorUnit::neon32);
#endif
  return units & build_vector_units();
}

namespace {
// Chosen before main from the processor's answer alone, which reads no table and takes no memory;
// read by the kernel tables on every call once main has started. Only the test seam changes it.
VectorUnit current_unit = choose_vector_unit(processor_vector_units());
}  // namespace

bool vector_unit_available(VectorUnit unit) { return processor_vector_units().has(unit); }

VectorUnit current_vector_unit() { return current_unit; }

bool set_vector_unit_for_tests(VectorUnit unit) {
  if (!vector_unit_available(unit)) return false;
  current_unit = unit;
  return true;
}

}  // namespace quorvel
