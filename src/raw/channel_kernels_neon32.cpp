// The kernels of a raw-measurement message in the NEON unit of 32-bit ARM: the checksum by the
// generic body over its lane type; the decoder in the portable form.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "ubx_checksum.hpp"

#if QUORVEL_ARM32_UNITS
#include <arm_neon.h>

// Everything below is compiled for NEON, after every header the rest of the program shares.
#define QUORVEL_TARGET "fpu=neon"
#include "../simd/target_begin.hpp"
// The lane type and the kernels, inside the region.
#include "../simd/lanes_neon32.hpp"
#include "checksum_kernel.hpp"
#include "message_kernel.hpp"

namespace quorvel::neon32 {

// The lane type with the checksum's own operations: the weighted pairs by widening
// multiplications.
struct SumLanes : Lanes {
  // Byte 2i times weight 2i plus byte 2i + 1 times weight 2i + 1, mod 2^16, in 16-bit lane i:
  // the products of each half, then the sums of adjacent pairs of each (ARMv7 adds pairs within
  // 64-bit halves).
  [[gnu::always_inline]] static Wide weighted_pairs(Text x, const unsigned char* weights) {
    const uint8x16_t bytes = vreinterpretq_u8_u64(x);
    const uint8x16_t w = vld1q_u8(weights);
    const uint16x8_t low = vmull_u8(vget_low_u8(bytes), vget_low_u8(w));
    const uint16x8_t high = vmull_u8(vget_high_u8(bytes), vget_high_u8(w));
    return vreinterpretq_u64_u16(vcombine_u16(vpadd_u16(vget_low_u16(low), vget_high_u16(low)),
                                              vpadd_u16(vget_low_u16(high), vget_high_u16(high))));
  }
};

}  // namespace quorvel::neon32

QUORVEL_KERNEL_ROW(ChannelKernels,
                   neon32) = channels::row_of<neon32::SumLanes, channels::decode_portable>();

#include "../simd/target_end.hpp"
#endif
