// Reads our observation files back with a general RINEX 2.10 observation reader and compares
// what it finds with the measurements that went into the log.
//
// The golden-file tests keep our bytes stable; this one keeps them readable. The reader below
// knows the RINEX 2.10 observation format and nothing of our writer: it finds header lines by
// their label, reads fixed fields by column, takes short lines as padded with blanks, follows
// satellite continuation lines and observation continuation lines, and turns each epoch's
// calendar time into a time point. Like the calendar types of most languages, it takes seconds
// from 0 up to, not including, 60: a second 60 is malformed.
//
// The log is generated from a fixed seed: 60 epochs at 1 Hz in four stretches, each crossing
// a moment worth reading back (whole minutes that the time conversion delivers as the minute
// before with seconds just below 60, midnight, and the end of a GPS week that is also the end
// of a year), with 13 to 16 channels per epoch and a few frames of other classes in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/expected_text.hpp"
#include "support/program_run.hpp"
#include "support/ubx_builder.hpp"

namespace quorvel {
namespace {

using test::Bytes;
using test::Channel;
using test::frame;
using test::raw_message;

// =============================================================================================
// A general RINEX 2.10 observation file reader.

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Observation {
  std::optional<double> value;  // empty when the field is blank
  int lli = 0;                  // loss-of-lock indicator, blank read as 0
  int strength = -1;            // signal strength 1..9, -1 when blank
};

struct ObsEpoch {
  double time = 0;  // seconds since 1980-01-06 00:00:00
  int flag = 0;
  std::vector<std::string> satellites;                 // "G05", ...
  std::vector<std::vector<Observation>> observations;  // per satellite, per type
};

struct ObsFile {
  std::vector<std::string> types;
  std::optional<double> first_obs;  // TIME OF FIRST OBS as a time point
  std::vector<ObsEpoch> epochs;
};

// Seconds from the start of GPS time to a calendar date and time.
double seconds_since_gps_start(int year, int month, int day, int hour, int minute, double seconds) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) throw Malformed("no such date");
  const auto days = (sys_days{date} - sys_days{January / 6 / 1980}).count();
  return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + seconds;
}

class LineReader {
 public:
  explicit LineReader(std::string_view text) {
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.emplace_back(line);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
  }

  bool at_end() const { return next_ >= lines_.size(); }

  const std::string& next(const char* what) {
    if (at_end()) fail(std::string("file ends where ") + what + " was expected");
    const std::string& line = lines_[next_++];
    if (line.size() > 80) fail("line longer than 80 characters");
    return line;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw Malformed("line " + std::to_string(next_) + ": " + why);
  }

  // Columns `first` .. `first + width - 1`, counted from 1; a short line reads as blanks.
  static std::string field(const std::string& line, std::size_t first, std::size_t width) {
    std::string out(width, ' ');
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t at = first - 1 + i;
      if (at < line.size()) out[i] = line[at];
    }
    return out;
  }

  static std::string trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
  }

  static bool blank(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
  }

  // Numeric fields: the number with blanks around it, anywhere in the field's columns; an
  // all-blank field is absent.
  std::optional<long> integer(const std::string& line, std::size_t first, std::size_t width) const {
    std::string t = trimmed(field(line, first, width));
    if (t.empty()) return std::nullopt;
    long v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size())
      fail("bad integer '" + t + "' in columns " + std::to_string(first) + "-" +
           std::to_string(first + width - 1));
    return v;
  }

  long required_integer(const std::string& line, std::size_t first, std::size_t width) const {
    std::optional<long> v = integer(line, first, width);
    if (!v) fail("blank integer field at column " + std::to_string(first));
    return *v;
  }

  std::optional<double> real(const std::string& line, std::size_t first, std::size_t width) const {
    std::string t = trimmed(field(line, first, width));
    if (t.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v))
      fail("bad real '" + t + "' in columns " + std::to_string(first) + "-" +
           std::to_string(first + width - 1));
    return v;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

