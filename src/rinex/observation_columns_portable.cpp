// The observation columns of the portable unit: the generic kernels over the portable lane type,
// for every processor and byte order.
#include "observation_columns.hpp"
#include "observation_parts.hpp"
// The lane type, then the generic kernels: compiled as the rest of the program is.
#include "../simd/lanes_portable.hpp"
#include "line_kernel.hpp"

namespace quorvel::portable {

// The lane type with the F14.3 column's own operations: the digits from the table of four-digit
// groups, the fill by the place of the first digit that shows, counted in a word, and the stores of
// a block as two words.
struct TextLanes : Lanes {
  struct Extra {};
  static constexpr Extra extra() { return {}; }
  // The digit values of whole * 10^4 + thousandths (whole below 10^9), held as the block takes
  // them: from the third on (the first two are 0 for every such value), bytes 14 and 15 left 0 for
  // the word after the block. Four groups of four digits: whole / 10^8 (one digit), whole / 10^4 %
  // 10^4, whole % 10^4 and the thousandths, each group's digits from the kernel's table of the
  // digit values of every group below 10^4, the first in the low byte.
  static void digit_values(Wide whole, Wide thousandths, Text (&digits)[kTexts],
                           const std::array<std::uint32_t, 10000>& group_digits) {
    // Below 10^9 and 10^4: 32-bit indexes into the table, whatever the width of size_t.
    const auto whole32 = static_cast<std::uint32_t>(whole);
    const std::uint32_t upper = whole32 / 10000;
    const std::uint32_t top = upper / 10000;
    const std::uint64_t third = group_digits[whole32 - upper * 10000];
    digits[0] = {
        top << 8 | std::uint64_t{group_digits[upper - top * 10000]} << 16 | third << 48,
        third >> 16 | std::uint64_t{group_digits[static_cast<std::uint32_t>(thousandths)]} << 16};
  }
  // The fill by the place of the first marked byte: the digits of columns 1 to 8 in one word, the
  // place its count of trailing zero bytes (8, the units, when they are all 0).
  template <class Fill>
  static Text fill_by_place(Text digits, Mask negative, std::size_t, const Fill& fills) {
    const std::uint64_t marked = digits.low >> 8 | digits.high << 56;
    const auto& fill = fills[static_cast<unsigned>(std::countr_zero(marked)) / 8][negative ? 1 : 0];
    return {fill.low, fill.high};
  }
  template <bool kBlankFirst>
  static std::uint64_t load_next(const Extra&, const std::uint16_t* next) {
    return kBlankFirst ? next[0] & 0xFF00U : next[0];
  }
  // The digits (from the third on), then the two bytes after the block.
  template <bool kBlankFirst>
  static Text after_block(const Extra&, Text digits, std::uint64_t word, std::size_t) {
    return {digits.low, digits.high | word << 48};
  }
  static void store_value(char* dst, const Text (&texts)[kTexts], std::size_t) {
    store_word(dst, texts[0].low);
    store_word(dst + 8, texts[0].high);
  }
};

}  // namespace quorvel::portable

QUORVEL_KERNEL_ROW(ColumnKernels, portable) = columns::column_kernel_row<
    portable::TextLanes, columns::satellite_list_portable, columns::line_digits_portable>();
