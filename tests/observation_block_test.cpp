// The building blocks of the observation columns: the F14.3 block (14 columns and the two after
// them), which is the exact path of every unit's column, its table of whole numbers from one signed
// byte, and the small Iw fields of the per-layout records. Each is held to the exact reference over
// large samples and the edge values, and a few rows give the exact text, so that a fault shared
// with the reference shows too. (tests/observation_columns_test.cpp holds the columns of every
// vector unit, values in groups beside every kind of neighbour among them.)
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/out_stream.hpp"
#include "rinex/f14_3_block.hpp"
#include "rinex/field_layout.hpp"
#include "rinex/field_render.hpp"
#include "rinex/fixed_width_render.hpp"
#include "rinex/record_writer.hpp"
#include "support/f14_values.hpp"
#include "support/neighbours.hpp"

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string describe(double value) {
  std::ostringstream os;
  os << std::hexfloat << value << std::defaultfloat << " (" << value << ")";
  return os.str();
}

// Each block is written at offset 8 of a buffer of guard bytes: 16 bytes, nothing before or after.
using Guarded = std::array<char, 32>;
constexpr std::size_t kAt = 8;

Guarded fresh_guarded() {
  Guarded buf;
  buf.fill('#');
  return buf;
}

// "" when nothing but the block was written, else where the first stray byte is.
std::string stray_write(const Guarded& buf) {
  static constexpr char kGuard[kAt] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  if (std::memcmp(buf.data(), kGuard, kAt) == 0 &&
      std::memcmp(buf.data() + kAt + 16, kGuard, kAt) == 0) {
    return {};
  }
  for (std::size_t i = 0; i < buf.size(); ++i) {
    if ((i < kAt || i >= kAt + 16) && buf[i] != '#') {
      return "written outside the block at offset " +
             std::to_string(static_cast<long>(i) - static_cast<long>(kAt));
    }
  }
  return {};
}

// The 16 bytes of a block, compared without building strings: the samples run to millions.
using Text16 = std::array<char, 16>;

Text16 text_of(const Guarded& buf) {
  Text16 text;
  std::memcpy(text.data(), buf.data() + kAt, text.size());
  return text;
}

std::string as_string(const Text16& text) { return std::string(text.data(), text.size()); }

// The reference's 14 columns, then the two given bytes.
Text16 reference_block(double value, char next0, char next1) {
  Text16 text;
  render_real_reference(text.data(), value, 14, 3);
  text[14] = next0;
  text[15] = next1;
  return text;
}

Text16 exact_block_text(double value, char next0, char next1) {
  Guarded buf = fresh_guarded();
  const int next = static_cast<unsigned char>(next0) | static_cast<unsigned char>(next1) << 8;
  render_f14_3_block_exact(buf.data() + kAt, value, next);
  if (const std::string stray = stray_write(buf); !stray.empty()) ADD_FAILURE() << stray;
  return text_of(buf);
}

std::string exact_block_of(double value, char next0, char next1) {
  return as_string(exact_block_text(value, next0, next1));
}
std::string reference_of(double value) {
  return as_string(reference_block(value, 'a', 'b')).substr(0, 14);
}

// Renders each value through the block and through the reference, and records the first few
// disagreements.
class BlockComparer {
 public:
  void check(double value) {
    const Text16 ab = reference_block(value, 'a', 'b');
    compare("exact block", value, exact_block_text(value, 'a', 'b'), ab);
    ++checked_;
  }
  // x and its n neighbours on each side, for both signs.
  void check_around(double x, int n) {
    test::for_each_neighbour(x, n, [this](double v) { check(v); });
  }
  long mismatches() const { return mismatches_; }
  long checked() const { return checked_; }

 private:
  void compare(const char* form, double value, const Text16& got, const Text16& expected) {
    if (got == expected) return;
    ++mismatches_;
    if (mismatches_ <= 10) {
      ADD_FAILURE() << form << " of " << describe(value) << ": \"" << as_string(got)
                    << "\" reference \"" << as_string(expected) << "\"";
    }
  }

  long mismatches_ = 0;
  long checked_ = 0;
};

