// Opens a vector unit's target region: every function defined from here to target_end.hpp is
// compiled for the instruction set that the unit's file names just before, as the compiler's
// target attribute takes it (#define QUORVEL_TARGET "avx2"), whatever the build's own flags.
// Include it after every header the rest of the program shares (their inline functions must stay
// baseline code, or the linker may keep the unit's copy of one for the whole program), then the
// unit's lane type and the kernels, after a comment line (clang-format sorts the includes of one
// block, which would take the lane type above this header); close the region with target_end.hpp.
// No include guard: each region opens anew.
#if !defined(QUORVEL_TARGET)
#error "QUORVEL_TARGET names the instruction set of the region"
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target(QUORVEL_TARGET))), apply_to = function)
#else
// GCC expands no macro in its target pragma: the pragma is made as text.
#define QUORVEL_TARGET_PRAGMA_TEXT(text) _Pragma(#text)
#define QUORVEL_TARGET_PRAGMA(text) QUORVEL_TARGET_PRAGMA_TEXT(text)
#pragma GCC push_options
QUORVEL_TARGET_PRAGMA(GCC target(QUORVEL_TARGET))
#undef QUORVEL_TARGET_PRAGMA
#undef QUORVEL_TARGET_PRAGMA_TEXT
#endif
