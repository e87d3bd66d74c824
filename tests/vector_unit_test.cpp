// The choice of the vector unit, and whole conversions in every unit this build and this
// processor have: the same outputs in each, right by the conversion harness's model.
#include "simd/vector_unit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "conversion_harness.hpp"
#include "raw/channel_kernels.hpp"
#include "rinex/observation_columns.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/fixture_log.hpp"
#include "support/in_process.hpp"
#include "support/ubx_builder.hpp"
#include "support/vector_units.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::VectorUnit;
using quorvel::test::available_vector_units;
using quorvel::test::mask_creation_stamp;
using quorvel::test::ScopedVectorUnit;

// The units whose forms the tests of this build prove on this processor: every other unit's proofs
// do not run here. Where the environment names the units it expects (QUORVEL_EXPECT_UNITS, names
// as vector_unit_name gives them, between blanks or commas: CI names those of each build), a
// build or a processor that lacks one fails here rather than proving less without a word.
TEST(VectorUnitsProved, AreEveryUnitTheRunExpects) {
  std::string proved;
  for (const VectorUnit unit : available_vector_units()) {
    proved += (proved.empty() ? "" : " ") + std::string(quorvel::vector_unit_name(unit));
  }
  RecordProperty("vector_units_proved", proved);
  std::printf("vector units proved here: %s\n", proved.c_str());
  const char* expected = std::getenv("QUORVEL_EXPECT_UNITS");
  if (expected == nullptr) GTEST_SKIP() << "no QUORVEL_EXPECT_UNITS; proved here: " << proved;
  std::string names(expected);
  std::replace(names.begin(), names.end(), ',', ' ');
  std::istringstream words(names);
  int named = 0;
  for (std::string name; words >> name; ++named) {
    bool known = false;
    for (std::size_t u = 0; u < quorvel::kVectorUnitCount; ++u) {
      const auto unit = static_cast<VectorUnit>(u);
      if (name != quorvel::vector_unit_name(unit)) continue;
      known = true;
      EXPECT_TRUE(quorvel::vector_unit_available(unit))
          << name << " is expected, but this build and processor prove only: " << proved;
    }
    EXPECT_TRUE(known) << "no vector unit is named " << name;
  }
  EXPECT_GT(named, 0) << "QUORVEL_EXPECT_UNITS names no unit";
}

// A set, not a ladder: each row a processor's units and the one a run takes of them.
TEST(VectorUnitChoice, TheFastestUnitOfTheSet) {
  using enum VectorUnit;
  const quorvel::VectorUnitSet none;
  struct Row {
    const char* processor;
    quorvel::VectorUnitSet units;
    VectorUnit chosen;
  };
  const Row rows[] = {
      {"any, in a build without vector code", none.with(portable), portable},
      {"x86-64 without AVX2 (Nehalem, Sandy Bridge)", none.with(portable).with(sse2), sse2},
      {"x86-64 with AVX2", none.with(portable).with(sse2).with(avx2), avx2},
      {"AArch64", none.with(portable).with(neon), neon},
      {"32-bit ARM without NEON (VFPv3-D16)", none.with(portable), portable},
      {"32-bit ARM with NEON", none.with(portable).with(neon32), neon32},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(quorvel::choose_vector_unit(r.units), r.chosen) << r.processor;
  }
}

TEST(VectorUnitChoice, TheBuildHoldsTheUnitsOfItsArchitecture) {
  using enum VectorUnit;
  const quorvel::VectorUnitSet built = quorvel::build_vector_units();
  EXPECT_TRUE(built.has(portable));
#if QUORVEL_X86_UNITS
  EXPECT_TRUE(built.has(sse2) && built.has(avx2));
  EXPECT_FALSE(built.has(neon) || built.has(neon32));
#elif QUORVEL_ARM_UNITS
  EXPECT_TRUE(built.has(neon));
  EXPECT_FALSE(built.has(sse2) || built.has(avx2) || built.has(neon32));
#elif QUORVEL_ARM32_UNITS
  EXPECT_TRUE(built.has(neon32));
  EXPECT_FALSE(built.has(sse2) || built.has(avx2) || built.has(neon));
#else
  // Another processor, or a build without vector code: the portable forms alone.
  EXPECT_EQ(built, quorvel::VectorUnitSet().with(portable));
#endif
}

