// Single-field renderers: Iw / Iw.m and Fw.d, each row an input and the exact columns it must
// produce. The real-number rows run through both the fast renderer and the to_chars reference,
// so a fault in either shows up here and not only as a disagreement between the two.
#include "rinex/field_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr double kNormMin = std::numeric_limits<double>::min();

// Renders into a guarded buffer and returns exactly `width` characters; a renderer that writes
// past its field trips the guard.
template <typename Render>
std::string render_guarded(Render render, int width) {
  std::vector<char> buf(static_cast<std::size_t>(width) + 8, '#');
  render(buf.data());
  for (std::size_t i = static_cast<std::size_t>(width); i < buf.size(); ++i) {
    EXPECT_EQ(buf[i], '#') << "written past the field at offset " << i;
  }
  return std::string(buf.data(), static_cast<std::size_t>(width));
}

// ---------------------------------------------------------------------------------------------
// Iw.m

struct IntCase {
  int width;
  int min_digits;
  std::int32_t value;
  std::string_view expected;
};

void PrintTo(const IntCase& c, std::ostream* os) {
  *os << "I" << c.width << "." << c.min_digits << " of " << c.value;
}

class RenderIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(RenderIntTest, WritesExactColumns) {
  const IntCase& c = GetParam();
  std::string got =
      render_guarded([&](char* dst) { render_int(dst, c.value, c.width, c.min_digits); }, c.width);
  EXPECT_EQ(got, c.expected);
}

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Fields, RenderIntTest,
    testing::Values(
        // I3: right-justified, minus sign counts against the width.
        IntCase{3, 1, 7, "  7"}, IntCase{3, 1, 0, "  0"}, IntCase{3, 1, -7, " -7"},
        IntCase{3, 1, 999, "999"}, IntCase{3, 1, -99, "-99"}, IntCase{3, 1, 1000, "***"},
        IntCase{3, 1, -100, "***"},
        // I1: one digit, no room for a sign.
        IntCase{1, 1, 0, "0"}, IntCase{1, 1, 9, "9"}, IntCase{1, 1, 10, "*"},
        IntCase{1, 1, -1, "*"},
        // Iw.m: leading zeros up to m digits, the sign in front of them.
        IntCase{2, 2, 5, "05"}, IntCase{2, 2, 0, "00"}, IntCase{2, 2, 100, "**"},
        IntCase{2, 2, -5, "**"}, IntCase{3, 2, 9, " 09"}, IntCase{3, 2, -5, "-05"},
        IntCase{3, 2, 123, "123"}, IntCase{6, 2, 2009, "  2009"}, IntCase{5, 5, 12, "00012"},
        IntCase{2, 3, 1, "**"},  // m wider than the field can never fit
        IntCase{4, 1, 2009, "2009"},
        // Report columns.
        IntCase{9, 1, 3600, "     3600"}, IntCase{9, 1, 999999999, "999999999"},
        IntCase{9, 1, 1000000000, "*********"}, IntCase{6, 1, -12345, "-12345"},
        IntCase{6, 1, -123456, "******"},
        // The 32-bit extremes, the most negative value included.
        IntCase{6, 1, kIntMin, "******"}, IntCase{10, 1, kIntMin, "**********"},
        IntCase{11, 1, kIntMin, "-2147483648"}, IntCase{12, 1, kIntMin, " -2147483648"},
        IntCase{12, 11, kIntMin, "-02147483648"}, IntCase{11, 11, kIntMin, "***********"},
        IntCase{10, 1, kIntMax, "2147483647"}, IntCase{9, 1, kIntMax, "*********"}));

// ---------------------------------------------------------------------------------------------
// Fw.d

struct RealCase {
  int width;
  int decimals;
  double value;
  std::string_view expected;
};

void PrintTo(const RealCase& c, std::ostream* os) {
  *os << "F" << c.width << "." << c.decimals << " of " << std::hexfloat << c.value
      << std::defaultfloat << " (" << c.value << ")";
}

class RenderRealTest : public testing::TestWithParam<RealCase> {};

TEST_P(RenderRealTest, FastRendererWritesExactColumns) {
  const RealCase& c = GetParam();
  std::string got =
      render_guarded([&](char* dst) { render_real(dst, c.value, c.width, c.decimals); }, c.width);
  EXPECT_EQ(got, c.expected);
}

