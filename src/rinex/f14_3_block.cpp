#include "f14_3_block.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "field_render.hpp"
#include "fixed_width_render.hpp"

namespace quorvel {

void render_f14_3_block_exact(char* dst, double value, int next) {
  render_detail::render_real_core(dst, value, 14, 3);
  dst[14] = static_cast<char>(next & 0xFF);
  dst[15] = static_cast<char>((next >> 8) & 0xFF);
}

// Made before main with render_real_reference, which reads no other table and takes no memory;
// read only by the observation columns once main has started, so the order in which tables are
// made cannot matter.
const std::array<render_detail::ByteText, 256> render_detail::kF14_3OfByte = [] {
  std::array<ByteText, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    ByteText& entry = table[static_cast<std::size_t>(byte)];
    std::memset(entry.text, ' ', sizeof entry.text);
    render_real_reference(entry.text, static_cast<std::int8_t>(byte), 14, 3);
  }
  return table;
}();

}  // namespace quorvel
