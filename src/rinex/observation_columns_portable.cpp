// The observation columns of the portable unit: the generic kernels over the portable lane type,
// for every processor and byte order.
#include "observation_columns.hpp"
#include "observation_parts.hpp"
// The lane type, then the generic kernels: compiled as the rest of the program is.
#include "../simd/lanes_portable.hpp"
#include "line_kernel.hpp"

namespace quorvel {

constexpr ColumnKernels kPortableColumnKernels =
    columns::column_kernel_row<lanes::Portable, columns::satellite_list_portable,
                               columns::line_digits_portable>();

}  // namespace quorvel
