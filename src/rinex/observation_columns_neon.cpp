// The observation columns of the NEON unit: the generic kernels over the NEON lane type; the
// satellite list and the digits, which would want gathers, in their portable forms.
#include "observation_columns.hpp"
#include "observation_parts.hpp"

#if QUORVEL_ARM_UNITS
// Advanced SIMD is part of every AArch64: no target region.
#include "../simd/lanes_neon.hpp"
#include "line_kernel.hpp"

namespace quorvel {

constexpr ColumnKernels kNeonColumnKernels =
    columns::column_kernel_row<lanes::Neon, columns::satellite_list_portable,
                               columns::line_digits_portable>();

}  // namespace quorvel
#endif
