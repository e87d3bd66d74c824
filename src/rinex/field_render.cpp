/*
 * Formats the magnitude of a double with std::to_chars, then splits the text at the point and lays
 * the parts out against the right edge of the field. The sign travels apart from the digits,
 * because it can be settled only after rounding. Non-finite values have no digits to split and
 * take their own path.
 */
#include "field_render.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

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
  // For 0.25 with two decimals, width 4 gives "0.25", width 3 gives ".25" and width 2 gives
  // asterisks.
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
  // In eight columns positive infinity is spelled out, while the negative one, needing nine,
  // becomes "-Inf"; below four columns that turns into asterisks.
  std::string_view text = static_cast<int>(long_form.size()) <= width ? long_form : short_form;
  right_justify(dst, width, text.data(), static_cast<int>(text.size()));
}

}  // namespace

void render_real_reference(char* dst, double value, int width, int decimals) {
  if (!std::isfinite(value)) {
    render_non_finite(dst, value, width);
    return;
  }
  // Up to 309 integer digits, a point and up to 255 decimals.
  char buf[600];
  auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t point = text.find('.');
  std::string_view int_digits = text.substr(0, point);
  // With zero decimals to_chars writes no point, so the fraction stays empty; assemble_real still
  // adds the point, and 7 becomes "7.".
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Tested on the rounded text: -0.004 at two decimals reads "0.00" and loses its sign.
  bool all_zero = text.find_first_not_of("0.") == std::string_view::npos;
  if (int_digits == "0") int_digits = {};
  assemble_real(dst, width, std::signbit(value) && !all_zero, int_digits, fraction);
}

}  // namespace quorvel