// ---------------------------------------------------------------------------------------------
// F14.3 block: exact rows

struct BlockCase {
  double value;
  std::string_view expected;  // 14 columns, then the two bytes given after them ("ab")
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << "F14.3 block of " << describe(c.value);
}

class F14BlockRowTest : public testing::TestWithParam<BlockCase> {};

TEST_P(F14BlockRowTest, WritesExactColumnsAndTheTwoAfter) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(exact_block_of(c.value, 'a', 'b'), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, F14BlockRowTest,
    testing::Values(
        BlockCase{21007368.283, "  21007368.283ab"}, BlockCase{110393624.512, " 110393624.512ab"},
        BlockCase{-110393624.512, "-110393624.512ab"}, BlockCase{0.5, "         0.500ab"},
        BlockCase{-0.5, "        -0.500ab"}, BlockCase{-1234.567, "     -1234.567ab"},
        // No sign on what rounds to zero.
        BlockCase{0.0, "         0.000ab"}, BlockCase{-0.0, "         0.000ab"},
        BlockCase{-0.0004, "         0.000ab"}, BlockCase{-0.0006, "        -0.001ab"},
        // Rounding carries into the integer digits, up to nine of them.
        BlockCase{0.9996, "         1.000ab"}, BlockCase{-9.9999, "       -10.000ab"},
        BlockCase{99999999.9996, " 100000000.000ab"}, BlockCase{999999998.9996, " 999999999.000ab"},
        BlockCase{-999999998.9996, "-999999999.000ab"},
        // Ten integer digits fit without a sign; past them, asterisks.
        BlockCase{999999999.0, " 999999999.000ab"}, BlockCase{-999999999.999, "-999999999.999ab"},
        BlockCase{-999999999.9996, "**************ab"},
        BlockCase{9999999999.999, "9999999999.999ab"},
        BlockCase{9999999999.9996, "**************ab"}, BlockCase{1e300, "**************ab"},
        BlockCase{kNaN, "           NaNab"}, BlockCase{-kInf, "     -Infinityab"},
        // Exact halves go to the even digit; the doubles nearest decimal halves by their value.
        BlockCase{0.0625, "         0.062ab"}, BlockCase{-0.1875, "        -0.188ab"},
        BlockCase{1048576.0625, "   1048576.062ab"}, BlockCase{1.0005, "         1.000ab"},
        BlockCase{10.0005, "        10.001ab"}));

// ---------------------------------------------------------------------------------------------
// F14.3 block against the reference

