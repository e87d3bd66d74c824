/*
 * Gives each always-inlined core one ordinary linkable definition, for callers that pass width and
 * digit count at run time.
 */
#include "fixed_width_render.hpp"

#include "field_render.hpp"

namespace quorvel {

void render_int(char* dst, std::int32_t value, int width, int min_digits) {
  render_detail::render_int_core(dst, value, width, min_digits);
}

void render_real(char* dst, double value, int width, int decimals) {
  render_detail::render_real_core(dst, value, width, decimals);
}

}  // namespace quorvel
