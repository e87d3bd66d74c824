// The observation lines as columns, in every vector unit this build and this processor have: each
// form of the F14.3 column held to the exact reference over large random samples and every edge
// value, in groups of every size and beside every kind of neighbour (a doubtful value sends its
// whole group to the exact path), and whole lines held to the general PUTREC of their layouts.
// A few rows give the exact text, so that a fault shared with the reference shows too.
#include "rinex/observation_columns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/out_stream.hpp"
#include "rinex/field_layout.hpp"
#include "rinex/field_render.hpp"
#include "rinex/record_writer.hpp"
#include "simd/vector_unit.hpp"
#include "support/f14_values.hpp"
#include "support/neighbours.hpp"
#include "support/vector_units.hpp"

namespace quorvel {
namespace {

using test::available_vector_units;
using test::ScopedVectorUnit;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kEntries = kColumnEntries;

// An entry's index below n, from the generator's next draw (a 64-bit draw, whatever size_t is).
std::size_t index_below(std::mt19937_64& rng, std::size_t n) {
  return static_cast<std::size_t>(rng() % n);
}

std::string describe(double value) {
  std::ostringstream os;
  os << std::hexfloat << value << std::defaultfloat << " (" << value << ")";
  return os.str();
}

// A test that finds only the portable form in a build with vector code would prove nothing of the
// others: every unit of the build that the processor runs has its row, and is tested.
TEST(ObservationColumnUnits, EveryUnitHereHasItsRow) {
  const std::vector<VectorUnit> units = available_vector_units();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.front(), VectorUnit::portable);
#if QUORVEL_X86_UNITS
  EXPECT_GE(units.size(), 2U);  // SSE2 on every x86-64
#elif QUORVEL_ARM_UNITS
  EXPECT_EQ(units.size(), 2U);  // NEON on every AArch64
#elif QUORVEL_ARM32_UNITS
  EXPECT_LE(units.size(), 2U);  // NEON where this ARMv7 has it
#endif
  for (VectorUnit unit : units) {
    ASSERT_NE(kColumnKernelRows[static_cast<std::size_t>(unit)], nullptr) << vector_unit_name(unit);
    EXPECT_EQ(kernel_row<ColumnKernels>(unit).unit, unit);
  }
  EXPECT_EQ(column_kernels().unit, current_vector_unit());
}

// The blocks of a column are written 18 bytes apart: 16 bytes, then 2 guard bytes that no form
// may touch; guard bytes before the first and after the last too.
constexpr std::size_t kStride = 18;
constexpr std::size_t kLead = 32;
constexpr char kGuard = '#';

using Text16 = std::array<char, 16>;

// The reference's 14 columns, then the two bytes of `next`.
Text16 reference_block(double value, std::uint16_t next) {
  Text16 text;
  render_real_reference(text.data(), value, 14, 3);
  text[14] = static_cast<char>(next & 0xFF);
  text[15] = static_cast<char>(next >> 8);
  return text;
}

// The two bytes after each block: distinct for every line, so that a block written with another
// line's bytes shows.
std::uint16_t next_of(std::size_t k) {
  return static_cast<std::uint16_t>(('a' + k % 26) | ('A' + k % 26) << 8);
}

// The reference's 14 columns of a value.
using Text14 = std::array<char, 14>;
Text14 reference_text(double value) {
  Text14 text;
  render_real_reference(text.data(), value, 14, 3);
  return text;
}

// Renders up to kEntries values as one column in `unit` and compares each block with the
// reference's text (`expected`, one per value); the entries past `values.size()` hold `beyond`,
// which must change nothing.
class ColumnChecker {
 public:
  explicit ColumnChecker(VectorUnit unit) : unit_(unit) {}

