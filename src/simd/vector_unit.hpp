// The vector units: the set of them that the build holds code for, the set this processor can
// run, and the one unit a run takes. The units are the lines of vector_units.def, from which the
// enumeration, the names, the build's set, the build's source list (CMakeLists.txt) and each
// layer's table of kernels (ColumnKernels in src/rinex/observation_columns.hpp, ChannelKernels in
// src/raw/channel_kernels.hpp, by kernel_rows below) are all made; each layer calls the row of
// the current unit. A unit's code is in a namespace of its name: its lane type <id>::Lanes in
// src/simd/lanes_<id>.hpp, its kernels beside the other units'. The build option
// QUORVEL_VECTOR=OFF leaves the portable unit alone.
// tests/vector_unit_test.cpp tests the sets and the choice, and whole conversions in every unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

// 1 unless the build turns the vector code off.
#if !defined(QUORVEL_VECTOR)
#define QUORVEL_VECTOR 1
#endif

// One macro per architecture, 1 when the build holds its units (vector_units.def names them):
// x86-64, little-endian AArch64, and little-endian 32-bit ARM from ARMv7 on with a hardware
// floating-point ABI (arm_neon.h refuses the soft-float one), built by g++: clang's arm_neon.h
// wants NEON for the whole file, not a target region. The two ARM macros are never both 1.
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
#if QUORVEL_VECTOR && defined(__arm__) && !defined(__clang__) && defined(__ARM_FP) && \
    defined(__ARM_ARCH) && __ARM_ARCH >= 7 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUORVEL_ARM32_UNITS 1
#else
#define QUORVEL_ARM32_UNITS 0
#endif
static_assert(!(QUORVEL_ARM_UNITS && QUORVEL_ARM32_UNITS), "one ARM architecture a build");

namespace quorvel {

enum class VectorUnit : std::uint8_t {
#define QUORVEL_VECTOR_UNIT(id, name, built, flags) id,
#include "vector_units.def"
};
// The names of the units in messages, test names and benchmark labels, by unit.
inline constexpr const char* kVectorUnitNames[] = {
#define QUORVEL_VECTOR_UNIT(id, name, built, flags) name,
#include "vector_units.def"
};
inline constexpr std::size_t kVectorUnitCount = std::size(kVectorUnitNames);
static_assert(kVectorUnitCount <= 8, "VectorUnitSet holds a unit a bit of one byte");

// A set of units: not a ladder, since a unit need not run what another runs (the units of one
// architecture run none of another's).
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
  VectorUnitSet units;
#define QUORVEL_VECTOR_UNIT(id, name, built, flags) \
  if constexpr (built) units = units.with(VectorUnit::id);
#include "vector_units.def"
  return units;
}
static_assert(build_vector_units().has(static_cast<VectorUnit>(0)),
              "the first unit of the list is the portable one, which every build holds");

// The units of the build that this processor runs. The one place that asks the processor.
VectorUnitSet processor_vector_units();

// The unit a run takes from `units`, which holds the portable one: the fastest of them, the last
// of the list that the set holds.
constexpr VectorUnit choose_vector_unit(VectorUnitSet units) {
  for (std::size_t u = kVectorUnitCount; u-- > 1;) {
    if (units.has(static_cast<VectorUnit>(u))) return static_cast<VectorUnit>(u);
  }
  return static_cast<VectorUnit>(0);
}

// Whether the build and this processor can run `unit`.
bool vector_unit_available(VectorUnit unit);

// The unit of this run: choose_vector_unit of processor_vector_units(), taken once before main.
VectorUnit current_vector_unit();

// Test seam: makes `unit` the current one, and with it the row of every kernel table, so that a
// test runs every form through the same calls. False, and nothing changed, when `unit` is not
// available. The program never calls it.
bool set_vector_unit_for_tests(VectorUnit unit);

// The unit's name in the list: for test names, benchmark labels and messages.
constexpr const char* vector_unit_name(VectorUnit unit) {
  return kVectorUnitNames[static_cast<std::size_t>(unit)];
}

// The row of `Unit` in a layer's table of kernels, whose type is Row: defined in the unit's file
// of that layer by QUORVEL_KERNEL_ROW, declared for every unit of the list by the layer's header.
template <class Row, VectorUnit Unit>
struct KernelRow {
  static const Row row;
};

// The definition of KernelRow<Row, unit>::row, at file scope: QUORVEL_KERNEL_ROW(Row, unit) = ...;
// Constant-initialized, so that a row is whole before anything runs.
#define QUORVEL_KERNEL_ROW(Row, unit) \
  template <>                         \
  constinit const quorvel::Row quorvel::KernelRow<quorvel::Row, quorvel::VectorUnit::unit>::row

// A layer's table of kernels by unit, made from the list: &KernelRow<Row, unit>::row for each
// unit the build holds, null for the others. The row of a unit the build lacks is never named,
// so it need not exist.
template <class Row, VectorUnit Unit>
consteval const Row* row_if_built() {
  if constexpr (build_vector_units().has(Unit)) {
    return &KernelRow<Row, Unit>::row;
  } else {
    return nullptr;
  }
}
template <class Row>
consteval std::array<const Row*, kVectorUnitCount> kernel_rows() {
  std::array<const Row*, kVectorUnitCount> rows{};
  [&rows]<std::size_t... U>(std::index_sequence<U...>) {
    ((rows[U] = row_if_built<Row, static_cast<VectorUnit>(U)>()), ...);
  }
  (std::make_index_sequence<kVectorUnitCount>());
  return rows;
}
template <class Row>
inline constexpr std::array<const Row*, kVectorUnitCount> kKernelRows = kernel_rows<Row>();

// The row of `unit` in the table of Row, which the build has; only a unit the processor has may be
// called.
template <class Row>
const Row& kernel_row(VectorUnit unit) {
  return *kKernelRows<Row>[static_cast<std::size_t>(unit)];
}

}  // namespace quorvel
