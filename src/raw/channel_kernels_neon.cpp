// The kernels of a raw-measurement message in the NEON unit: the checksum by the generic body over
// the NEON lane type; the decoder in the portable form.
#include <array>
#include <cstddef>
#include <cstdint>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "ubx_checksum.hpp"

#if QUORVEL_ARM_UNITS
// Advanced SIMD is part of every AArch64: no target region.
#include "../simd/lanes_neon.hpp"
#include "checksum_kernel.hpp"
#include "message_kernel.hpp"

namespace quorvel::neon {

// The lane type with the checksum's own operations: the weighted pairs by widening multiplications.
struct SumLanes : Lanes {
  // Byte 2i times weight 2i plus byte 2i + 1 times weight 2i + 1, mod 2^16, in 16-bit lane i:
  // the products of each half, then the sums of adjacent pairs.
  [[gnu::always_inline]] static Wide weighted_pairs(Text x, const unsigned char* weights) {
    const uint8x16_t bytes = vreinterpretq_u8_u64(x);
    const uint8x16_t w = vld1q_u8(weights);
    return vreinterpretq_u64_u16(
        vpaddq_u16(vmull_u8(vget_low_u8(bytes), vget_low_u8(w)), vmull_high_u8(bytes, w)));
  }
};

}  // namespace quorvel::neon

QUORVEL_KERNEL_ROW(ChannelKernels,
                   neon) = channels::row_of<neon::SumLanes, channels::decode_portable>();
#endif
