// Renderers of single fixed-column fields. Each writes exactly `width` characters at dst: the
// right-justified value, or asterisks when it does not fit. render_int and render_real are the
// inline cores of fixed_width_render.hpp out of line (fixed_width_render.cpp); the reference is
// field_render.cpp, beneath them. The per-layout record writer uses the compile-time forms of
// fixed_width_render.hpp, the observation lines the F14.3 columns of observation_columns.hpp.
#pragma once

#include <cstdint>

namespace quorvel {

// Iw.m: at least m digits, a minus sign for negative values, never a plus sign.
void render_int(char* dst, std::int32_t value, int width, int min_digits);

// Fw.d: the exact binary value rounded half-to-even to d decimals; "0" before the point when
// it fits; no sign on a value that rounds to zero. Not-a-number and infinities are written as
// "NaN", "Infinity"/"-Infinity" or "Inf"/"-Inf", whichever fits.
void render_real(char* dst, double value, int width, int decimals);

// The same field through std::to_chars: the reference the fast paths are held to.
void render_real_reference(char* dst, double value, int width, int decimals);

}  // namespace quorvel