  void check(std::span<const double> values, std::span<const Text14> expected,
             double beyond = kNaN) {
    const std::size_t count = values.size();
    std::array<double, kEntries> column;
    column.fill(beyond);
    std::copy(values.begin(), values.end(), column.begin());
    std::array<std::uint16_t, kEntries> next;
    for (std::size_t k = 0; k < kEntries; ++k) next[k] = next_of(k);
    std::array<char, kLead + kEntries * kStride + kLead> buffer;
    buffer.fill(kGuard);
    const F14_3Column columns[] = {{buffer.data() + kLead, column.data(), next.data()}};
    kernel_row<ColumnKernels>(unit_).f14_3_columns(std::span(columns), kStride, count);
    for (std::size_t k = 0; k < count; ++k) {
      const char* got = buffer.data() + kLead + k * kStride;
      // The two bytes after the block, the word's low byte first, whatever the host's order.
      if ((std::memcmp(got, expected[k].data(), 14) != 0 ||
           static_cast<unsigned char>(got[14]) != (next[k] & 0xFF) ||
           static_cast<unsigned char>(got[15]) != next[k] >> 8) &&
          ++mismatches_ <= 10) {
        ADD_FAILURE() << vector_unit_name(unit_) << " line " << k << " of " << count << ": "
                      << describe(values[k]) << " \"" << std::string_view(got, 16)
                      << "\" reference \"" << std::string_view(expected[k].data(), 14) << "\"";
      }
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      const bool in_block = i >= kLead && i < kLead + count * kStride && (i - kLead) % kStride < 16;
      if (!in_block && buffer[i] != kGuard && ++mismatches_ <= 10) {
        ADD_FAILURE() << vector_unit_name(unit_) << ": written outside the blocks at byte " << i
                      << " of a column of " << count;
      }
    }
    checked_ += static_cast<long>(count);
  }

  void check(const std::vector<double>& values, double beyond = kNaN) {
    std::vector<Text14> expected;
    for (double v : values) expected.push_back(reference_text(v));
    check(values, expected, beyond);
  }

  // Values in columns of 16, then the last ones in a shorter one.
  void check_all(const std::vector<double>& values, const std::vector<Text14>& expected) {
    for (std::size_t at = 0; at < values.size(); at += kEntries) {
      const std::size_t n = std::min(kEntries, values.size() - at);
      check(std::span(values).subspan(at, n), std::span(expected).subspan(at, n));
    }
  }

  long mismatches() const { return mismatches_; }
  long checked() const { return checked_; }