void read_header(LineReader& in, ObsFile& file) {
  std::size_t announced_types = 0;
  bool first = true;
  for (;;) {
    const std::string& line = in.next("a header line");
    const std::string label = LineReader::trimmed(LineReader::field(line, 61, 20));
    if (first) {
      if (label != "RINEX VERSION / TYPE") in.fail("first line is not RINEX VERSION / TYPE");
      std::optional<double> version = in.real(line, 1, 9);
      if (!version || std::abs(*version - 2.10) > 1e-9) in.fail("not RINEX version 2.10");
      if (LineReader::field(line, 21, 1) != "O") in.fail("not an observation file");
      const std::string system = LineReader::field(line, 41, 1);
      if (system != "G" && system != " ") in.fail("not a GPS observation file");
      first = false;
    } else if (label == "# / TYPES OF OBSERV") {
      if (std::optional<long> count = in.integer(line, 1, 6)) {
        if (!file.types.empty()) in.fail("second list of observation types");
        if (*count < 1) in.fail("no observation types");
        announced_types = static_cast<std::size_t>(*count);
      } else if (file.types.empty() || file.types.size() >= announced_types) {
        in.fail("continuation of observation types without a count");
      }
      for (std::size_t slot = 0; slot < 9 && file.types.size() < announced_types; ++slot)
        file.types.push_back(LineReader::field(line, 11 + 6 * slot, 2));
    } else if (label == "TIME OF FIRST OBS") {
      const std::string system = LineReader::trimmed(LineReader::field(line, 49, 3));
      if (!system.empty() && system != "GPS") in.fail("time system is not GPS");
      std::optional<double> seconds = in.real(line, 31, 13);
      if (!seconds || *seconds < 0 || *seconds >= 60.0) in.fail("TIME OF FIRST OBS seconds");
      file.first_obs =
          seconds_since_gps_start(static_cast<int>(in.required_integer(line, 1, 6)),
                                  static_cast<int>(in.required_integer(line, 7, 6)),
                                  static_cast<int>(in.required_integer(line, 13, 6)),
                                  static_cast<int>(in.required_integer(line, 19, 6)),
                                  static_cast<int>(in.required_integer(line, 25, 6)), *seconds);
    } else if (label == "END OF HEADER") {
      break;
    }
  }
  if (file.types.empty()) in.fail("header without observation types");
  if (file.types.size() != announced_types) in.fail("fewer observation types than announced");
}

ObsEpoch read_epoch(LineReader& in, const std::string& line, std::size_t type_count) {
  ObsEpoch epoch;
  const int yy = static_cast<int>(in.required_integer(line, 1, 3));
  const int month = static_cast<int>(in.required_integer(line, 4, 3));
  const int day = static_cast<int>(in.required_integer(line, 7, 3));
  const int hour = static_cast<int>(in.required_integer(line, 10, 3));
  const int minute = static_cast<int>(in.required_integer(line, 13, 3));
  std::optional<double> seconds = in.real(line, 16, 11);
  if (yy < 0 || yy > 99 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || !seconds ||
      *seconds < 0 || *seconds >= 60.0)
    in.fail("epoch time out of range");
  try {
    epoch.time = seconds_since_gps_start(yy >= 80 ? 1900 + yy : 2000 + yy, month, day, hour, minute,
                                         *seconds);
  } catch (const Malformed&) {
    in.fail("epoch date out of range");
  }
  epoch.flag = static_cast<int>(in.integer(line, 29, 1).value_or(0));
  if (epoch.flag > 1) in.fail("event flag " + std::to_string(epoch.flag) + " not handled");
  const long count = in.required_integer(line, 30, 3);
  if (count < 0) in.fail("negative satellite count");
  in.real(line, 69, 12);  // receiver clock offset, optional: must be a number when present

  const std::string* sat_line = &line;
  for (long i = 0; i < count; ++i) {
    if (i > 0 && i % 12 == 0) {
      sat_line = &in.next("a satellite continuation line");
      if (!LineReader::blank(LineReader::field(*sat_line, 1, 32)))
        in.fail("satellite continuation line does not start with 32 blanks");
    }
    const std::size_t column = 33 + 3 * static_cast<std::size_t>(i % 12);
    std::string system = LineReader::field(*sat_line, column, 1);
    if (system == " ") system = "G";
    std::optional<long> prn = in.integer(*sat_line, column + 1, 2);
    if (!prn || *prn < 1) in.fail("bad satellite entry at column " + std::to_string(column));
    epoch.satellites.push_back(system + (*prn < 10 ? "0" : "") + std::to_string(*prn));
  }

  for (long s = 0; s < count; ++s) {
    std::vector<Observation> row;
    const std::string* obs_line = nullptr;
    for (std::size_t t = 0; t < type_count; ++t) {
      if (t % 5 == 0) obs_line = &in.next("an observation line");
      const std::size_t column = 1 + 16 * (t % 5);
      Observation o;
      o.value = in.real(*obs_line, column, 14);
      const std::string lli = LineReader::field(*obs_line, column + 14, 1);
      const std::string strength = LineReader::field(*obs_line, column + 15, 1);
      if (lli != " ") {
        if (lli[0] < '0' || lli[0] > '7') in.fail("bad loss-of-lock indicator '" + lli + "'");
        o.lli = lli[0] - '0';
      }
      if (strength != " ") {
        if (strength[0] < '1' || strength[0] > '9')
          in.fail("bad signal strength '" + strength + "'");
        o.strength = strength[0] - '0';
      }
      row.push_back(o);
    }
    epoch.observations.push_back(std::move(row));
  }
  return epoch;
}

