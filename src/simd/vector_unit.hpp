// The vector units: the set of them that the build holds code for, the set this processor can
// run, and the one unit a run takes. Each layer keeps one table of its kernels per unit
// (ColumnKernels in src/rinex/observation_columns.hpp, ChannelKernels in
// src/raw/channel_kernels.hpp) and calls the row of the current unit; the lane type of a unit is
// src/simd/lanes_<unit>.hpp. The build option QUORVEL_VECTOR=OFF leaves the portable unit alone.
// tests/vector_unit_test.cpp tests the sets and the choice, and whole conversions in every unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// 1 unless the build turns the vector code off.
#if !defined(QUORVEL_VECTOR)
#define QUORVEL_VECTOR 1
#endif

// One macro per architecture, 1 when the build holds its units: SSE2 and AVX2 on x86-64, NEON on
// little-endian AArch64.
#if QUORVEL_VECTOR && defined(__x86_64__)
#define QUORVEL_X86_UNITS 1
#else
#define QUORVEL_X86_UNITS 0
#endif
#if QUORVEL_VECTOR && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUORVEL_ARM_UNITS 1
#else
#define QUORVEL_ARM_UNITS 0
#endif

namespace quorvel {

enum class VectorUnit : std::uint8_t { portable, sse2, avx2, neon };
inline constexpr std::size_t kVectorUnitCount = 4;

// A set of units: not a ladder, since a unit need not run what another runs (NEON runs no SSE2).
class VectorUnitSet {
 public:
  constexpr VectorUnitSet() = default;
  [[nodiscard]] constexpr bool has(VectorUnit unit) const { return (bits_ & bit(unit)) != 0; }
  [[nodiscard]] constexpr VectorUnitSet with(VectorUnit unit) const {
    return VectorUnitSet(static_cast<std::uint8_t>(bits_ | bit(unit)));
  }
  [[nodiscard]] constexpr VectorUnitSet operator&(VectorUnitSet other) const {
    return VectorUnitSet(static_cast<std::uint8_t>(bits_ & other.bits_));
  }
  constexpr bool operator==(const VectorUnitSet&) const = default;

 private:
  constexpr explicit VectorUnitSet(std::uint8_t bits) : bits_(bits) {}
  static constexpr std::uint8_t bit(VectorUnit unit) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(unit));
  }
  std::uint8_t bits_ = 0;
};

// The units this build holds code for; the portable one always.
constexpr VectorUnitSet build_vector_units() {
  VectorUnitSet units = VectorUnitSet().with(VectorUnit::portable);
#if QUORVEL_X86_UNITS
  units = units.with(VectorUnit::sse2).with(VectorUnit::avx2);
#endif
#if QUORVEL_ARM_UNITS
  units = units.with(VectorUnit::neon);
#endif
  return units;
}

// The units of the build that this processor runs. The one place that asks the processor.
VectorUnitSet processor_vector_units();

// The unit a run takes from `units`, which holds the portable one: the fastest of them, AVX2
// before NEON before SSE2 before the portable form.
constexpr VectorUnit choose_vector_unit(VectorUnitSet units) {
  for (VectorUnit unit : {VectorUnit::avx2, VectorUnit::neon, VectorUnit::sse2}) {
    if (units.has(unit)) return unit;
  }
  return VectorUnit::portable;
}

// Whether the build and this processor can run `unit`.
bool vector_unit_available(VectorUnit unit);

// The unit of this run: choose_vector_unit of processor_vector_units(), taken once before main.
VectorUnit current_vector_unit();

// Test seam: makes `unit` the current one, and with it the row of every kernel table, so that a
// test runs every form through the same calls. False, and nothing changed, when `unit` is not
// available. The program never calls it.
bool set_vector_unit_for_tests(VectorUnit unit);

// "portable", "SSE2", "AVX2", "NEON": for test names, benchmark labels and messages.
const char* vector_unit_name(VectorUnit unit);

}  // namespace quorvel
