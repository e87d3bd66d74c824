// Opens the AVX2 target region: every function defined from here to avx2_end.hpp is compiled
// for AVX2, whatever the build's own flags. Include it after every header the rest of the
// program shares (their inline functions must stay baseline code), then the AVX2 lane type and
// the kernels; close the region with avx2_end.hpp. No include guard: each region opens anew.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
