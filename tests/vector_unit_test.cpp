// The choice of the vector unit, and whole conversions in every unit this build and this
// processor have: the same outputs in each, right by the conversion harness's model.
#include "io/vector_unit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "conversion_harness.hpp"
#include "raw/channel_blocks.hpp"
#include "records.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/in_process.hpp"
#include "support/ubx_builder.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::VectorUnit;
using quorvel::test::mask_creation_stamp;

std::vector<VectorUnit> units_here() {
  std::vector<VectorUnit> units;
  for (VectorUnit unit : {VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2}) {
    if (quorvel::vector_unit_available(unit)) units.push_back(unit);
  }
  return units;
}

// Makes `unit` the current one for the life of the object, then the machine's again.
class UnitForTest {
 public:
  explicit UnitForTest(VectorUnit unit) : before_(quorvel::current_vector_unit()) {
    EXPECT_TRUE(quorvel::set_vector_unit_for_tests(unit));
  }
  ~UnitForTest() { quorvel::set_vector_unit_for_tests(before_); }
  UnitForTest(const UnitForTest&) = delete;
  UnitForTest& operator=(const UnitForTest&) = delete;

 private:
  VectorUnit before_;
};

TEST(VectorUnitChoice, AProcessorWithoutAvx2GetsSse2) {
#if QUORVEL_VECTOR
  EXPECT_EQ(quorvel::choose_vector_unit(false), VectorUnit::sse2);
  EXPECT_EQ(quorvel::choose_vector_unit(true), VectorUnit::avx2);
#else
  // A build without vector code takes the portable form whatever the processor has.
  EXPECT_EQ(quorvel::choose_vector_unit(false), VectorUnit::portable);
  EXPECT_EQ(quorvel::choose_vector_unit(true), VectorUnit::portable);
#endif
}

TEST(VectorUnitChoice, TheRunTakesTheWidestUnitHere) {
  const std::vector<VectorUnit> units = units_here();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.front(), VectorUnit::portable);
  EXPECT_EQ(quorvel::current_vector_unit(), units.back());
  EXPECT_EQ(quorvel::current_vector_unit(),
            quorvel::choose_vector_unit(quorvel::vector_unit_available(VectorUnit::avx2)));
}

TEST(VectorUnitChoice, TheSeamRefusesAUnitThatIsNotHere) {
  const VectorUnit before = quorvel::current_vector_unit();
  for (VectorUnit unit : {VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2}) {
    const bool here = quorvel::vector_unit_available(unit);
    EXPECT_EQ(quorvel::set_vector_unit_for_tests(unit), here);
    EXPECT_EQ(quorvel::current_vector_unit(), here ? unit : VectorUnit::portable);
    quorvel::set_vector_unit_for_tests(VectorUnit::portable);
  }
  quorvel::set_vector_unit_for_tests(before);
}

// Blocks of every kind of value, 0 to 16 of them, decoded in every unit from the same state of the
// slip flags: the same columns, counts and flags as the portable form. Satellites repeat within a
// message, so that the order in which the flags are noted shows.
TEST(VectorUnitDecoding, EveryUnitDecodesTheBlocksAlike) {
  std::mt19937_64 rng(0xdec0de);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 17);
    std::vector<unsigned char> blocks(n * quorvel::channel_block::kSize);
    for (unsigned char& b : blocks) b = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < n; ++k) {
      unsigned char* block = blocks.data() + k * quorvel::channel_block::kSize;
      // Mostly no loss of lock and no half cycle (other bits of the byte set or not), as
      // receivers report them.
      if (round % 3 != 0) block[quorvel::channel_block::kLossOfLock] &= 0xFC;
      // Mostly satellites 0 to 34, so that they repeat and cross both edges of 1 to 32.
      if (rng() % 8 != 0)
        block[quorvel::channel_block::kSatellite] = static_cast<unsigned char>(rng() % 35);
    }
    quorvel::SlipFlagsRecord flags_before;
    for (std::size_t p = 0; p <= 32; ++p) {
      flags_before.loss_of_lock[p] = rng() % 4 == 0;
      flags_before.half_cycle[p] = rng() % 4 == 0;
    }
    quorvel::EpochRecord portable_epoch;
    quorvel::SlipFlagsRecord portable_flags;
    for (VectorUnit unit : units_here()) {
      UnitForTest current(unit);
      quorvel::EpochTable = quorvel::EpochRecord{};
      quorvel::SlipFlags = flags_before;
      quorvel::decode_channel_blocks(blocks.data(), n);
      const quorvel::EpochRecord& e = quorvel::EpochTable;
      if (unit == VectorUnit::portable) {
        portable_epoch = e;
        portable_flags = quorvel::SlipFlags;
        continue;
      }
      SCOPED_TRACE("unit " + std::to_string(static_cast<int>(unit)) + ", " + std::to_string(n) +
                   " channels");
      ASSERT_EQ(e.channel_count, portable_epoch.channel_count);
      ASSERT_EQ(e.valid_count, portable_epoch.valid_count);
      for (std::size_t k = 0; k < quorvel::kMaxChannels; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(e.phase[k]),
                  std::bit_cast<std::uint64_t>(portable_epoch.phase[k]))
            << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(e.pseudorange[k]),
                  std::bit_cast<std::uint64_t>(portable_epoch.pseudorange[k]))
            << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(e.doppler[k]),
                  std::bit_cast<std::uint64_t>(portable_epoch.doppler[k]))
            << k;
        ASSERT_EQ(e.prn[k], portable_epoch.prn[k]) << k;
        ASSERT_EQ(e.snr_digit[k], portable_epoch.snr_digit[k]) << k;
        ASSERT_EQ(e.quality[k], portable_epoch.quality[k]) << k;
        ASSERT_EQ(e.cno[k], portable_epoch.cno[k]) << k;
        ASSERT_EQ(e.valid[k], portable_epoch.valid[k]) << k;
      }
      ASSERT_EQ(quorvel::SlipFlags.loss_of_lock, portable_flags.loss_of_lock);
      ASSERT_EQ(quorvel::SlipFlags.half_cycle, portable_flags.half_cycle);
    }
  }
  quorvel::reset_run_records();
}

