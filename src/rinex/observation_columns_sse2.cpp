// The observation columns of the SSE2 unit: the generic kernels over the SSE2 lane type; the
// satellite list and the digits, which would want gathers, in their portable forms.
#include "observation_columns.hpp"
#include "observation_parts.hpp"

#if QUORVEL_X86_UNITS
// SSE2 is part of every x86-64: no target region.
#include "../io/lanes_sse2.hpp"
#include "line_kernel.hpp"

namespace quorvel {

constexpr ColumnKernels kSse2ColumnKernels =
    columns::column_kernel_row<lanes::Sse2, columns::satellite_list_portable,
                               columns::line_digits_portable>();

}  // namespace quorvel
#endif