TEST_P(RenderRealTest, ReferenceRendererWritesExactColumns) {
  const RealCase& c = GetParam();
  std::string got = render_guarded(
      [&](char* dst) { render_real_reference(dst, c.value, c.width, c.decimals); }, c.width);
  EXPECT_EQ(got, c.expected);
}

// F14.3, the observation column.
INSTANTIATE_TEST_SUITE_P(
    ObservationColumn, RenderRealTest,
    testing::Values(
        RealCase{14, 3, 21007368.283, "  21007368.283"},
        RealCase{14, 3, 110393624.512, " 110393624.512"}, RealCase{14, 3, 0.5, "         0.500"},
        RealCase{14, 3, -0.5, "        -0.500"},
        // Zero and values that round to zero carry no sign.
        RealCase{14, 3, 0.0, "         0.000"}, RealCase{14, 3, -0.0, "         0.000"},
        RealCase{14, 3, -0.0004, "         0.000"}, RealCase{14, 3, -0.0006, "        -0.001"},
        // The largest and smallest values the column holds, and the first ones it does not.
        RealCase{14, 3, 9999999999.999, "9999999999.999"},
        RealCase{14, 3, 10000000000.0, "**************"},
        RealCase{14, 3, 9999999999.9996, "**************"},
        RealCase{14, 3, -999999999.999, "-999999999.999"},
        RealCase{14, 3, -1000000000.0, "**************"}, RealCase{14, 3, 1e300, "**************"},
        RealCase{14, 3, -1e300, "**************"},
        // Rounding follows the exact binary value: the double nearest 1.0005 is just below the
        // half, the one nearest 10.0005 and the one nearest 0.0005 just above it.
        RealCase{14, 3, 1.0005, "         1.000"}, RealCase{14, 3, 10.0005, "        10.001"},
        RealCase{14, 3, 0.0005, "         0.001"},
        // Exact halves (odd multiples of 1/16) go to the even last digit.
        RealCase{14, 3, 0.0625, "         0.062"}, RealCase{14, 3, 0.1875, "         0.188"},
        RealCase{14, 3, 0.3125, "         0.312"}, RealCase{14, 3, 0.4375, "         0.438"},
        RealCase{14, 3, -0.0625, "        -0.062"}, RealCase{14, 3, -0.1875, "        -0.188"},
        RealCase{14, 3, 1048576.0625, "   1048576.062"},
        // Subnormal and tiny normal values round to an unsigned zero.
        RealCase{14, 3, kDenormMin, "         0.000"},
        RealCase{14, 3, -kDenormMin, "         0.000"}, RealCase{14, 3, 1e-310, "         0.000"},
        RealCase{14, 3, -1e-310, "         0.000"}, RealCase{14, 3, kNormMin, "         0.000"},
        // Not a number and infinities.
        RealCase{14, 3, kNaN, "           NaN"}, RealCase{14, 3, -kNaN, "           NaN"},
        RealCase{14, 3, kInf, "      Infinity"}, RealCase{14, 3, -kInf, "     -Infinity"}));

// F11.7, the epoch seconds, and F13.7 of the first-observation line.
INSTANTIATE_TEST_SUITE_P(
    SecondsColumn, RenderRealTest,
    testing::Values(
        RealCase{11, 7, 5.5, "  5.5000000"},
        // A rounding carry adds an integer digit.
        RealCase{11, 7, 59.99999996, " 60.0000000"}, RealCase{11, 7, 999.9999999, "999.9999999"},
        RealCase{11, 7, 1000.0, "***********"}, RealCase{11, 7, 999.99999996, "***********"},
        RealCase{11, 7, -99.9999999, "-99.9999999"}, RealCase{11, 7, -100.0, "***********"},
        // Halves at the eighth decimal (odd multiples of 1/256).
        RealCase{11, 7, 0.00390625, "  0.0039062"}, RealCase{11, 7, 0.01171875, "  0.0117188"},
        RealCase{11, 7, -0.00000004, "  0.0000000"}, RealCase{11, 7, -0.00000006, " -0.0000001"},
        RealCase{13, 7, 5.5, "    5.5000000"}, RealCase{13, 7, 30.0, "   30.0000000"}));

