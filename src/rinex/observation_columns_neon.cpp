// The observation columns of the NEON unit: the generic kernels over the NEON lane type; the
// satellite list and the digits, which would want gathers, in their portable forms.
#include "observation_columns.hpp"
#include "observation_parts.hpp"

#if QUORVEL_ARM_UNITS
// Advanced SIMD is part of every AArch64: no target region.
#include "../simd/lanes_neon.hpp"
#include "line_kernel.hpp"

namespace quorvel::neon {

// The lane type with the F14.3 column's own operations: the words after the blocks by inserts, the
// fill by masks, and the stores.
struct TextLanes : Lanes {
  // Of each 8-byte half, every byte from its lowest byte that is not 0 on: the two's complement
  // of its lowest set bit has the top bit of those bytes set, which a signed compare spreads.
  [[gnu::always_inline]] static Text lowest_set_and_up(Text m) {
    const int64x2_t x = vreinterpretq_s64_u64(m);
    const int64x2_t up = vnegq_s64(vandq_s64(x, vnegq_s64(x)));
    return vreinterpretq_u64_u8(vcltzq_s8(vreinterpretq_s8_s64(up)));
  }
  // A value's 64 bits in both halves of its block.
  [[gnu::always_inline]] static Text spread(Wide v, std::size_t k) {
    return k == 0 ? vdupq_laneq_u64(v, 0) : vdupq_laneq_u64(v, 1);
  }
};

}  // namespace quorvel::neon

QUORVEL_KERNEL_ROW(ColumnKernels, neon) = columns::column_kernel_row<
    neon::TextLanes, columns::satellite_list_portable, columns::line_digits_portable>();
#endif