TEST(VectorUnitChoice, TheRunTakesTheChoiceForThisProcessor) {
  const quorvel::VectorUnitSet here = quorvel::processor_vector_units();
  EXPECT_EQ(here & quorvel::build_vector_units(), here);
  EXPECT_TRUE(here.has(VectorUnit::portable));
#if QUORVEL_X86_UNITS
  // Every x86-64 has SSE2.
  EXPECT_TRUE(here.has(VectorUnit::sse2));
#endif
  EXPECT_EQ(quorvel::current_vector_unit(), quorvel::choose_vector_unit(here));
  EXPECT_EQ(available_vector_units().back(), quorvel::current_vector_unit());
}

TEST(VectorUnitChoice, TheSeamRefusesAUnitThatIsNotHere) {
  const VectorUnit before = quorvel::current_vector_unit();
  for (std::size_t u = 0; u < quorvel::kVectorUnitCount; ++u) {
    const auto unit = static_cast<VectorUnit>(u);
    const bool here = quorvel::vector_unit_available(unit);
    EXPECT_EQ(here, quorvel::processor_vector_units().has(unit));
    EXPECT_EQ(quorvel::set_vector_unit_for_tests(unit), here);
    EXPECT_EQ(quorvel::current_vector_unit(), here ? unit : VectorUnit::portable);
    quorvel::set_vector_unit_for_tests(VectorUnit::portable);
  }
  quorvel::set_vector_unit_for_tests(before);
}

// Each kernel table's row of a unit holds that unit's kernels, by the unit their own file gives
// them: in every unit of the build, whether this processor runs it or not (nothing is called),
// and no row for a unit the build lacks. A row of another unit's kernels in a slot would pass
// every comparison of outputs on a processor that runs both.
TEST(VectorUnitTables, EachRowHoldsTheKernelsOfItsUnit) {
  const quorvel::VectorUnitSet built = quorvel::build_vector_units();
  for (std::size_t u = 0; u < quorvel::kVectorUnitCount; ++u) {
    const auto unit = static_cast<VectorUnit>(u);
    const char* name = quorvel::vector_unit_name(unit);
    const quorvel::ChannelKernels* channels = quorvel::kChannelKernelRows[u];
    const quorvel::ColumnKernels* columns = quorvel::kColumnKernelRows[u];
    if (!built.has(unit)) {
      EXPECT_EQ(channels, nullptr) << name;
      EXPECT_EQ(columns, nullptr) << name;
      continue;
    }
    ASSERT_NE(channels, nullptr) << name;
    ASSERT_NE(columns, nullptr) << name;
    EXPECT_EQ(channels->unit, unit)
        << "the channel kernels' row of " << name << " holds the kernels of "
        << quorvel::vector_unit_name(channels->unit);
    EXPECT_EQ(columns->unit, unit)
        << "the column kernels' row of " << name << " holds the kernels of "
        << quorvel::vector_unit_name(columns->unit);
  }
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
    for (VectorUnit unit : available_vector_units()) {
      const ScopedVectorUnit current(unit);
      ASSERT_TRUE(current.applied());
      SCOPED_TRACE(quorvel::vector_unit_name(unit));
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
          for (VectorUnit unit : available_vector_units()) {
            const ScopedVectorUnit current(unit);
            ASSERT_TRUE(current.applied());
            const InProcessRun run = run_in_process(log, args);
            if (unit == VectorUnit::portable) {
              portable = run;
              EXPECT_EQ(run.status, 0);
              EXPECT_GT(run.obs.size(), 1000U);
            } else {
              EXPECT_EQ(mask_creation_stamp(run.obs), mask_creation_stamp(portable.obs))
                  << quorvel::vector_unit_name(unit) << q << f << d;
              EXPECT_EQ(run.out, portable.out);
            }
          }
        }
      }
    }
  }
}

}  // namespace
