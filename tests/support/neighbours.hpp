// The doubles around a value, where a renderer's rounding turns.
#pragma once

#include <cmath>
#include <limits>

namespace quorvel::test {

// Calls visit(v) for x and its n nearest doubles on each side, and the same for -x.
template <typename Visit>
void for_each_neighbour(double x, int n, Visit visit) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double sign : {1.0, -1.0}) {
    double up = sign * x;
    double down = sign * x;
    visit(up);
    for (int i = 0; i < n; ++i) {
      up = std::nextafter(up, kInf);
      down = std::nextafter(down, -kInf);
      visit(up);
      visit(down);
    }
  }
}

}  // namespace quorvel::test