// The fuzz target's seed corpus, each input through every unit: each run must pass the harness's
// checks against its model of the conversion and write what the portable form writes.
TEST(VectorUnitConversions, EveryUnitConvertsTheSeedCorpusAlike) {
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(corpus)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  ASSERT_GE(files.size(), 10U);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = quorvel::test::read_file(file);
    const quorvel::test::Bytes data(text.begin(), text.end());
    const quorvel::fuzzing::Invocation inv =
        quorvel::fuzzing::invocation_for(data.empty() ? 0 : data.front());
    const std::span<const unsigned char> log =
        data.empty() ? std::span<const unsigned char>() : std::span(data).subspan(1);
    quorvel::test::InProcessRun portable;
    for (VectorUnit unit : units_here()) {
      UnitForTest current(unit);
      SCOPED_TRACE("unit " + std::to_string(static_cast<int>(unit)));
      const quorvel::test::InProcessRun run = quorvel::test::run_in_process(log, inv.arguments);
      EXPECT_EQ(quorvel::fuzzing::check_outputs(log, inv.expect, run.out, run.obs), "");
      if (unit == VectorUnit::portable) {
        portable = run;
      } else {
        EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(portable.obs));
        EXPECT_EQ(run.out, portable.out);
        EXPECT_EQ(run.status, portable.status);
      }
    }
  }
}

// The golden files' log with every switch set, and a log of many values of every kind, in every
// unit: each writes what the portable form writes.
TEST(VectorUnitConversions, EveryUnitWritesWhatThePortableFormWrites) {
  using namespace quorvel::test;
  std::vector<Bytes> logs = {fixture_log()};
  Bytes many;
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  const auto draw = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (std::int32_t epoch = 0; epoch < 300; ++epoch) {
    std::vector<Channel> channels(static_cast<std::size_t>(1 + draw() % 16));
    for (Channel& c : channels) {
      c.phase = (static_cast<double>(draw() >> 11) * 0x1p-53 - 0.5) * 4e8;
      c.pseudorange = static_cast<double>(draw() % 30000000000ULL) / 1000.0;
      c.doppler = static_cast<float>(static_cast<double>(draw() % 20000000) / 1000.0 - 10000.0);
      if (draw() % 8 == 0) c.phase = std::bit_cast<double>(draw());
      if (draw() % 8 == 0) c.pseudorange = static_cast<double>(draw() % 64) / 16.0 - 2.0;
      c.satellite = static_cast<std::uint8_t>(draw() % 36);
      c.quality = static_cast<std::int8_t>(draw());
      c.cno = static_cast<std::uint8_t>(draw());
      c.loss_of_lock = static_cast<std::uint8_t>(draw() % 4);
    }
    for (Channel& c : channels) {
      if (c.satellite == 0) c.satellite = 1;
    }
    const Bytes message = raw_message(1374, 1000 * epoch, channels);
    many.insert(many.end(), message.begin(), message.end());
  }
  logs.push_back(many);
  for (const Bytes& log : logs) {
    for (const char* q : {"", "-q"}) {
      for (const char* f : {"", "-f"}) {
        for (const char* d : {"", "-d"}) {
          std::vector<std::string> args;
          for (const char* a : {q, f, d}) {
            if (*a != '\0') args.emplace_back(a);
          }
          InProcessRun portable;
          for (VectorUnit unit : units_here()) {
            UnitForTest current(unit);
            const InProcessRun run = run_in_process(log, args);
            if (unit == VectorUnit::portable) {
              portable = run;
              EXPECT_EQ(run.status, 0);
              EXPECT_GT(run.obs.size(), 1000U);
            } else {
              EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(portable.obs))
                  << static_cast<int>(unit) << q << f << d;
              EXPECT_EQ(run.out, portable.out);
            }
          }
        }
      }
    }
  }
}

}  // namespace
