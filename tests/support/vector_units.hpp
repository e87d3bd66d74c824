// The vector units a test runs its code in, and a unit made current for a scope.
#pragma once

#include <vector>

#include "simd/vector_unit.hpp"

namespace quorvel::test {

// Every unit this build and this processor can run, in the order of VectorUnit (the portable one
// first).
inline std::vector<VectorUnit> available_vector_units() {
  std::vector<VectorUnit> units;
  for (std::size_t u = 0; u < kVectorUnitCount; ++u) {
    const auto unit = static_cast<VectorUnit>(u);
    if (vector_unit_available(unit)) units.push_back(unit);
  }
  return units;
}

// Makes `unit` the current one for the life of the object, and with it the row of every kernel
// table, then the one before again. `applied()` says whether the unit could be made current (it
// is here).
class ScopedVectorUnit {
 public:
  explicit ScopedVectorUnit(VectorUnit unit)
      : before_(current_vector_unit()), applied_(set_vector_unit_for_tests(unit)) {}
  ~ScopedVectorUnit() { set_vector_unit_for_tests(before_); }
  ScopedVectorUnit(const ScopedVectorUnit&) = delete;
  ScopedVectorUnit& operator=(const ScopedVectorUnit&) = delete;

  [[nodiscard]] bool applied() const { return applied_; }

 private:
  VectorUnit before_;
  bool applied_;
};

}  // namespace quorvel::test
