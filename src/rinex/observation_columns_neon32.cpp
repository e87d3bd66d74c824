// The observation columns of the NEON unit of 32-bit ARM: the generic kernels over its lane type;
// the satellite list and the digits, which would want gathers, in their portable forms.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "observation_columns.hpp"
#include "observation_parts.hpp"

#if QUORVEL_ARM32_UNITS
#include <arm_neon.h>

// Everything below is compiled for NEON, after every header the rest of the program shares.
#define QUORVEL_TARGET "fpu=neon"
#include "../simd/target_begin.hpp"
// The lane type and the kernels, inside the region.
#include "../simd/lanes_neon32.hpp"
#include "line_kernel.hpp"

namespace quorvel::neon32 {

// The lane type with the F14.3 column's own operations: the words after the blocks by inserts, the
// fill by masks, and the stores.
struct TextLanes : Lanes {
  // Of each 8-byte half, every byte from its lowest byte that is not 0 on: the two's complement
  // of its lowest set bit has the top bit of those bytes set, which a signed compare spreads.
  [[gnu::always_inline]] static Text lowest_set_and_up(Text m) {
    const int64x2_t x = vreinterpretq_s64_u64(m);
    const int64x2_t zero = vdupq_n_s64(0);
    const int64x2_t up = vsubq_s64(zero, vandq_s64(x, vsubq_s64(zero, x)));
    return vreinterpretq_u64_u8(vcltq_s8(vreinterpretq_s8_s64(up), vdupq_n_s8(0)));
  }
  // A value's 64 bits in both halves of its block.
  [[gnu::always_inline]] static Text spread(Wide v, std::size_t k) {
    const uint64x1_t half = k == 0 ? vget_low_u64(v) : vget_high_u64(v);
    return vcombine_u64(half, half);
  }
};

}  // namespace quorvel::neon32

QUORVEL_KERNEL_ROW(ColumnKernels, neon32) = columns::column_kernel_row<
    neon32::TextLanes, columns::satellite_list_portable, columns::line_digits_portable>();

#include "../simd/target_end.hpp"
#endif
