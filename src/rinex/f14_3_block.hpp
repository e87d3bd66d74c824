// F14.3 as one 16-byte block: the exact path of the F14.3 columns of the observation lines
// (observation_columns.hpp), which take it for the values their vector reading cannot decide, and
// the table behind the C/No and quality columns. Both are in f14_3_block.cpp.
// tests/observation_block_test.cpp holds the block equal to render_real_reference over large
// random samples and every edge value.
#pragma once

#include <array>

namespace quorvel {

// The field as render_real(dst, value, 14, 3) writes it, by the core every other real field
// takes (fixed_width_render.hpp), then the two bytes of `next`, the first in its low byte.
[[gnu::cold]] void render_f14_3_block_exact(char* dst, double value, int next);

namespace render_detail {

// F14.3 of every whole number from -128 to 127 (at index value & 0xFF), 14 columns and two spare
// bytes so that an entry is one 16-byte load. Made once, with render_real_reference.
struct alignas(16) ByteText {
  char text[16];
};
extern const std::array<ByteText, 256> kF14_3OfByte;

}  // namespace render_detail

}  // namespace quorvel
