/*
 * Turns numbers into right-justified fixed-column text. The general entry points pass to inline
 * cores, which hand the values they cannot decide to a slower reference built on std::to_chars.
 * The block functions add two trailing bytes to a 14-column field and fall back from exact integer
 * arithmetic to that same reference. Fallbacks run one way, so the reference must not call any
 * fast path.
 */
#include "field_render.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "f14_3_block.hpp"
#include "field_render_core.hpp"

namespace quorvel {

namespace {

inline void fill_stars(char* dst, int width) {
  std::memset(dst, '*', static_cast<std::size_t>(width));
}

inline void right_justify(char* dst, int width, const char* text, int size) {
  if (size > width) {
    fill_stars(dst, width);
    return;
  }
  std::memset(dst, ' ', static_cast<std::size_t>(width - size));
  std::memcpy(dst + (width - size), text, static_cast<std::size_t>(size));
}

// Sign, integer digits (empty when the rounded value has none), point and decimals, with the
// optional "0" before the point kept only when it fits.
void assemble_real(char* dst, int width, bool negative, std::string_view int_digits,
                   std::string_view decimals) {
  int size = static_cast<int>(negative + int_digits.size() + 1 + decimals.size());
  // The optional zero gives way first: -0.5 with one decimal is "-0.5" in width 4 but "-.5" in
  // width 3, and asterisks only below that.
  bool zero = int_digits.empty() && size + 1 <= width;
  size += zero;
  if (size > width) {
    fill_stars(dst, width);
    return;
  }
  char* p = dst;
  std::memset(p, ' ', static_cast<std::size_t>(width - size));
  p += width - size;
  if (negative) *p++ = '-';
  if (zero) *p++ = '0';
  p = std::copy(int_digits.begin(), int_digits.end(), p);
  *p++ = '.';
  std::copy(decimals.begin(), decimals.end(), p);
}

void render_non_finite(char* dst, double value, int width) {
  std::string_view long_form = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
  std::string_view short_form = std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
  // Infinity needs 8 columns and -Infinity 9, so at width 8 the negative one shortens to "-Inf".
  // Even the short form can be too wide, which right_justify turns into asterisks.
  std::string_view text = static_cast<int>(long_form.size()) <= width ? long_form : short_form;
  right_justify(dst, width, text.data(), static_cast<int>(text.size()));
}

}  // namespace

void render_int(char* dst, std::int32_t value, int width, int min_digits) {
  render_detail::render_int_core(dst, value, width, min_digits);
}

void render_real_reference(char* dst, double value, int width, int decimals) {
  if (!std::isfinite(value)) {
    render_non_finite(dst, value, width);
    return;
  }
  // Up to 309 integer digits, a point and up to 255 decimals.
  char buf[600];
  // The sign is taken off here and decided after rounding. The error code goes unread because 309
  // + 1 + 255 = 565 characters fit the buffer.
  auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t point = text.find('.');
  std::string_view int_digits = text.substr(0, point);
  // With 0 decimals to_chars writes no point; assemble_real still adds one, so 5 in width 3
  // becomes " 5.".
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Judged on the rounded text: -0.0004 to three decimals is "0.000" and loses its sign.
  bool all_zero = text.find_first_not_of("0.") == std::string_view::npos;
  if (int_digits == "0") int_digits = {};
  assemble_real(dst, width, std::signbit(value) && !all_zero, int_digits, fraction);
}

// Needs 16 writable bytes at dst; a next of 0x3120 puts a blank in dst[14] and '1' in dst[15].
void render_f14_3_block_reference(char* dst, double value, int next) {
  render_real_reference(dst, value, 14, 3);
  dst[14] = static_cast<char>(next & 0xFF);
  dst[15] = static_cast<char>((next >> 8) & 0xFF);
}

void render_f14_3_block_exact(char* dst, double value, int next) {
  render_f14_3_block_portable(dst, value, static_cast<char>(next & 0xFF),
                              static_cast<char>((next >> 8) & 0xFF));
}

void render_real(char* dst, double value, int width, int decimals) {
  render_detail::render_real_core(dst, value, width, decimals);
}

#if QUORVEL_F14_3_SSE2
const render_detail::PairConstants render_detail::kPairConstants = {
    {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF},
    {std::bit_cast<std::uint64_t>(0x1p30), std::bit_cast<std::uint64_t>(0x1p30)},
    {(1 << 22) - 1, (1 << 22) - 1}};
#endif

// Made before main with render_real_reference, which reads no other table and takes no memory;
// read only by the observation columns once main has started, so the order in which tables are
// made cannot matter.
const std::array<render_detail::ByteText, 256> render_detail::kF14_3OfByte = [] {
  std::array<ByteText, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    ByteText& entry = table[static_cast<std::size_t>(byte)];
    std::memset(entry.text, ' ', sizeof entry.text);
    // The cast makes the index two's complement: entry 255 holds -1.000, entry 128 holds -128.000.
    // Columns 15 and 16 keep their blanks.
    render_real_reference(entry.text, static_cast<std::int8_t>(byte), 14, 3);
  }
  return table;
}();

}  // namespace quorvel
