// Micro-benchmarks of the routines every observation line goes through: the field renderers, the
// F14.3 columns and the observation lines in each vector unit, one observation record per layout
// through the record writers, the frame scanner over skipped payloads and the decoder of
// one raw-measurement message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "io/input_reader.hpp"
#include "io/out_stream.hpp"
#include "raw/gps_time.hpp"
#include "raw/raw_decoder.hpp"
#include "records.hpp"
#include "rinex/field_layout.hpp"
#include "rinex/field_render.hpp"
#include "rinex/observation_columns.hpp"
#include "rinex/record_writer.hpp"
#include "run/conversion.hpp"
#include "simd/vector_unit.hpp"
#include "support/ubx_builder.hpp"
#include "support/vector_units.hpp"

namespace {

using namespace quorvel;

constexpr std::size_t kTableSize = 4096;  // a power of two: index with a mask

// Values as the observation lines carry them, in the order of a full line: carrier phase
// (cycles, mm resolution from the receiver), pseudorange (m), Doppler (Hz, from a float) and
// C/No (whole dB-Hz).
std::vector<double> observation_values() {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> phase(-3.0e7, 1.5e8);
  std::uniform_real_distribution<double> range(1.95e7, 2.65e7);
  std::uniform_real_distribution<float> doppler(-5000.0F, 5000.0F);
  std::uniform_int_distribution<int> cno(20, 52);
  std::vector<double> v;
  for (std::size_t i = 0; i < kTableSize / 4; ++i) {
    v.push_back(phase(rng));
    v.push_back(range(rng));
    v.push_back(static_cast<double>(doppler(rng)));
    v.push_back(cno(rng));
  }
  return v;
}

// Epoch seconds as the calendar conversion hands them over: whole and fractional seconds of
// a 1 Hz to 10 Hz log, with the conversion's own rounding in the last bits.
std::vector<double> epoch_seconds() {
  std::vector<double> v;
  for (std::size_t i = 0; i < kTableSize; ++i) {
    std::int32_t tow_ms = 345600000 + static_cast<std::int32_t>(i * 700);
    v.push_back(SOWCIV(2190, tow_ms * 0.001).seconds);
  }
  return v;
}

void render_real_over(benchmark::State& state, const std::vector<double>& values, int width,
                      int decimals) {
  char field[32];
  std::size_t i = 0;
  for (auto _ : state) {
    render_real(field, values[i++ & (kTableSize - 1)], width, decimals);
    benchmark::DoNotOptimize(field);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_render_real_F14_3(benchmark::State& state) {
  static const std::vector<double> values = observation_values();
  render_real_over(state, values, 14, 3);
}
BENCHMARK(BM_render_real_F14_3);

void BM_render_real_F11_7(benchmark::State& state) {
  static const std::vector<double> values = epoch_seconds();
  render_real_over(state, values, 11, 7);
}
BENCHMARK(BM_render_real_F11_7);

// One F14.3 column of the observation lines, twelve values at a time as an epoch of twelve
// channels gives them, in each vector unit (0 portable, 1 SSE2, 2 AVX2, 3 NEON, 4 NEON32).
void BM_f14_3_column(benchmark::State& state) {
  static const std::vector<double> values = observation_values();
  const auto unit = static_cast<VectorUnit>(state.range(0));
  if (!vector_unit_available(unit)) {
    state.SkipWithError("vector unit not available");
    return;
  }
  state.SetLabel(vector_unit_name(unit));
  constexpr std::size_t kLines = 12;
  std::array<std::uint16_t, kColumnEntries> next;
  next.fill('1' | '7' << 8);
  alignas(32) char blocks[kColumnEntries * 16];
  std::size_t i = 0;
  for (auto _ : state) {
    const F14_3Column column[] = {{blocks, &values[i & (kTableSize - 1)], next.data()}};
    i += kColumnEntries;
    kernel_row<ColumnKernels>(unit).f14_3_columns(std::span(column), 16, kLines);
    benchmark::DoNotOptimize(blocks);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_f14_3_column)->DenseRange(0, kVectorUnitCount - 1)->ArgName("unit");

// Twelve observation lines of each layout (0 standard, 1 full dump, 2 quality dump) as the epoch
// writer writes them, in each vector unit.
void BM_observation_lines(benchmark::State& state) {
  static const std::vector<double> values = observation_values();
  const auto unit = static_cast<VectorUnit>(state.range(0));
  const auto layout = static_cast<ObservationLayout>(state.range(1));
  const test::ScopedVectorUnit current(unit);
  if (!current.applied()) {
    state.SkipWithError("vector unit not available");
    return;
  }
  state.SetLabel(vector_unit_name(unit));
  constexpr std::size_t kLines = 12;
  std::array<std::int8_t, kColumnEntries> bytes;
  bytes.fill(45);
  std::array<std::uint16_t, kColumnEntries> digits;
  digits.fill('0' | '7' << 8);
  std::vector<char> text(kColumnEntries * observation_line_size(layout));
  std::size_t i = 0;
  for (auto _ : state) {
    const double* v = &values[i & (kTableSize - 1)];
    i += 4 * kColumnEntries;
    using enum ObservationSource;
    ObservationColumns columns{.digits = digits.data()};
    columns.reals[place_of_kind(phase)] = v;
    columns.reals[place_of_kind(pseudorange)] = v + kColumnEntries;
    columns.reals[place_of_kind(doppler)] = v + 2 * kColumnEntries;
    columns.bytes[place_of_kind(quality)] = bytes.data();
    columns.bytes[place_of_kind(cno)] = bytes.data();
    benchmark::DoNotOptimize(
        column_kernels().observation_lines(text.data(), columns, layout, 0, kLines));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_observation_lines)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kVectorUnitCount - 1, 1), {0, 1, 2}})
    ->ArgNames({"unit", "layout"});

// Iw over values of the sizes its fields hold: digits in I1, dates and counts in I3, message
// counts in I9.
void BM_render_int(benchmark::State& state) {
  int width = static_cast<int>(state.range(0));
  std::int32_t limit = width == 1 ? 10 : width == 3 ? 100 : 10000000;
  std::mt19937 rng(2);
  std::uniform_int_distribution<std::int32_t> dist(0, limit - 1);
  std::vector<std::int32_t> values(kTableSize);
  for (auto& v : values) v = dist(rng);
  char field[16];
  std::size_t i = 0;
  for (auto _ : state) {
    render_int(field, values[i++ & (kTableSize - 1)], width, 1);
    benchmark::DoNotOptimize(field);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_render_int)->Arg(1)->Arg(3)->Arg(9)->ArgName("I");

struct NullFile {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~NullFile() { ::close(fd); }
};

// One observation line per iteration, written by line(obs, values, lli, snr) into a buffered
// stream over /dev/null; line_bytes is the line's length with its CR LF.
template <typename Line>
void bench_observation_lines(benchmark::State& state, std::int64_t line_bytes, Line line) {
  static const std::vector<double> values = observation_values();
  NullFile null;
  OutStream obs(null.fd, 2, "/dev/null", 256 * 1024);
  std::size_t i = 0;
  for (auto _ : state) {
    const double* v = &values[i & (kTableSize - 1)];
    i += 4;
    const std::int32_t lli = static_cast<std::int32_t>(i >> 2) & 3;
    line(obs, v, lli, std::int32_t{7});
  }
  obs.flush();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * line_bytes);
}

// The lines through the general PUTREC, which walks the layout as it goes.
void BM_putrec_obs_default(benchmark::State& state) {
  bench_observation_lines(state, 34,
                          [](OutStream& obs, const double* v, std::int32_t lli, std::int32_t snr) {
                            PUTREC(obs, layouts::kObsDefault, {v[0], lli, snr, v[1], snr});
                          });
}
BENCHMARK(BM_putrec_obs_default);

void BM_putrec_obs_full(benchmark::State& state) {
  bench_observation_lines(
      state, 66, [](OutStream& obs, const double* v, std::int32_t lli, std::int32_t snr) {
        PUTREC(obs, layouts::kObsFull,
               {v[0], lli, snr, v[1], lli, snr, v[2], lli, snr, v[3], lli, snr});
      });
}
BENCHMARK(BM_putrec_obs_full);

// The same lines through the per-layout PUTREC (the epoch line's route), for comparison with the
// columns above.
void BM_putrec_fixed_obs_default(benchmark::State& state) {
  bench_observation_lines(state, 34,
                          [](OutStream& obs, const double* v, std::int32_t lli, std::int32_t snr) {
                            PUTREC<layouts::kObsDefault>(obs, v[0], lli, snr, v[1], snr);
                          });
}
BENCHMARK(BM_putrec_fixed_obs_default);

void BM_putrec_fixed_obs_full(benchmark::State& state) {
  bench_observation_lines(state, 66,
                          [](OutStream& obs, const double* v, std::int32_t lli, std::int32_t snr) {
                            PUTREC<layouts::kObsFull>(obs, v[0], lli, snr, v[1], lli, snr, v[2],
                                                      lli, snr, v[3], lli, snr);
                          });
}
BENCHMARK(BM_putrec_fixed_obs_full);

// The scanner over frames of the navigation classes a receiver sends between its raw
// measurements: every payload is read past.
void BM_scan_frames_skipped(benchmark::State& state) {
  using test::Bytes;
  struct Kind {
    std::uint8_t cls, id;
    std::size_t length;
  };
  const Kind kinds[] = {{0x01, 0x02, 28}, {0x01, 0x03, 16}, {0x01, 0x06, 52},
                        {0x01, 0x12, 36}, {0x01, 0x20, 16}, {0x01, 0x30, 8 + 12 * 12},
                        {0x02, 0x11, 42}};
  std::mt19937 rng(3);
  Bytes log;
  while (log.size() < (1U << 20)) {
    for (const Kind& k : kinds) {
      Bytes payload(k.length);
      for (auto& b : payload) b = static_cast<unsigned char>(rng());
      Bytes f = test::frame(k.cls, k.id, payload);
      log.insert(log.end(), f.begin(), f.end());
    }
  }
  NullFile null;
  OutStream obs(null.fd, 2, "/dev/null");
  for (auto _ : state) {
    InputReader input(std::span<const unsigned char>(log), 1, "quorvel.ubx");
    bool header_pending = false;
    scan_frames(input, obs, header_pending);
  }
  reset_run_records();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}
BENCHMARK(BM_scan_frames_skipped);

// DORAW on one 12-channel message: decoding, calendar time, epoch line and twelve observation
// lines in the layout given by the argument (0 default, 1 full).
void BM_doraw_12_channels(benchmark::State& state) {
  auto channel = [](int k) {
    test::Channel c;
    c.phase = 110393624.512 - 1.0e6 * k + 0.001 * k;
    c.pseudorange = 21007368.283 + 1.1e5 * k;
    c.doppler = -1234.567F + 321.5F * static_cast<float>(k);
    c.satellite = static_cast<std::uint8_t>(2 + 2 * k);
    c.quality = 7;
    c.cno = static_cast<std::uint8_t>(30 + k);
    c.loss_of_lock = k == 3 ? 1 : 0;
    return c;
  };
  const test::Bytes frame =
      test::raw_message(2190, 345600000,
                        {channel(0), channel(1), channel(2), channel(3), channel(4), channel(5),
                         channel(6), channel(7), channel(8), channel(9), channel(10), channel(11)});
  // The payload with its checksum after it, as the scanner hands it on: the checksum is tested.
  const test::Bytes payload(frame.begin() + 6, frame.end());
  const test::Bytes frame_bytes(frame.begin() + 2, frame.begin() + 6);
  RunOptions.full_dump = state.range(0) == 1;
  NullFile null;
  OutStream obs(null.fd, 2, "/dev/null", 256 * 1024);
  bool header_pending = false;
  std::array<unsigned char, 4> frame_head{};
  std::copy(frame_bytes.begin(), frame_bytes.end(), frame_head.begin());
  for (auto _ : state) {
    InputReader input(std::span<const unsigned char>(payload), 1, "quorvel.ubx");
    if (DORAW(input, obs, header_pending, frame_head) != RawOutcome::handled) {
      state.SkipWithError("payload cut short");
    }
  }
  obs.flush();
  reset_run_records();
  state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_doraw_12_channels)->Arg(0)->Arg(1)->ArgName("full");

}  // namespace

BENCHMARK_MAIN();