ObsFile read_rinex_obs(std::string_view text) {
  LineReader in(text);
  ObsFile file;
  read_header(in, file);
  while (!in.at_end()) {
    const std::string& line = in.next("an epoch line");
    file.epochs.push_back(read_epoch(in, line, file.types.size()));
  }
  return file;
}

// =============================================================================================
// The generated log, and what it says in the terms of an observation file.

struct LoggedEpoch {
  std::int16_t week;
  std::int32_t tow_ms;
  std::vector<Channel> channels;
};

struct GeneratedLog {
  std::vector<LoggedEpoch> epochs;
  Bytes bytes;
};

constexpr std::int16_t kWeek = 1668;  // 2011-12-25 .. 2011-12-31; week 1669 starts 2012-01-01
constexpr std::int32_t kDay = 86400000;
constexpr std::int32_t kWeekMs = 7 * kDay;

GeneratedLog generate_log() {
  std::mt19937 rng(20111225);
  auto uniform = [&rng](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  // Four stretches of 15 seconds, by first epoch (week, time of week in ms).
  const std::pair<std::int16_t, std::int32_t> stretches[] = {
      {kWeek, 1 * kDay + 25200000},         // Monday 07:00:00, a whole minute, first epoch
      {kWeek, 2 * kDay + 50400000 - 7000},  // Tuesday across 14:00:00
      {kWeek, 4 * kDay - 7000},             // across midnight into Thursday
      {kWeek, kWeekMs - 7000},              // across the end of the week and of 2011
  };

  GeneratedLog log;
  std::vector<Bytes> parts;
  for (auto [week, tow] : stretches) {
    for (int s = 0; s < 15; ++s, tow += 1000) {
      if (tow >= kWeekMs) {
        tow -= kWeekMs;
        ++week;
      }
      LoggedEpoch e{week, tow, {}};
      std::vector<std::uint8_t> prns(32);
      std::iota(prns.begin(), prns.end(), std::uint8_t{1});
      std::shuffle(prns.begin(), prns.end(), rng);
      const int n = pick(13, 16);
      for (int k = 0; k < n; ++k) {
        Channel c;
        c.phase = uniform(-1.5e8, 1.5e8);
        c.pseudorange = uniform(2.0e7, 2.6e7);
        c.doppler = static_cast<float>(uniform(-5000.0, 5000.0));
        c.satellite = prns[static_cast<std::size_t>(k)];
        c.quality = static_cast<std::int8_t>(pick(1, 8) == 1 ? pick(0, 6) : 7);
        c.cno = static_cast<std::uint8_t>(pick(1, 20) == 1 ? pick(8, 19) : pick(20, 50));
        c.loss_of_lock = static_cast<std::uint8_t>(pick(1, 12) == 1 ? pick(1, 3) : 0);
        e.channels.push_back(c);
      }
      parts.push_back(raw_message(e.week, e.tow_ms, e.channels));
      log.epochs.push_back(std::move(e));
      if (s % 6 == 2) {  // navigation solution, clock or ephemeris frames between epochs
        static constexpr std::pair<std::uint8_t, std::uint8_t> kOthers[] = {
            {0x01, 0x06}, {0x01, 0x22}, {0x0B, 0x31}};
        const auto [cls, id] = kOthers[static_cast<std::size_t>(pick(0, 2))];
        Bytes payload(static_cast<std::size_t>(pick(16, 104)));
        for (unsigned char& b : payload) b = static_cast<unsigned char>(pick(0, 255));
        parts.push_back(frame(cls, id, payload));
      }
    }
  }
  for (const Bytes& p : parts) log.bytes.insert(log.bytes.end(), p.begin(), p.end());
  return log;
}

int expected_strength(int cno) {
  if (cno <= 12) return 1;
  if (cno >= 48) return 9;
  return 2 + (cno - 13) / 5;
}

// Every epoch of the log is written and no PRN repeats within one, so the loss-of-lock
// indicator of an observation is the channel's own loss-of-lock and half-cycle bits.
int expected_lli(const Channel& c) {
  return (c.loss_of_lock & 1 ? 1 : 0) + (c.loss_of_lock & 2 ? 2 : 0);
}

// =============================================================================================
// The three observation layouts.

struct Layout {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> types;
  bool quality_in_d1;
  std::vector<std::string> types_with_lli;  // the rest carry a blank indicator
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Layout kDefault{"default", {}, {"L1", "C1"}, false, {"L1"}};
const Layout kFullDump{
    "full_dump", {"-f"}, {"L1", "C1", "D1", "S1"}, false, {"L1", "C1", "D1", "S1"}};
const Layout kQualityDump{
    "quality_dump", {"-q"}, {"L1", "C1", "D1", "S1"}, true, {"L1", "C1", "D1", "S1"}};

double expected_value(const std::string& type, const Channel& c, const Layout& layout) {
  if (type == "L1") return c.phase;
  if (type == "C1") return c.pseudorange;
  if (type == "D1") return layout.quality_in_d1 ? c.quality : static_cast<double>(c.doppler);
  if (type == "S1") return static_cast<std::int8_t>(c.cno);
  ADD_FAILURE() << "no expectation for type " << type;
  return 0;
}

// Compares what the reader found with what the log holds; names the first few differences.
::testing::AssertionResult matches_log(const ObsFile& file, const GeneratedLog& log,
                                       const Layout& layout) {
  std::ostringstream why;
  int differences = 0;
  auto differ = [&](const std::string& where) -> std::ostream& {
    ++differences;
    return why << "\n  " << where << ": ";
  };
  if (file.types != layout.types) {
    differ("header") << "observation types differ";
    return ::testing::AssertionFailure() << why.str();
  }
  if (file.epochs.size() != log.epochs.size()) {
    differ("file") << file.epochs.size() << " epochs, the log holds " << log.epochs.size();
    return ::testing::AssertionFailure() << why.str();
  }
  auto gps_time = [](const LoggedEpoch& e) { return e.week * 604800.0 + e.tow_ms / 1000.0; };
  if (!file.first_obs || std::abs(*file.first_obs - gps_time(log.epochs.front())) > 1e-6)
    differ("header") << "TIME OF FIRST OBS is not the first epoch's time";

  for (std::size_t i = 0; i < log.epochs.size() && differences < 10; ++i) {
    const LoggedEpoch& want = log.epochs[i];
    const ObsEpoch& got = file.epochs[i];
    const std::string at = "epoch " + std::to_string(i) + " (week " + std::to_string(want.week) +
                           ", " + std::to_string(want.tow_ms) + " ms)";
    if (std::abs(got.time - gps_time(want)) > 1e-6)
      differ(at) << "time is " << std::fixed << got.time - gps_time(want) << " s off";
    if (got.flag != 0) differ(at) << "flag " << got.flag;
    std::vector<std::string> sats;
    for (const Channel& c : want.channels)
      sats.push_back(std::string("G") + (c.satellite < 10 ? "0" : "") +
                     std::to_string(c.satellite));
    if (got.satellites != sats) {
      differ(at) << "satellite list differs";
      continue;
    }
    for (std::size_t k = 0; k < want.channels.size(); ++k) {
      const Channel& c = want.channels[k];
      for (std::size_t t = 0; t < layout.types.size(); ++t) {
        const std::string& type = layout.types[t];
        const Observation& o = got.observations[k][t];
        const std::string where = at + " " + sats[k] + " " + type;
        const double value = expected_value(type, c, layout);
        if (!o.value) {
          differ(where) << "missing";
          continue;
        }
        // F14.3 keeps the value to half a unit of its last digit; the small relative term
        // covers the conversion of the decimal text back to binary, and stays far below 0.001
        // at 1e8 so that an error in the last digit of a phase or a range still shows.
        if (std::abs(*o.value - value) > 0.0005 + 1e-12 * std::abs(value))
          differ(where) << std::fixed << *o.value << " read, " << value << " logged";
        const bool carries_lli =
            std::find(layout.types_with_lli.begin(), layout.types_with_lli.end(), type) !=
            layout.types_with_lli.end();
        const int lli = carries_lli ? expected_lli(c) : 0;
        if (o.lli != lli)
          differ(where) << "loss-of-lock indicator " << o.lli << ", expected " << lli;
        const int strength = expected_strength(static_cast<std::int8_t>(c.cno));
        if (o.strength != strength)
          differ(where) << "signal strength " << o.strength << ", expected " << strength;
      }
    }
  }
  if (differences > 0) return ::testing::AssertionFailure() << why.str();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult reads_as_log(const std::string& text, const GeneratedLog& log,
                                        const Layout& layout) {
  try {
    return matches_log(read_rinex_obs(text), log, layout);
  } catch (const Malformed& e) {
    return ::testing::AssertionFailure() << "malformed observation file: " << e.what();
  }
}

// =============================================================================================
// Running the program in a fresh directory.

test::Outcome run_program(const Bytes& log, const std::vector<std::string>& args) {
  test::Sandbox box;
  box.write_log(log);
  return box.run(args);
}

// =============================================================================================
// Tests.

const GeneratedLog& the_log() {
  static const GeneratedLog log = generate_log();
  return log;
}

TEST(RinexInteropLog, CoversTheMomentsWorthReadingBack) {
  const GeneratedLog& log = the_log();
  ASSERT_EQ(log.epochs.size(), 60U);
  int whole_minutes = 0;
  bool week_changes = false;
  for (std::size_t i = 0; i < log.epochs.size(); ++i) {
    const LoggedEpoch& e = log.epochs[i];
    whole_minutes += e.tow_ms % 60000 == 0;
    if (i > 0) week_changes |= e.week != log.epochs[i - 1].week;
    EXPECT_GE(e.channels.size(), 13U);
    EXPECT_LE(e.channels.size(), 16U);
  }
  EXPECT_GE(whole_minutes, 4);
  EXPECT_TRUE(week_changes);
}

class RinexInterop : public ::testing::TestWithParam<Layout> {};

TEST_P(RinexInterop, ReaderFindsWhatTheLogHolds) {
  const Layout& layout = GetParam();
  const test::Outcome run = run_program(the_log().bytes, layout.args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(reads_as_log(run.obs, the_log(), layout));
}

INSTANTIATE_TEST_SUITE_P(Layouts, RinexInterop,
                         ::testing::Values(kDefault, kFullDump, kQualityDump),
                         [](const ::testing::TestParamInfo<Layout>& case_info) {
                           return case_info.param.name;
                         });

// The reader and the comparison must notice a damaged file. The first epoch of the log has 13
// to 16 satellites, so its lines are: epoch line, one satellite continuation line, then one
// observation line per satellite.
struct Damage {
  std::string name;
  void (*apply)(std::vector<std::string>& lines, std::size_t epoch_line);
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

void change_count(std::string& epoch_line, int delta) {
  const int count = std::stoi(epoch_line.substr(29, 3)) + delta;  // columns 30-32
  const std::string text = std::to_string(count);
  epoch_line.replace(29, 3, std::string(3 - text.size(), ' ') + text);
}

const Damage kDamages[] = {
    {"observation_line_lost",
     [](std::vector<std::string>& lines, std::size_t at) {
       lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at + 3));
     }},
    {"satellite_count_lowered",
     [](std::vector<std::string>& lines, std::size_t at) { change_count(lines[at], -1); }},
    {"satellite_count_raised",
     [](std::vector<std::string>& lines, std::size_t at) { change_count(lines[at], +1); }},
    {"last_decimal_of_a_phase_changed",  // column 14 of the first observation line
     [](std::vector<std::string>& lines, std::size_t at) {
       char& digit = lines[at + 2][13];
       digit = static_cast<char>('0' + (digit - '0' + 5) % 10);
     }},
};

class RinexInteropDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(RinexInteropDamaged, DoesNotReadAsTheLog) {
  static const test::Outcome run = run_program(the_log().bytes, kFullDump.args);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(reads_as_log(run.obs, the_log(), kFullDump));
  ASSERT_GT(the_log().epochs.front().channels.size(), 12U);

  std::vector<std::string> lines;  // each with its line end
  for (std::size_t at = 0; at < run.obs.size();) {
    std::size_t end = std::min(run.obs.find('\n', at), run.obs.size() - 1) + 1;
    lines.push_back(run.obs.substr(at, end - at));
    at = end;
  }
  auto header_end = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l == test::kEndOfHeaderLine; });
  const auto epoch_line = static_cast<std::size_t>(header_end - lines.begin()) + 1;
  ASSERT_LT(epoch_line + 3, lines.size());
  ASSERT_GE(lines[epoch_line].size(), 32U);
  ASSERT_GE(lines[epoch_line + 2].size(), 14U);

  GetParam().apply(lines, epoch_line);
  const std::string damaged = std::accumulate(lines.begin(), lines.end(), std::string());
  ASSERT_NE(damaged, run.obs);
  EXPECT_FALSE(reads_as_log(damaged, the_log(), kFullDump));
}

INSTANTIATE_TEST_SUITE_P(Damages, RinexInteropDamaged, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace quorvel
