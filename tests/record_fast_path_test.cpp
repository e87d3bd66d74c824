// The per-layout PUTREC<Layout> used for epoch and observation lines must write exactly what the
// general PUTREC writes for the same layout and values, including asterisks, NaN, short value
// lists and a line already open.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "io/out_stream.hpp"
#include "rinex/field_layout.hpp"
#include "rinex/record_writer.hpp"

namespace quorvel {
namespace {

// Source of the test's values. Both kinds of number and the coin draw from one engine, so adding,
// removing or reordering a draw changes every value after it.
class Sampler {
 public:
  double real() {
    // Edges of the layouts' real fields. In F14.3, 9999999999.999 fills all 14 columns, while
    // 9999999999.9996 rounds up to 10000000000.000, needs 15 and becomes asterisks; -999999999.999
    // and -1e9 are the same pair with a sign. In F11.7, 59.99999996 rounds to 60.0000000. 0.0625
    // is an exact half at three decimals.
    static constexpr double kSpecial[] = {0.0,
                                          -0.0,
                                          std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          9999999999.999,
                                          9999999999.9996,
                                          -999999999.999,
                                          -1e9,
                                          59.99999996,
                                          0.0625};
    switch (rng_() % 5) {
      // Raw bits reach NaNs, infinities and subnormals as well as ordinary values.
      case 0: return std::bit_cast<double>(rng_());
      case 1:
        // A 53-bit integer scaled by 2^-80 to 2^19, so results run from tiny to about 2^72, far
        // past what the fields hold.
        return std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(rng_() % 100) - 80);
      case 2: return kSpecial[rng_() % std::size(kSpecial)];
      // The top 53 bits give [0, 1), shifted and scaled to [-2e8, 2e8): both signs, and even
      // -200000000.000 just fits 14 columns.
      case 3: return (static_cast<double>(rng_() >> 11) * 0x1p-53 - 0.5) * 4e8;
      default: return static_cast<double>(rng_() >> 11) * 0x1p-53 * 60.0;
    }
  }
  std::int32_t integer() {
    static constexpr std::int32_t kSpecial[] = {INT32_MIN, INT32_MAX, 0,   -1,  9,
                                                10,        99,        100, 999, 1000};
    // The remainders are cast to signed before 100 is subtracted; in unsigned arithmetic the
    // negative results would wrap. That case yields -100 to 99, and -100 is already too wide for
    // I3.
    switch (rng_() % 4) {
      case 0: return static_cast<std::int32_t>(rng_());
      case 1: return static_cast<std::int32_t>(rng_() % 10);
      case 2: return static_cast<std::int32_t>(rng_() % 200) - 100;
      default: return kSpecial[rng_() % std::size(kSpecial)];
    }
  }
  bool coin() { return (rng_() & 1) != 0; }

 private:
  // The fixed seed repeats the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng_{7};
};

// Both writers on a fresh stream each, after the same record that leaves its line open, or
// none.
template <typename Fast, typename General>
void expect_same(Fast fast, General general, bool line_open) {
  // Declared before the streams that write into them, so they are destroyed after them.
  std::string a, b;
  // The smallest buffers: the records are short, and a stream per comparison stays cheap.
  OutStream sa(&a, 2, "fast", OutStream::kMinCapacity),
      sb(&b, 2, "general", OutStream::kMinCapacity);
  if (line_open) {
    PUTREC(sa, layouts::kOpenText, {"open"});
    PUTREC(sb, layouts::kOpenText, {"open"});
  }
  fast(sa);
  general(sb);
  // Short records can still sit in the stream buffers; the strings are complete only after both
  // flushes.
  sa.flush();
  sb.flush();
  ASSERT_EQ(a, b);
}

TEST(RecordFastPath, MatchesGeneralRecordWriter) {
  Sampler s;
  for (int i = 0; i < 40000; ++i) {
    bool open = s.coin();
    // Drawn once per iteration and captured by reference, so both writers get identical values.
    double r[4] = {s.real(), s.real(), s.real(), s.real()};
    std::int32_t n[8];
    for (auto& v : n) v = s.integer();
    expect_same(
        [&](OutStream& o) { PUTREC<layouts::kObsDefault>(o, r[0], n[0], n[1], r[1], n[2]); },
        [&](OutStream& o) {
          PUTREC(o, layouts::kObsDefault, {r[0], n[0], n[1], r[1], n[2]});
        },
        open);
    // The full line.
    expect_same(
        [&](OutStream& o) {
          PUTREC<layouts::kObsFull>(o, r[0], n[0], n[1], r[1], n[2], n[3], r[2], n[4], n[5], r[3],
                                    n[6], n[7]);
        },
        [&](OutStream& o) {
          PUTREC(o, layouts::kObsFull,
                 {r[0], n[0], n[1], r[1], n[2], n[3], r[2], n[4], n[5], r[3], n[6], n[7]});
        },
        open);
    expect_same(
        [&](OutStream& o) {
          PUTREC<layouts::kEpochHead>(o, n[0], n[1], n[2], n[3], n[4], r[0], n[5], n[6]);
        },
        [&](OutStream& o) {
          PUTREC(o, layouts::kEpochHead, {n[0], n[1], n[2], n[3], n[4], r[0], n[5], n[6]});
        },
        open);
    expect_same([&](OutStream& o) { PUTREC<layouts::kSatellite>(o, n[0]); },
                [&](OutStream& o) { PUTREC(o, layouts::kSatellite, {n[0]}); }, open);
    // Fewer values than descriptors: the record ends at the first descriptor left without one.
    expect_same([&](OutStream& o) { PUTREC<layouts::kObsDefault>(o, r[0], n[0], n[1], r[1]); },
                [&](OutStream& o) {
                  PUTREC(o, layouts::kObsDefault, {r[0], n[0], n[1], r[1]});
                },
                open);
    // The assertion in expect_same returns only from that helper, so the loop has to stop itself
    // or one defect could be reported thousands of times.
    if (HasFatalFailure()) return;
  }
}

TEST(RecordFastPath, EmptyRecordsMatch) {
  for (bool open : {false, true}) {
    expect_same([](OutStream& o) { PUTREC<layouts::kEmptyRecord>(o); },
                [](OutStream& o) { PUTREC(o, layouts::kEmptyRecord, {}); }, open);
    // The literal precedes the first missing value, so "G" is still written, and the line is
    // closed because the no-newline marker is never reached.
    expect_same([](OutStream& o) { PUTREC<layouts::kSatellite>(o); },
                [](OutStream& o) { PUTREC(o, layouts::kSatellite, {}); }, open);
    expect_same([](OutStream& o) { PUTREC<layouts::kObsDefault>(o); },
                [](OutStream& o) { PUTREC(o, layouts::kObsDefault, {}); }, open);
  }
}

}  // namespace
}  // namespace quorvel