// Narrow fields: the "0" before the point only where it fits, and a negative value that needs
// the column the "0" would take.
INSTANTIATE_TEST_SUITE_P(
    NarrowFields, RenderRealTest,
    testing::Values(
        // w = d + 2
        RealCase{5, 3, 0.5, "0.500"}, RealCase{5, 3, 0.0, "0.000"}, RealCase{5, 3, -0.0, "0.000"},
        RealCase{5, 3, -0.5, "-.500"}, RealCase{5, 3, -0.0004, "0.000"},
        RealCase{5, 3, 0.9996, "1.000"}, RealCase{5, 3, 1.5, "1.500"},
        RealCase{5, 3, -1.5, "*****"}, RealCase{5, 3, 9.9996, "*****"},
        RealCase{9, 7, -0.25, "-.2500000"}, RealCase{9, 7, 0.25, "0.2500000"},
        // w = d + 1
        RealCase{4, 3, 0.5, ".500"}, RealCase{4, 3, 0.0, ".000"}, RealCase{4, 3, -0.0, ".000"},
        RealCase{4, 3, -0.0004, ".000"}, RealCase{4, 3, -0.5, "****"},
        RealCase{4, 3, 0.9996, "****"}, RealCase{4, 3, 1.0, "****"},
        // Non-finite values: the long form, else the short form, else asterisks.
        RealCase{9, 3, -kInf, "-Infinity"}, RealCase{8, 3, -kInf, "    -Inf"},
        RealCase{5, 1, -kInf, " -Inf"}, RealCase{4, 1, -kInf, "-Inf"}, RealCase{3, 1, -kInf, "***"},
        RealCase{8, 3, kInf, "Infinity"}, RealCase{7, 3, kInf, "    Inf"},
        RealCase{3, 0, kInf, "Inf"}, RealCase{2, 0, kInf, "**"}, RealCase{3, 1, kNaN, "NaN"},
        RealCase{2, 1, kNaN, "**"}, RealCase{1, 0, kNaN, "*"}));

// d = 0: the point ends the field, halves go to the even integer.
INSTANTIATE_TEST_SUITE_P(
    NoDecimals, RenderRealTest,
    testing::Values(RealCase{8, 0, 0.4, "      0."}, RealCase{8, 0, 0.5, "      0."},
                    RealCase{8, 0, 1.5, "      2."}, RealCase{8, 0, 2.5, "      2."},
                    RealCase{8, 0, 3.5, "      4."}, RealCase{8, 0, -0.4, "      0."},
                    RealCase{8, 0, -0.5, "      0."}, RealCase{8, 0, -0.6, "     -1."},
                    RealCase{8, 0, -2.5, "     -2."}, RealCase{8, 0, 1234567.0, "1234567."},
                    RealCase{8, 0, 12345678.0, "********"}, RealCase{8, 0, -123456.0, "-123456."},
                    RealCase{8, 0, -1234567.0, "********"}, RealCase{8, 0, 9999999.5, "********"},
                    RealCase{2, 0, 0.3, "0."}, RealCase{2, 0, 7.0, "7."},
                    RealCase{2, 0, -0.3, "0."}, RealCase{2, 0, -0.7, "**"},
                    RealCase{1, 0, 0.3, "."}, RealCase{1, 0, -0.3, "."}, RealCase{1, 0, 5.0, "*"}));

// Wide fields and many decimals: every digit is the exact binary value's, not its shortest
// decimal form.
INSTANTIATE_TEST_SUITE_P(
    WideFields, RenderRealTest,
    testing::Values(RealCase{30, 19, 0.1, "         0.1000000000000000056"},
                    RealCase{30, 19, 123.456, "       123.4560000000000030695"},
                    RealCase{30, 19, kDenormMin, "         0.0000000000000000000"},
                    RealCase{30, 19, -kDenormMin, "         0.0000000000000000000"},
                    RealCase{30, 19, 1e10, "******************************"},
                    RealCase{30, 25, 0.1, "   0.1000000000000000055511151"},
                    RealCase{20, 10, 1.0005, "        1.0005000000"},
                    RealCase{20, 10, -2.5, "       -2.5000000000"},
                    RealCase{40, 3, 1267650600228229401496703205376.0,
                             "     1267650600228229401496703205376.000"},
                    RealCase{40, 3, -1267650600228229401496703205376.0,
                             "    -1267650600228229401496703205376.000"},
                    RealCase{30, 1, 1e22, "     10000000000000000000000.0"},
                    RealCase{30, 1, 1e23, "     99999999999999991611392.0"}));

}  // namespace
}  // namespace quorvel