 private:
  VectorUnit unit_;
  long mismatches_ = 0;
  long checked_ = 0;
};

// Each sample is checked in every unit, in the order drawn and shuffled, so that every value
// meets other neighbours in its group.
void expect_all_units_match(std::vector<double> values) {
  std::vector<Text14> expected;
  expected.reserve(values.size());
  for (double v : values) expected.push_back(reference_text(v));
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937_64 rng(values.size());
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<double> shuffled;
  std::vector<Text14> shuffled_expected;
  for (std::size_t i : order) {
    shuffled.push_back(values[i]);
    shuffled_expected.push_back(expected[i]);
  }
  for (VectorUnit unit : available_vector_units()) {
    ColumnChecker c(unit);
    c.check_all(values, expected);
    c.check_all(shuffled, shuffled_expected);
    EXPECT_EQ(c.checked(), 2 * static_cast<long>(values.size()));
    EXPECT_EQ(c.mismatches(), 0) << vector_unit_name(unit);
  }
}

// x and its n neighbours on each side, for both signs.
void add_around(std::vector<double>& values, double x, int n) {
  test::for_each_neighbour(x, n, [&values](double v) { values.push_back(v); });
}

// ---------------------------------------------------------------------------------------------
// Exact rows

struct ColumnCase {
  double value;
  std::string_view expected;  // the 14 columns
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << "F14.3 of " << describe(c.value); }

class F14ColumnRowTest : public testing::TestWithParam<ColumnCase> {};

// Each row alone, and in a group beside values that take the fast path and values that do not.
TEST_P(F14ColumnRowTest, WritesExactColumns) {
  const ColumnCase& c = GetParam();
  struct Placed {
    std::vector<double> column;
    std::size_t at;  // the row's line
  };
  const Placed placings[] = {{{c.value}, 0},
                             {{21007368.283, c.value, -0.5, 7.0}, 1},
                             {{kNaN, 1e300, c.value}, 2},
                             {{1.0, 2.0, 3.0, 4.0, c.value}, 4}};
  for (VectorUnit unit : available_vector_units()) {
    for (const Placed& p : placings) {
      std::array<double, kEntries> values{};
      std::copy(p.column.begin(), p.column.end(), values.begin());
      std::array<std::uint16_t, kEntries> next{};
      next.fill(static_cast<std::uint16_t>('a' | 'b' << 8));
      std::vector<char> buffer(kEntries * 16, kGuard);
      const F14_3Column columns[] = {{buffer.data(), values.data(), next.data()}};
      kernel_row<ColumnKernels>(unit).f14_3_columns(std::span(columns), 16, p.column.size());
      EXPECT_EQ(std::string_view(buffer.data() + 16 * p.at, 16), std::string(c.expected) + "ab")
          << vector_unit_name(unit) << ", line " << p.at << " of " << p.column.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, F14ColumnRowTest,
    testing::Values(
        ColumnCase{21007368.283, "  21007368.283"}, ColumnCase{110393624.512, " 110393624.512"},
        ColumnCase{-110393624.512, "-110393624.512"}, ColumnCase{0.5, "         0.500"},
        ColumnCase{-0.5, "        -0.500"}, ColumnCase{-1234.567, "     -1234.567"},
        ColumnCase{7.0, "         7.000"}, ColumnCase{-12.0, "       -12.000"},
        // No sign on what rounds to zero.
        ColumnCase{0.0, "         0.000"}, ColumnCase{-0.0, "         0.000"},
        ColumnCase{-0.0004, "         0.000"}, ColumnCase{-0.0006, "        -0.001"},
        ColumnCase{4.9e-324, "         0.000"}, ColumnCase{-4.9e-324, "         0.000"},
        // Rounding carries into the integer digits.
        ColumnCase{0.9996, "         1.000"}, ColumnCase{-9.9999, "       -10.000"},
        ColumnCase{99999999.9996, " 100000000.000"}, ColumnCase{999999998.9996, " 999999999.000"},
        ColumnCase{-999999998.9996, "-999999999.000"},
        // At and past the limits of the field.
        ColumnCase{999999999.0, " 999999999.000"}, ColumnCase{-999999999.999, "-999999999.999"},
        ColumnCase{-999999999.9996, "**************"}, ColumnCase{-1000000000.0, "**************"},
        ColumnCase{9999999999.999, "9999999999.999"}, ColumnCase{9999999999.9996, "**************"},
        ColumnCase{10000000000.0, "**************"}, ColumnCase{1e300, "**************"},
        ColumnCase{-1.7976931348623157e308, "**************"}, ColumnCase{kNaN, "           NaN"},
        ColumnCase{kInf, "      Infinity"}, ColumnCase{-kInf, "     -Infinity"},
        // Exact halves go to the even digit; the doubles nearest decimal halves by their value.
        ColumnCase{0.0625, "         0.062"}, ColumnCase{-0.1875, "        -0.188"},
        ColumnCase{1048576.0625, "   1048576.062"}, ColumnCase{1.0005, "         1.000"},
        ColumnCase{10.0005, "        10.001"}));

// ---------------------------------------------------------------------------------------------
// Against the reference

TEST(F14ColumnEquivalence, RandomBitPatterns) {
  std::vector<double> values;
  test::random_bit_patterns(0xc01c0001, 300000, [&values](double v) { values.push_back(v); });
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, RandomValuesOfFieldMagnitude) {
  std::vector<double> values;
  test::values_of_field_magnitude(0xc01c0002, 1500000,
                                  [&values](double v) { values.push_back(v); });
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, MeasurementsAsReceiversGiveThem) {
  // Carrier phases and pseudoranges in millimetres (or finer) of their usual ranges, and
  // Dopplers as widened floats: the values the columns meet most.
  std::mt19937_64 rng(0xc01c0003);
  std::uniform_real_distribution<double> phase(-2e8, 2e8);
  std::uniform_real_distribution<double> range(1.9e7, 2.8e7);
  std::uniform_real_distribution<double> doppler(-6000.0, 6000.0);
  std::vector<double> values;
  for (int i = 0; i < 400000; ++i) {
    values.push_back(phase(rng));
    values.push_back(std::round(range(rng) * 1000.0) / 1000.0);
    values.push_back(static_cast<double>(static_cast<float>(doppler(rng))));
  }
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, WidenedFloats) {
  std::vector<double> values;
  test::widened_floats(0xc01c0004, 1000000, [&values](double v) { values.push_back(v); });
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, ExactHalvesAndTheirNeighbours) {
  std::vector<double> values;
  test::exact_halves_and_neighbours(0xc01c0005, 200000,
                                    [&values](double v) { values.push_back(v); });
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, NearestDoublesToDecimalHalves) {
  std::vector<double> values;
  test::nearest_doubles_to_decimal_halves(0xc01c0006, 150000,
                                          [&values](double v) { values.push_back(v); });
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, CarriesPowersOfTenLimitsAndSpecials) {
  std::vector<double> values;
  for (int p = -4; p <= 11; ++p) {
    double power = std::pow(10.0, p);
    add_around(values, power, 64);
    add_around(values, power - 0.0005, 64);
  }
  for (double edge : {999999999.0, 999999998.9995, 999999999.9995, 9999999999.999, 9999999999.9995,
                      999999999.999, 1e9, 1e10, 0.0005, 0.00049999999999999999, 2147483647.0,
                      4294967295.0, 0x1p30, 0x1p31, 0x1p52, 0x1p53, 0x1p63, 0x1p64}) {
    add_around(values, edge, 256);
  }
  for (double special : {0.0, kInf, kNaN, std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::min(), std::numeric_limits<double>::max()}) {
    add_around(values, special, 4);
  }
  // Not-a-number with its sign bit set and with other payloads.
  for (std::uint64_t bits : {0xFFF8000000000000ULL, 0x7FF0000000000001ULL, 0xFFFFFFFFFFFFFFFFULL,
                             0x7FF4000000000000ULL}) {
    values.push_back(std::bit_cast<double>(bits));
  }
  ASSERT_GT(values.size(), 20000U);
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, FractionsAtTheEdgeOfTheVectorFormsDoubt) {
  // A value within the doubt window sends its whole group to the exact path.
  std::vector<double> values;
  test::fractions_at_the_edge_of_the_doubt(0xc01c0007, 12000, 6000,
                                           [&values](double v) { values.push_back(v); });
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, EveryDigitCountAndSign) {
  // Each count of integer digits from 1 to 9 with every leading digit, both signs: the digits
  // that show and the place of the sign.
  std::mt19937_64 rng(0xc01c0008);
  std::vector<double> values;
  for (int digits = 1; digits <= 10; ++digits) {
    const double low = digits == 1 ? 0.0 : std::pow(10.0, digits - 1);
    for (int lead = 0; lead <= 9; ++lead) {
      for (int i = 0; i < 200; ++i) {
        const double v = low * (lead == 0 ? 1.0 : lead) +
                         static_cast<double>(rng() % 1000000) / 1000000.0 * std::max(low, 1.0);
        values.push_back(v);
        values.push_back(-v);
      }
    }
  }
  expect_all_units_match(values);
}

TEST(F14ColumnEquivalence, ColumnsOfEveryLengthIgnoreTheEntriesPastTheLast) {
  // Lines 1 to 16, the entries after the last holding values that would go to the exact path
  // (or that do not): nothing is written for them and they change no line.
  std::mt19937_64 rng(0xc01c0009);
  for (VectorUnit unit : available_vector_units()) {
    ColumnChecker c(unit);
    for (std::size_t count = 1; count <= kEntries; ++count) {
      for (double beyond : {kNaN, 0.0, 1e300, 0.0625, -123.456}) {
        std::vector<double> values;
        for (std::size_t k = 0; k < count; ++k) {
          values.push_back((static_cast<double>(rng() >> 11) * 0x1p-53 - 0.5) * 4e8);
        }
        c.check(values, beyond);
        values.back() = 0.0625;  // a doubtful value last
        c.check(values, beyond);
      }
    }
    EXPECT_EQ(c.mismatches(), 0) << vector_unit_name(unit);
  }
}

TEST(F14ColumnEquivalence, EveryRoundingMode) {
  // The vector forms read the magnitude through a floating-point addition, which rounds as the
  // current mode says; their doubt window covers every mode. The texts are those of the
  // reference in the default mode.
  std::mt19937_64 rng(0xc01c000a);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const double half = static_cast<double>(2 * (rng() % 2000000000000ULL) + 1) / 2000.0;
    add_around(values, half, 2);
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -23));
  }
  std::vector<Text16> expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    expected.push_back(reference_block(values[i], next_of(i % kEntries)));
  }
  long mismatches = 0;
  for (VectorUnit unit : available_vector_units()) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      ASSERT_EQ(std::fesetround(mode), 0);
      for (std::size_t at = 0; at < values.size(); at += kEntries) {
        const std::size_t n = std::min(kEntries, values.size() - at);
        std::array<double, kEntries> column{};
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), n, column.begin());
        std::array<std::uint16_t, kEntries> next;
        for (std::size_t k = 0; k < kEntries; ++k) next[k] = next_of(k);
        std::array<char, kEntries * 16> text;
        const F14_3Column columns[] = {{text.data(), column.data(), next.data()}};
        kernel_row<ColumnKernels>(unit).f14_3_columns(std::span(columns), 16, n);
        for (std::size_t k = 0; k < n; ++k) {
          if (std::memcmp(text.data() + 16 * k, expected[at + k].data(), 16) != 0 &&
              ++mismatches <= 10) {
            ADD_FAILURE() << vector_unit_name(unit) << ", rounding mode " << mode << ": "
                          << describe(values[at + k]);
          }
        }
      }
    }
    std::fesetround(FE_TONEAREST);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(F14ColumnEquivalence, TwoValueGroupsInEveryRoundingMode) {
  // Columns of two values, each beside a partner that may send both to the exact path, in every
  // rounding mode: the texts are those of the reference in the default mode.
  std::mt19937_64 rng(0xb10c0008);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const double half = static_cast<double>(2 * (rng() % 2000000000000ULL) + 1) / 2000.0;
    test::for_each_neighbour(half, 2, [&values](double v) { values.push_back(v); });
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -23));
  }
  std::vector<Text16> expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    expected.push_back(reference_block(values[i], next_of(i % 2)));
  }
  long mismatches = 0;
  for (VectorUnit unit : available_vector_units()) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      ASSERT_EQ(std::fesetround(mode), 0);
      for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        std::array<double, kEntries> column{};
        column[0] = values[i];
        column[1] = values[i + 1];
        std::array<std::uint16_t, kEntries> next{};
        next[0] = next_of(0);
        next[1] = next_of(1);
        std::array<char, 2 * 16> text;
        const F14_3Column columns[] = {{text.data(), column.data(), next.data()}};
        kernel_row<ColumnKernels>(unit).f14_3_columns(std::span(columns), 16, 2);
        if ((std::memcmp(text.data(), expected[i].data(), 16) != 0 ||
             std::memcmp(text.data() + 16, expected[i + 1].data(), 16) != 0) &&
            ++mismatches <= 10) {
          ADD_FAILURE() << vector_unit_name(unit) << ", rounding mode " << mode << ": "
                        << describe(values[i]) << ", " << describe(values[i + 1]);
        }
      }
    }
    std::fesetround(FE_TONEAREST);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(F14ColumnEquivalence, ABlankBeforeTheSecondByte) {
  // C1 of the standard layout: a blank, then the second byte of the line's word, also for the
  // values that go to the exact path.
  std::mt19937_64 rng(0xc01c000b);
  for (VectorUnit unit : available_vector_units()) {
    for (std::size_t count = 1; count <= kEntries; ++count) {
      std::array<double, kEntries> values;
      for (double& v : values) v = (static_cast<double>(rng() >> 11) * 0x1p-53 - 0.5) * 4e8;
      values[index_below(rng, count)] = 0.0625;
      values[index_below(rng, count)] = kNaN;
      std::array<std::uint16_t, kEntries> next;
      for (std::size_t k = 0; k < kEntries; ++k) next[k] = next_of(k);
      std::array<char, kEntries * 16> text;
      const F14_3Column columns[] = {{text.data(), values.data(), next.data(), true}};
      kernel_row<ColumnKernels>(unit).f14_3_columns(std::span(columns), 16, count);
      for (std::size_t k = 0; k < count; ++k) {
        Text16 want = reference_block(values[k], next[k]);
        want[14] = ' ';
        EXPECT_EQ(std::string_view(text.data() + 16 * k, 16), std::string_view(want.data(), 16))
            << vector_unit_name(unit) << ", line " << k << " of " << count << ": "
            << describe(values[k]);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The satellite list and the digits after the fields

std::string expected_list(const std::vector<std::int32_t>& prns, std::size_t& listed) {
  std::string text;
  for (listed = 0; listed < prns.size(); ++listed) {
    const std::int32_t p = prns[listed];
    if (p < 1 || p > 32) break;
    if (listed == 12) {
      text += "\r\n";
      text.append(32, ' ');
    }
    text += "G";
    text += p < 10 ? ' ' : static_cast<char>('0' + p / 10);
    text += static_cast<char>('0' + p % 10);
  }
  return text;
}

TEST(SatelliteList, EveryUnitWritesTheEntriesAndTheContinuation) {
  std::mt19937_64 rng(0xc01c0200);
  const std::int32_t odd[] = {0, 33, -1, 255, 1 << 30, std::numeric_limits<std::int32_t>::min()};
  for (VectorUnit unit : available_vector_units()) {
    for (int round = 0; round < 4000; ++round) {
      const std::size_t count = static_cast<std::size_t>(round) % (kEntries + 1);
      std::array<std::int32_t, kEntries> prn;
      for (std::int32_t& p : prn) p = 1 + static_cast<std::int32_t>(rng() % 32);
      // Entries past the last line may hold anything.
      for (std::size_t k = count; k < kEntries; ++k) prn[k] = odd[rng() % std::size(odd)];
      // A PRN outside 1 to 32 among the lines, now and then.
      if (count > 0 && round % 5 == 0) prn[index_below(rng, count)] = odd[rng() % std::size(odd)];
      std::size_t want_listed = 0;
      const std::string want =
          expected_list(std::vector<std::int32_t>(prn.begin(), prn.begin() + count), want_listed);
      std::array<char, kSatelliteListRoom + 16> buffer;
      buffer.fill(kGuard);
      std::size_t listed = 99;
      const std::size_t n =
          kernel_row<ColumnKernels>(unit).satellite_list(buffer.data(), prn.data(), count, listed);
      ASSERT_EQ(listed, want_listed) << vector_unit_name(unit) << ", round " << round;
      ASSERT_EQ(std::string_view(buffer.data(), n), want)
          << vector_unit_name(unit) << ", round " << round;
      for (std::size_t i = kSatelliteListRoom; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], kGuard) << vector_unit_name(unit) << ": written past the room";
      }
    }
  }
}

TEST(SatelliteList, EveryPrnOnce) {
  std::array<std::int32_t, kEntries> prn;
  for (VectorUnit unit : available_vector_units()) {
    for (std::int32_t from = 1; from <= 32; from += 16) {
      for (std::size_t k = 0; k < kEntries; ++k) prn[k] = from + static_cast<std::int32_t>(k);
      std::array<char, kSatelliteListRoom> buffer;
      std::size_t listed = 0;
      const std::size_t n = kernel_row<ColumnKernels>(unit).satellite_list(
          buffer.data(), prn.data(), kEntries, listed);
      EXPECT_EQ(listed, kEntries);
      const std::string_view first_line = from == 1 ? "G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12\r\n"
                                                    : "G17G18G19G20G21G22G23G24G25G26G27G28\r\n";
      const std::string_view continuation = from == 1 ? "G13G14G15G16" : "G29G30G31G32";
      std::string expected(first_line);
      expected.append(32, ' ');
      expected.append(continuation);
      EXPECT_EQ(std::string_view(buffer.data(), n), expected) << vector_unit_name(unit);
    }
  }
}

TEST(LineDigits, EveryUnitLooksTheFlagsUpByPrn) {
  std::mt19937_64 rng(0xc01c0300);
  for (VectorUnit unit : available_vector_units()) {
    for (int round = 0; round < 4000; ++round) {
      SlipFlagsRecord flags;
      for (std::size_t p = 0; p <= 32; ++p) {
        flags.loss_of_lock[p] = (rng() & 1) != 0;
        flags.half_cycle[p] = (rng() & 1) != 0;
      }
      const std::size_t count = static_cast<std::size_t>(round) % (kEntries + 1);
      std::array<std::int32_t, kEntries> prn, snr;
      for (std::size_t k = 0; k < kEntries; ++k) {
        prn[k] = static_cast<std::int32_t>(rng() % 33);
        snr[k] = round % 3 == 0 ? static_cast<std::int32_t>(rng() % 24) - 4
                                : 1 + static_cast<std::int32_t>(rng() % 9);
      }
      std::array<std::uint16_t, kEntries> digits;
      digits.fill(0xABCD);
      kernel_row<ColumnKernels>(unit).line_digits(digits.data(), prn.data(), snr.data(), count,
                                                  flags);
      for (std::size_t k = 0; k < count; ++k) {
        const auto p = static_cast<std::size_t>(prn[k]);
        const char lli = static_cast<char>('0' + (flags.loss_of_lock[p] ? 1 : 0) +
                                           (flags.half_cycle[p] ? 2 : 0));
        const char digit = snr[k] >= 0 && snr[k] <= 9 ? static_cast<char>('0' + snr[k]) : '*';
        ASSERT_EQ(digits[k] & 0xFF, static_cast<unsigned char>(lli))
            << vector_unit_name(unit) << ", line " << k << ", PRN " << p;
        ASSERT_EQ(digits[k] >> 8, static_cast<unsigned char>(digit))
            << vector_unit_name(unit) << ", line " << k << ", digit " << snr[k];
      }
    }
  }
}

// Every word of the digits is written at every count: a line's as the portable row writes it,
// and 0 past the last line, though the entries there hold PRNs and digits that would give a line
// its text.
TEST(LineDigits, EveryUnitWritesZeroPastTheLastLine) {
  std::mt19937_64 rng(0xc01c0400);
  for (int round = 0; round < 64; ++round) {
    SlipFlagsRecord flags;
    for (std::size_t p = 0; p <= 32; ++p) {
      flags.loss_of_lock[p] = (rng() & 1) != 0;
      flags.half_cycle[p] = (rng() & 1) != 0;
    }
    std::array<std::int32_t, kEntries> prn, snr;
    for (std::size_t k = 0; k < kEntries; ++k) {
      prn[k] = 1 + static_cast<std::int32_t>(rng() % 32);
      snr[k] = static_cast<std::int32_t>(rng() % 10);
    }
    const auto garbage = static_cast<std::uint16_t>(1 + rng() % 0xFFFF);
    for (std::size_t count = 0; count <= kEntries; ++count) {
      std::array<std::uint16_t, kEntries> portable;
      portable.fill(garbage);
      kernel_row<ColumnKernels>(VectorUnit::portable)
          .line_digits(portable.data(), prn.data(), snr.data(), count, flags);
      for (VectorUnit unit : available_vector_units()) {
        std::array<std::uint16_t, kEntries> digits;
        digits.fill(garbage);
        kernel_row<ColumnKernels>(unit).line_digits(digits.data(), prn.data(), snr.data(), count,
                                                    flags);
        for (std::size_t k = 0; k < kEntries; ++k) {
          ASSERT_EQ(digits[k], k < count ? portable[k] : 0)
              << vector_unit_name(unit) << ", word " << k << " of " << count << " lines";
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Whole lines against the general PUTREC

class LineSampler {
 public:
  double real() {
    static constexpr double kSpecial[] = {
        0.0,  -0.0,   kNaN,    kInf,       -kInf, 9999999999.999, 9999999999.9996, -999999999.999,
        -1e9, 0.0625, -0.0004, 999999999.0};
    switch (rng_() % 6) {
      case 0: return std::bit_cast<double>(rng_());
      case 1:
        return std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(rng_() % 100) - 80);
      case 2: return kSpecial[rng_() % std::size(kSpecial)];
      case 3:
        return static_cast<double>(
            static_cast<float>((static_cast<double>(rng_() >> 11) * 0x1p-53 - 0.5) * 1e4));
      default: return (static_cast<double>(rng_() >> 11) * 0x1p-53 - 0.5) * 4e8;
    }
  }
  std::int8_t byte() { return static_cast<std::int8_t>(rng_()); }
  std::int32_t digit(std::int32_t below) {
    return static_cast<std::int32_t>(rng_() % static_cast<std::uint64_t>(below));
  }

 private:
  std::mt19937_64 rng_{0xc01c0100};
};

struct LineValues {
  std::array<double, kEntries> phase, pseudorange, doppler;
  std::array<std::int8_t, kEntries> quality, cno;
  std::array<std::int32_t, kEntries> lli, snr;
};

// What the general PUTREC writes for lines first to first + count - 1.
std::string general_lines(const LineValues& v, ObservationLayout layout, std::size_t first,
                          std::size_t count) {
  std::string out;
  OutStream o(&out, 2, "general");
  for (std::size_t k = first; k < first + count; ++k) {
    if (layout == ObservationLayout::standard) {
      PUTREC(o, layouts::kObsDefault, {v.phase[k], v.lli[k], v.snr[k], v.pseudorange[k], v.snr[k]});
    } else {
      const double third =
          layout == ObservationLayout::full_dump ? v.doppler[k] : static_cast<double>(v.quality[k]);
      PUTREC(o, layouts::kObsFull,
             {v.phase[k], v.lli[k], v.snr[k], v.pseudorange[k], v.lli[k], v.snr[k], third, v.lli[k],
              v.snr[k], static_cast<double>(v.cno[k]), v.lli[k], v.snr[k]});
    }
  }
  o.flush();
  return out;
}

// What write_observation_lines writes for them in the current unit, with no byte of the buffer
// touched past them.
std::string column_lines(const LineValues& v, ObservationLayout layout, std::size_t first,
                         std::size_t count) {
  std::array<std::uint16_t, kEntries> digits;
  for (std::size_t k = 0; k < kEntries; ++k) {
    digits[k] = static_cast<std::uint16_t>(('0' + v.lli[k]) | ('0' + v.snr[k]) << 8);
  }
  using enum ObservationSource;
  ObservationColumns columns{.digits = digits.data()};
  columns.reals[place_of_kind(phase)] = v.phase.data();
  columns.reals[place_of_kind(pseudorange)] = v.pseudorange.data();
  columns.reals[place_of_kind(doppler)] = v.doppler.data();
  columns.bytes[place_of_kind(quality)] = v.quality.data();
  columns.bytes[place_of_kind(cno)] = v.cno.data();
  std::vector<char> buffer(kEntries * observation_line_size(layout) + 64, kGuard);
  const std::size_t n =
      column_kernels().observation_lines(buffer.data(), columns, layout, first, count);
  EXPECT_EQ(n, count * observation_line_size(layout));
  for (std::size_t i = n; i < buffer.size(); ++i) {
    if (buffer[i] != kGuard) {
      ADD_FAILURE() << "written past the lines at byte " << i;
      break;
    }
  }
  return std::string(buffer.data(), n);
}

TEST(ObservationLines, MatchTheGeneralRecordWriterInEveryUnit) {
  LineSampler s;
  for (VectorUnit unit : available_vector_units()) {
    const ScopedVectorUnit current(unit);
    ASSERT_TRUE(current.applied());
    for (int round = 0; round < 3000; ++round) {
      LineValues v;
      for (std::size_t k = 0; k < kEntries; ++k) {
        v.phase[k] = s.real();
        v.pseudorange[k] = s.real();
        v.doppler[k] = s.real();
        v.quality[k] = s.byte();
        v.cno[k] = s.byte();
        v.lli[k] = s.digit(4);
        v.snr[k] = 1 + s.digit(9);
      }
      for (ObservationLayout layout : {ObservationLayout::standard, ObservationLayout::full_dump,
                                       ObservationLayout::quality_dump}) {
        const std::size_t first = 4 * static_cast<std::size_t>(s.digit(4));
        const std::size_t count =
            1 + static_cast<std::size_t>(s.digit(static_cast<std::int32_t>(kEntries - first)));
        ASSERT_EQ(column_lines(v, layout, first, count), general_lines(v, layout, first, count))
            << vector_unit_name(unit) << ", layout " << static_cast<int>(layout) << ", lines "
            << first << " to " << first + count - 1;
      }
    }
  }
}

TEST(ObservationLines, EveryByteValueInTheByteColumns) {
  for (VectorUnit unit : available_vector_units()) {
    const ScopedVectorUnit current(unit);
    ASSERT_TRUE(current.applied());
    for (int byte = -128; byte <= 127; byte += static_cast<int>(kEntries)) {
      LineValues v{};
      for (std::size_t k = 0; k < kEntries; ++k) {
        v.phase[k] = 110393624.512;
        v.pseudorange[k] = 21007368.283;
        v.doppler[k] = -1234.567;
        v.cno[k] = static_cast<std::int8_t>(byte + static_cast<int>(k));
        v.quality[k] = static_cast<std::int8_t>(-1 - byte - static_cast<int>(k));
        v.lli[k] = static_cast<std::int32_t>(k % 4);
        v.snr[k] = 1 + static_cast<std::int32_t>(k % 9);
      }
      for (ObservationLayout layout :
           {ObservationLayout::full_dump, ObservationLayout::quality_dump}) {
        EXPECT_EQ(column_lines(v, layout, 0, kEntries), general_lines(v, layout, 0, kEntries))
            << vector_unit_name(unit) << ", bytes from " << byte;
      }
    }
  }
}

TEST(ObservationLines, ExampleLines) {
  LineValues v{};
  v.phase[0] = 110393624.512;
  v.pseudorange[0] = 21007368.283;
  v.doppler[0] = -1234.5670166015625;
  v.quality[0] = 7;
  v.cno[0] = 45;
  v.lli[0] = 1;
  v.snr[0] = 7;
  for (VectorUnit unit : available_vector_units()) {
    const ScopedVectorUnit current(unit);
    ASSERT_TRUE(current.applied());
    EXPECT_EQ(column_lines(v, ObservationLayout::standard, 0, 1),
              " 110393624.51217  21007368.283 7\r\n");
    EXPECT_EQ(column_lines(v, ObservationLayout::full_dump, 0, 1),
              " 110393624.51217  21007368.28317     -1234.56717        45.00017\r\n");
    EXPECT_EQ(column_lines(v, ObservationLayout::quality_dump, 0, 1),
              " 110393624.51217  21007368.28317         7.00017        45.00017\r\n");
  }
}

}  // namespace
}  // namespace quorvel
