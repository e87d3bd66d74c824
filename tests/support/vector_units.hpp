// The vector units a test runs its code in, and a unit made current for a scope.
#pragma once

#include <vector>

#include "io/vector_unit.hpp"

namespace quorvel::test {

// Every unit this build and this processor can run, narrowest first.
inline std::vector<VectorUnit> available_vector_units() {
  std::vector<VectorUnit> units;
  for (VectorUnit unit : {VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2}) {
    if (vector_unit_available(unit)) units.push_back(unit);
  }
  return units;
}

inline const char* vector_unit_name(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::avx2: return "AVX2";
    case VectorUnit::sse2: return "SSE2";
    case VectorUnit::portable: break;
  }
  return "portable";
}

// Makes `unit` the current one for the life of the object, then the one before again.
// `applied()` says whether the unit could be made current (it is here).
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