TEST(F14BlockEquivalence, RandomBitPatterns) {
  BlockComparer c;
  test::random_bit_patterns(0xb10c0001, 300000, [&c](double v) { c.check(v); });
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(F14BlockEquivalence, RandomValuesOfFieldMagnitude) {
  BlockComparer c;
  test::values_of_field_magnitude(0xb10c0002, 1500000, [&c](double v) { c.check(v); });
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(F14BlockEquivalence, WidenedFloats) {
  BlockComparer c;
  test::widened_floats(0xb10c0003, 1000000, [&c](double v) { c.check(v); });
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(F14BlockEquivalence, ExactHalvesAndTheirNeighbours) {
  BlockComparer c;
  test::exact_halves_and_neighbours(0xb10c0004, 200000, [&c](double v) { c.check(v); });
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(F14BlockEquivalence, NearestDoublesToDecimalHalves) {
  BlockComparer c;
  test::nearest_doubles_to_decimal_halves(0xb10c0005, 200000, [&c](double v) { c.check(v); });
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(F14BlockEquivalence, CarriesPowersOfTenAndEdges) {
  BlockComparer c;
  for (int p = -4; p <= 11; ++p) {
    double power = std::pow(10.0, p);
    c.check_around(power, 64);
    c.check_around(power - 0.0005, 64);
  }
  for (double edge : {999999999.0, 999999998.9995, 999999999.9995, 9999999999.9995, 0.0005,
                      0.00049999999999999999, 1e9, 2147483647.0, 4294967295.0}) {
    c.check_around(edge, 256);
  }
  for (double special : {0.0, kInf, kNaN, std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::min(), std::numeric_limits<double>::max()}) {
    c.check_around(special, 4);
  }
  EXPECT_GT(c.checked(), 10000);
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(F14BlockEquivalence, FractionsAtTheEdgeOfTheTwoValuePathsDoubt) {
  // The values the vector forms send to the block, within the doubt window and at its edges.
  BlockComparer c;
  test::fractions_at_the_edge_of_the_doubt(0xb10c0007, 40000, 20000,
                                           [&c](double v) { c.check(v); });
  EXPECT_EQ(c.mismatches(), 0);
}

// ---------------------------------------------------------------------------------------------
// The table of the byte columns: the text of every whole number of one signed byte

TEST(ByteTextTable, EveryByteValueMatchesTheReference) {
  for (int byte = -128; byte <= 127; ++byte) {
    const auto& entry = render_detail::kF14_3OfByte[static_cast<std::uint8_t>(byte)];
    EXPECT_EQ(std::string(entry.text, 14), reference_of(static_cast<double>(byte))) << byte;
  }
  EXPECT_EQ(std::string(render_detail::kF14_3OfByte[45].text, 14), "        45.000");
  EXPECT_EQ(std::string(render_detail::kF14_3OfByte[0x80].text, 14), "      -128.000");
}

// ---------------------------------------------------------------------------------------------
// Iw fields of the per-layout records: I1, I2 and I3 against the general renderer

template <int W, int M>
void expect_small_int_matches(std::int32_t value) {
  char fast[8];
  char general[8];
  std::memset(fast, '#', sizeof fast);
  std::memset(general, '#', sizeof general);
  render_int_fixed<W, M>(fast, value);
  render_int(general, value, W, M);
  EXPECT_EQ(std::string(fast, sizeof fast), std::string(general, sizeof general))
      << "I" << W << "." << M << " of " << value;
}

TEST(SmallIntFields, MatchTheGeneralRenderer) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t v = -1100; v <= 1100; ++v) {
    expect_small_int_matches<1, 1>(v);
    expect_small_int_matches<2, 1>(v);
    expect_small_int_matches<2, 2>(v);
    expect_small_int_matches<3, 1>(v);
    expect_small_int_matches<3, 2>(v);
    expect_small_int_matches<3, 3>(v);
  }
  for (std::int32_t v : {kMin, kMin + 1, kMax, 65536, 100000, -100000}) {
    expect_small_int_matches<1, 1>(v);
    expect_small_int_matches<2, 1>(v);
    expect_small_int_matches<3, 1>(v);
    expect_small_int_matches<3, 3>(v);
  }
}

struct SmallIntCase {
  std::int32_t value;
  std::string_view i1, i2, i3;  // I1, I2 and I3
};

class SmallIntRowTest : public testing::TestWithParam<SmallIntCase> {};

TEST_P(SmallIntRowTest, WritesExactColumns) {
  const SmallIntCase& c = GetParam();
  char field[3];
  render_int_fixed<1, 1>(field, c.value);
  EXPECT_EQ(std::string_view(field, 1), c.i1) << c.value;
  render_int_fixed<2, 1>(field, c.value);
  EXPECT_EQ(std::string_view(field, 2), c.i2) << c.value;
  render_int_fixed<3, 1>(field, c.value);
  EXPECT_EQ(std::string_view(field, 3), c.i3) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SmallIntRowTest,
    testing::Values(SmallIntCase{0, "0", " 0", "  0"}, SmallIntCase{7, "7", " 7", "  7"},
                    SmallIntCase{9, "9", " 9", "  9"}, SmallIntCase{10, "*", "10", " 10"},
                    SmallIntCase{32, "*", "32", " 32"}, SmallIntCase{99, "*", "99", " 99"},
                    SmallIntCase{100, "*", "**", "100"}, SmallIntCase{999, "*", "**", "999"},
                    SmallIntCase{1000, "*", "**", "***"}, SmallIntCase{-1, "*", "-1", " -1"},
                    SmallIntCase{-9, "*", "-9", " -9"}, SmallIntCase{-10, "*", "**", "-10"},
                    SmallIntCase{-100, "*", "**", "***"}));

}  // namespace
}  // namespace quorvel
