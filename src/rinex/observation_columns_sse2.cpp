// The observation columns of the SSE2 unit: the generic kernels over the SSE2 lane type, the
// digits after the fields by compares; the satellite list, which would want gathers, in its
// portable form.
#include <cstddef>
#include <cstdint>

#include "observation_columns.hpp"
#include "observation_parts.hpp"

#if QUORVEL_X86_UNITS
#include <emmintrin.h>

// SSE2 is part of every x86-64: no target region.
#include "../simd/lanes_sse2.hpp"
#include "line_kernel.hpp"

namespace quorvel::sse2 {

// The lane type with the F14.3 column's own operations: the fill by the place of the first digit
// that shows, found by a compare and a mask of bytes, the words after the blocks by inserts, and
// the stores.
struct TextLanes : Lanes {
  // The fill by the place of the first marked byte: the digits' bytes that are not 0 by a
  // compare, the place the first of them among bytes 3 to 10 (8, the units, when they are all 0).
  template <class Fill>
  [[gnu::always_inline]] static Text fill_by_place(Text digits, Mask negative, std::size_t k,
                                                   const Fill& fills) {
    const auto shown =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(digits, _mm_setzero_si128())));
    const auto place = static_cast<unsigned>(std::countr_zero(shown >> 3 | 0x100U));
    const auto sign = static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(negative))) >> k & 1;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&fills[place][sign]));
  }
};

namespace {

// The loss-of-lock digits by PRN, a lookup a line; the signal-strength digits by compares, four
// lines at a time, and the two joined into words eight lines at a time. 0 past the last line.
[[gnu::always_inline]] inline void line_digits_sse2(std::uint16_t* digits, const std::int32_t* prn,
                                                    const std::int32_t* snr_digit,
                                                    std::size_t count,
                                                    const SlipFlagsRecord& flags) {
  alignas(16) std::uint16_t lli[kColumnEntries] = {};
  for (std::size_t k = 0; k < count; ++k) {
    const auto index = static_cast<std::size_t>(prn[k]);
    lli[k] = static_cast<std::uint16_t>('0' +
                                        LLISET(flags.loss_of_lock[index], flags.half_cycle[index]));
  }
  const __m128i lines = _mm_set1_epi16(static_cast<short>(count));
  for (std::size_t half = 0; half < 2; ++half) {
    __m128i text[2];
    for (std::size_t quarter = 0; quarter < 2; ++quarter) {
      // I1: the digits 0 to 9, else an asterisk.
      const __m128i snr =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(snr_digit + 8 * half + 4 * quarter));
      const __m128i digit = _mm_andnot_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), snr),
                                             _mm_cmpgt_epi32(_mm_set1_epi32(10), snr));
      text[quarter] = _mm_or_si128(_mm_and_si128(digit, _mm_add_epi32(snr, _mm_set1_epi32('0'))),
                                   _mm_andnot_si128(digit, _mm_set1_epi32('*')));
    }
    const __m128i index = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                        _mm_set1_epi16(static_cast<short>(8 * half)));
    const __m128i words =
        _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(lli + 8 * half)),
                     _mm_slli_epi16(_mm_packs_epi32(text[0], text[1]), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 8 * half),
                     _mm_and_si128(words, _mm_cmpgt_epi16(lines, index)));
  }
}

}  // namespace

}  // namespace quorvel::sse2

QUORVEL_KERNEL_ROW(ColumnKernels, sse2) = columns::column_kernel_row<
    sse2::TextLanes, columns::satellite_list_portable, sse2::line_digits_sse2>();
#endif
