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

namespace quorvel {

constexpr ChannelKernels kNeonChannelKernels = {
    lanes::Neon::kUnit,
    channels::checked_decode<checksum::sums<lanes::Neon>, channels::decode_portable>,
    checksum::sums<lanes::Neon>};

}  // namespace quorvel
#endif
