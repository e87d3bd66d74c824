// The receiver's loss-of-lock indicator bits and the loss-of-lock digit written beside each
// observation: read by the decoder, written by the epoch writer.
#pragma once

#include <cstdint>

namespace quorvel {

inline bool LBIT0(std::int32_t i) { return (i & 1) != 0; }  // loss of lock
inline bool LBIT1(std::int32_t i) { return (i & 2) != 0; }  // half-cycle ambiguity
// 0, plus 1 for a loss of lock, plus 2 for a half-cycle ambiguity.
inline std::int32_t LLISET(bool loss_of_lock, bool half_cycle) {
  return (loss_of_lock ? 1 : 0) + (half_cycle ? 2 : 0);
}

}  // namespace quorvel
