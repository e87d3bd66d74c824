#include "conversion_harness.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "simd/vector_unit.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"

namespace quorvel::fuzzing {

namespace {

using quorvel::current_vector_unit;
using quorvel::set_vector_unit_for_tests;
using quorvel::VectorUnit;
using test::InProcessRun;
using test::run_in_process;

// ---------------------------------------------------------------------------------------------
// Command lines

enum class SwitchKind { quality, full, drop, decimate, none };

// Applies one argument by the switch rules: -q always wins and clears -f; -f counts only while
// -q is not in force (afterwards it is no switch at all, since it starts with neither -d nor -r).
void add_argument(Invocation& inv, SwitchKind kind, std::string text) {
  inv.arguments.push_back(std::move(text));
  // The echo list grows in argument order, and a repeated switch echoes again. "-f" then "-q"
  // gives both echoes but ends with only quality set; "-q" then "-f" gives the quality echo alone.
  // At most one of quality and full is therefore set at any time.
  Expectation& e = inv.expect;
  switch (kind) {
    case SwitchKind::quality:
      e.echo.emplace_back(test::kEchoQuality);
      e.quality = true;
      e.full = false;
      break;
    case SwitchKind::full:
      if (!e.quality) {
        e.echo.emplace_back(test::kEchoFull);
        e.full = true;
      }
      break;
    case SwitchKind::drop:
      e.echo.emplace_back(test::kEchoDrop);
      e.drop = true;
      break;
    case SwitchKind::decimate:
      e.echo.emplace_back(test::kEchoDecimate);
      e.decimate = true;
      break;
    case SwitchKind::none: break;
  }
}

// Four spellings per switch. -q, -d and -r count by their first two characters; -f counts on
// the whole argument with trailing blanks ignored, also when they run past the 255 characters
// that are kept of an argument (the "x" after them is cut off).
std::string spelling(SwitchKind kind, int variant) {
  // The variant must be 0 to 3, as it indexes these tables directly; invocation_for masks it to
  // two bits.
  static const char* const kQuality[] = {"-q", "-quality", "-q ", "-qf"};
  static const char* const kDrop[] = {"-d", "-d2", "-drop", "-dq"};
  static const char* const kDecimate[] = {"-r", "-rate", "-r5", "-rq"};
  switch (kind) {
    case SwitchKind::quality: return kQuality[variant];
    case SwitchKind::drop: return kDrop[variant];
    case SwitchKind::decimate: return kDecimate[variant];
    case SwitchKind::full:
      switch (variant) {
        case 0: return "-f";
        case 1: return "-f ";
        // "-f" and 253 blanks make exactly 255 characters, so the "x" is character 256 and falls
        // outside the part that is kept.
        case 2: return "-f" + std::string(253, ' ') + "x";
        default: return "-f" + std::string(300, ' ');
      }
    case SwitchKind::none: break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Strict field parsing

std::string describe(std::string_view what, std::size_t line, std::string_view text) {
  // The quoted text is cut at 120 characters, so a damaged file without line ends still gives a
  // short message.
  std::string s(what);
  s += " (line ";
  s += std::to_string(line);
  s += ": \"";
  s += text.substr(0, 120);
  s += "\")";
  return s;
}

// True for an empty string, so the field parsers reject empty fields before they test for
// asterisks.
bool all_of(std::string_view s, char c) {
  return std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}
// Unlike all_of, false for an empty string. That is how a lone "-" or a number with nothing in
// front of its point gets rejected.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// When stars is set, value stays 0 and means nothing, so a caller has to look at stars first.
struct IntField {
  bool stars = false;
  long long value = 0;
};

// Iw.m: blanks, an optional minus, at least m digits (zeros in front only to reach m), right
// against the end of the field; or w asterisks.
bool parse_int(std::string_view f, int min_digits, IntField& out) {
  // With min_digits 1, "  7" gives 7, while "07" fails for its leading zero and "7 " for its
  // trailing blank. With min_digits 2, "07" is accepted, since the zero is needed to reach the
  // minimum.
  if (f.empty()) return false;
  if (all_of(f, '*')) {
    out = {true, 0};
    return true;
  }
  std::size_t i = f.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  bool negative = f[i] == '-';
  if (negative) ++i;
  std::string_view digits = f.substr(i);
  if (!is_digits(digits) || static_cast<int>(digits.size()) < min_digits) return false;
  if (static_cast<int>(digits.size()) > min_digits && digits[0] == '0') return false;
  // Twelve digits fit easily in a long long, so the accumulation below cannot overflow.
  if (digits.size() > 12) return false;
  long long v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  // Integer output has no negative zero, so "-0" is malformed even though its value would be
  // harmless.
  if (negative && v == 0) return false;
  out = {false, negative ? -v : v};
  return true;
}

// Fw.d: blanks, an optional minus (never on a value whose digits are all zero), integer digits
// without leading zeros ("0" when there are none), a point and exactly d decimals; or the
// right-justified text of a value that is not a number or infinite; or w asterisks.
bool valid_real(std::string_view f, int decimals) {
  if (f.empty()) return false;
  if (all_of(f, '*')) return true;
  std::size_t i = f.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  std::string_view text = f.substr(i);
  // Only leading blanks were removed, so one of these words followed by a blank does not match and
  // fails further down for want of a point.
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") return true;
  bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::size_t point = text.find('.');
  if (point == std::string_view::npos) return false;
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = text.substr(point + 1);
  if (!is_digits(whole) || (whole.size() > 1 && whole[0] == '0')) return false;
  if (static_cast<int>(fraction.size()) != decimals || (decimals > 0 && !is_digits(fraction))) {
    return false;
  }
  // "-0.000" is rejected and "-0.001" accepted. With zero decimals the fraction is empty and
  // counts as all zero here, so "-0." is rejected too.
  if (negative && all_of(whole, '0') && all_of(fraction, '0')) return false;
  return true;
}

std::string right_justify(std::string_view text, std::size_t width) {
  if (text.size() > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + std::string(text);
}

// F14.3 by an independent route: printf rounds the exact binary value, halves to even; then the
// sign of a value that rounds to zero goes, and a value too wide becomes asterisks.
std::string f14_3(double v) {
  // Values that are not finite must be handled before printf, which spells them "nan" and "inf"
  // rather than in the words the field uses.
  if (std::isnan(v)) return right_justify("NaN", 14);
  if (std::isinf(v)) return right_justify(v > 0 ? "Infinity" : "-Infinity", 14);
  // The largest double has 309 digits before the point; with sign, point and three decimals that
  // is 314 characters, well inside the buffer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  // A value such as -0.0004 prints as "-0.000", a form that valid_real rejects as well.
  if (s == "-0.000") s = "0.000";
  // Fourteen places hold up to 9999999999.999, or -999999999.999 with the sign; anything longer
  // turns into 14 asterisks.
  return right_justify(s, 14);
}

// ---------------------------------------------------------------------------------------------
// Report

// Splits at CR LF. Fails when the text does not end in CR LF or a line holds a lone CR or LF.
bool split_lines(std::string_view text, std::vector<std::string_view>& lines, std::string& why) {
  // The lines are views into text and live only as long as it does. Empty text succeeds with no
  // lines, so a caller that needs content must notice the missing lines itself.
  lines.clear();
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      why = describe("text does not end in CR LF", lines.size() + 1, text);
      return false;
    }
    std::string_view line = text.substr(0, end);
    // The line ends at the first CR LF, so any CR or LF still inside it stands alone. "a\r\r\n" is
    // caught here through its first CR.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      why = describe("lone CR or LF inside a line", lines.size() + 1, line);
      return false;
    }
    lines.push_back(line);
    text.remove_prefix(end + 2);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Observation file

// Every line RINHDR writes for these switches, the creation stamp masked.
std::vector<std::string> expected_header(const Expectation& e) {
  // The order is part of the check, since check_observation_file compares line by line. The list
  // stops before TIME OF FIRST OBS, which depends on the log and not on the switches.
  std::vector<std::string> lines = {std::string(test::kVersionLine),
                                    test::program_line(test::kStampMask),
                                    std::string(test::kMarkerNameLine),
                                    std::string(test::kMarkerNumberLine),
                                    std::string(test::kObserverLine),
                                    std::string(test::kReceiverLine),
                                    test::antenna_line(),
                                    test::position_line(),
                                    std::string(test::kAntennaDeltaLine),
                                    std::string(test::kWavelengthLine)};
  lines.emplace_back(e.quality || e.full ? test::kFourTypesLine : test::kTwoTypesLine);
  if (e.quality) lines.emplace_back(test::kQualityCommentLine);
  if (e.decimate) {
    lines.emplace_back(test::kFiveSecondLine);
    lines.emplace_back(test::kDecimationCommentLine);
  } else {
    lines.emplace_back(test::kOneSecondLine);
  }
  lines.emplace_back(test::kSnrCommentLine);
  lines.emplace_back(test::kLastStartLine);
  for (std::string& line : lines) line.resize(line.size() - 2);  // without CR LF
  return lines;
}

// An epoch of 16 satellites puts 12 on the epoch line and 4 on a continuation line.
constexpr std::size_t kSatellitesPerLine = 12;

// The satellite entries "G" + I2 from `from` to the end of the line.
bool parse_entries(std::string_view line, std::size_t from, std::vector<int>& prns) {
  // The length test guarantees that each entry has its three characters. Satellites are appended
  // to prns, so calls for an epoch line and its continuation lines build one list. "G 5" is
  // accepted, "G05" is not.
  if ((line.size() - from) % 3 != 0) return false;
  for (std::size_t p = from; p < line.size(); p += 3) {
    IntField prn;
    if (line[p] != 'G' || !parse_int(line.substr(p + 1, 2), 1, prn) || prn.stars) return false;
    if (prn.value < 1 || prn.value > 32) return false;
    prns.push_back(static_cast<int>(prn.value));
  }
  return true;
}

bool valid_observation(std::string_view line, const Expectation& e) {
  auto digit_in = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
  // The short line is 14 + 1 + 1 + 14 + 1 + 1 = 32 characters. Its second value has a blank in
  // place of the loss-of-lock digit but must repeat the signal-strength digit of the first.
  if (!e.quality && !e.full) {
    if (line.size() != 32) return false;
    return valid_real(line.substr(0, 14), 3) && digit_in(line[14], '0', '3') &&
           digit_in(line[15], '1', '9') && valid_real(line.substr(16, 14), 3) && line[30] == ' ' &&
           line[31] == line[15];
  }
  if (line.size() != 64) return false;
  // Four groups of 16 characters, each a value with its two digits. The digits belong to the
  // satellite and not to the value, so every group must repeat those of the first.
  for (std::size_t g = 0; g < 4; ++g) {
    std::string_view group = line.substr(16 * g, 16);
    if (!valid_real(group.substr(0, 14), 3) || !digit_in(group[14], '0', '3') ||
        !digit_in(group[15], '1', '9') || group[14] != line[14] || group[15] != line[15]) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Model of the conversion rules, for the cross-check of the outputs.

struct ModelChannel {
  // cno_signed and snr come from the same byte read in two ways: 200 gives -56 as a signed value
  // but digit 9 from the unsigned bands. prn is 0 for a satellite number outside 1 to 32, and lli
  // is filled in only when the channel goes into a written epoch.
  double phase, pseudorange, doppler;
  int prn, quality, cno_signed, snr, lli;
};

struct ModelEpoch {
  std::int32_t week = 0;  // as the message gives it, signed
  std::int32_t tow_ms = 0;
  std::vector<ModelChannel> channels;  // the valid ones, in order
};

struct ModelRun {
  // Keyed by (class, ID). The map's ascending order is the order check_report demands of the count
  // lines, which lets check_outputs walk both side by side.
  std::map<std::pair<int, int>, std::int64_t> tally;
  // Slot 1 counts drops at quality 5 and slot 2 those at quality 6; slot 0 takes all others,
  // including good quality with a phase near zero.
  std::array<std::int64_t, 3> drops{};
  std::vector<ModelEpoch> epochs;  // each written epoch
};

// The epoch line's date and time (year modulo 100, month, day, hour, minute, each I3, then the
// seconds F11.7) of a GPS week and time of week, by whole-number arithmetic on milliseconds: the
// exact calendar time, in which a whole minute is second 0 of that minute. Empty where the
// writer's calendar method is not exact: a negative time of week, a date outside 1900-03-01 ..
// 2100-02-28.
std::string exact_epoch_time(std::int32_t week, std::int32_t tow_ms) {
  if (tow_ms < 0) return {};
  constexpr std::int64_t kDayMs = 86400000;
  // Week 2190 with 345600000 ms gives 44244 + 15330 + 4 = 59578, which the steps below turn into
  // 2021-12-30.
  const std::int64_t mjd = 44244 + 7 * std::int64_t{week} + tow_ms / kDayMs;
  // An empty result makes check_outputs skip the time comparison for that epoch; its satellites
  // and observations are still compared.
  if (mjd < 15079 || mjd > 88127) return {};
  // Days since 0000-03-01 of the proleptic Gregorian calendar, then era, year and day of year.
  const std::int64_t days = mjd + 678881;
  // The range test above keeps days positive, so the truncating divisions here round down as the
  // method needs. For 59578, days is 738459, era 5 and of_era 7974.
  const std::int64_t era = days / 146097;
  const std::int64_t of_era = days - era * 146097;
  // The leap days passed so far are taken out before dividing by 365: (7974 - 5) / 365 gives year
  // 21 of the era.
  const std::int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counting from March puts the leap day at the end of the year, so one formula covers all
  // months. Day 304 of the year gives index 9, and the lines below make that day 30 of month 12.
  const std::int64_t month_index = (5 * of_year + 2) / 153;  // 0 is March
  const std::int64_t day = of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t ms_of_day = tow_ms % kDayMs;
  char text[64];
  // Five fields of 3 and one of 11 make 26 characters, the same stretch that ParsedEpoch.time is
  // cut from. The remainder is taken in whole milliseconds, so the seconds reach at most
  // 59.9990000 and never print as 60.
  std::snprintf(text, sizeof text, "%3lld%3lld%3lld%3lld%3lld%11.7f",
                static_cast<long long>(year % 100), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(ms_of_day / 3600000),
                static_cast<long long>(ms_of_day / 60000 % 60),
                static_cast<double>(ms_of_day % 60000) / 1000.0);
  return text;
}

// The signal-strength digit of an unsigned carrier-to-noise byte, by its table of bands.
int snr_digit(int cno) {
  static constexpr int kBandStarts[] = {13, 18, 23, 28, 33, 38, 43, 48};
  int digit = 1;
  // A byte of 45 passes the seven starts up to 43 and gives 8. Anything below 13 gives 1 and
  // anything from 48 up gives 9, which keeps the digit within the range valid_observation accepts.
  for (int start : kBandStarts) digit += cno >= start;
  return digit;
}

// Each byte is widened before its shift, so a high top byte does not land in a sign bit, and the
// result does not depend on the host's byte order. The caller must have made sure that four bytes
// are there.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

ModelRun run_model(std::span<const unsigned char> log, const Expectation& e, bool stopped) {
  ModelRun m;
  std::array<bool, 33> loss_of_lock{}, half_cycle{};
  std::size_t pos = 0;
  const std::size_t size = log.size();
  // A read of n bytes succeeds when n bytes are left, and never with no byte left at all.
  auto take = [&](std::size_t n) {
    if (pos >= size || size - pos < n) return false;
    pos += n;
    return true;
  };
  for (;;) {
    std::size_t sync = pos;
    while (sync + 1 < size && !(log[sync] == 0xB5 && log[sync + 1] == 0x62)) ++sync;
    if (sync + 1 >= size) return m;
    pos = sync + 2;
    std::size_t at = pos;
    if (!take(4)) return m;
    int cls = log[at], id = log[at + 1];
    std::size_t length = log[at + 2] | static_cast<std::size_t>(log[at + 3]) << 8;
    if (cls == 2 && id == 16) {
      std::size_t head = pos;
      if (!take(8)) return m;
      auto tow_ms = static_cast<std::int32_t>(le32(&log[head]));
      const auto week = static_cast<std::int16_t>(log[head + 4] | log[head + 5] << 8);
      int n = log[head + 6];
      // Stopped, the bytes after the log's last were never seen: a message without both of its
      // checksum bytes is dropped uncounted, its checksum still to come.
      if (stopped && n <= 16 && size - pos < 24 * static_cast<std::size_t>(n) + 2) return m;
      // A message whose checksum bytes are there and disagree is counted and changes nothing
      // else; the search goes on from its class byte. A log that ends after CK_A is tested
      // against that byte alone.
      if (n <= 16 && size - pos >= 24 * static_cast<std::size_t>(n) + 1) {
        std::uint8_t ck_a = 0, ck_b = 0;
        for (std::size_t i = at; i < pos + 24 * static_cast<std::size_t>(n); ++i) {
          ck_a = static_cast<std::uint8_t>(ck_a + log[i]);
          ck_b = static_cast<std::uint8_t>(ck_b + ck_a);
        }
        const std::size_t after = pos + 24 * static_cast<std::size_t>(n);
        const bool both = after + 1 < size;
        if (log[after] != ck_a || (both && log[after + 1] != ck_b)) {
          std::int64_t& count = m.tally[{cls, id}];
          if (count < INT32_MAX) ++count;
          pos = at;
          continue;
        }
      }
      if (n <= 16) {
        std::vector<ModelChannel> channels;
        std::vector<bool> valid;
        for (int k = 0; k < n; ++k) {
          std::size_t b = pos;
          if (!take(24)) return m;  // a cut payload ends the run; the message is lost
          ModelChannel ch{};
          ch.phase = std::bit_cast<double>(le32(&log[b]) | std::uint64_t{le32(&log[b + 4])} << 32);
          ch.pseudorange =
              std::bit_cast<double>(le32(&log[b + 8]) | std::uint64_t{le32(&log[b + 12])} << 32);
          ch.doppler = static_cast<double>(std::bit_cast<float>(le32(&log[b + 16])));
          int satellite = log[b + 20];
          ch.quality = static_cast<std::int8_t>(log[b + 21]);
          ch.cno_signed = static_cast<std::int8_t>(log[b + 22]);
          ch.snr = snr_digit(log[b + 22]);
          int indicator = log[b + 23];
          bool ok = satellite >= 1 && satellite <= 32;
          ch.prn = ok ? satellite : 0;
          const auto prn = static_cast<std::size_t>(ch.prn);
          if (indicator & 1) loss_of_lock[prn] = true;
          half_cycle[prn] = (indicator & 2) != 0;
          channels.push_back(ch);
          valid.push_back(ok);
        }
        if (e.drop) {
          for (std::size_t k = 0; k < channels.size(); ++k) {
            const ModelChannel& ch = channels[k];
            if (ch.quality >= 7 && !(std::fabs(ch.phase) <= 0.0005)) continue;
            valid[k] = false;
            ++m.drops[ch.quality == 6 ? 2 : ch.quality == 5 ? 1 : 0];
          }
        }
        bool selected = true;
        if (e.decimate) {
          double tow_s = static_cast<double>(tow_ms) * 0.001;
          auto tenths = static_cast<std::int32_t>(std::round(tow_s * 10.0));
          selected = tenths % 50 == 0;
        }
        if (selected) {
          ModelEpoch written{week, tow_ms, {}};
          for (std::size_t k = 0; k < channels.size(); ++k) {
            if (!valid[k]) continue;
            ModelChannel ch = channels[k];
            const auto prn = static_cast<std::size_t>(ch.prn);
            ch.lli = (loss_of_lock[prn] ? 1 : 0) + (half_cycle[prn] ? 2 : 0);
            written.channels.push_back(ch);
          }
          if (!written.channels.empty()) m.epochs.push_back(std::move(written));
          loss_of_lock.fill(false);
          half_cycle.fill(false);
        }
      }
    } else if (!take(length)) {
      return m;
    }
    std::int64_t& count = m.tally[{cls, id}];
    if (count < INT32_MAX) ++count;
    if (!take(2)) return m;
  }
}

std::string expected_observation(const ModelChannel& ch, const Expectation& e) {
  std::string lli(1, static_cast<char>('0' + ch.lli));
  std::string snr(1, static_cast<char>('0' + ch.snr));
  std::string digits = lli + snr;
  if (!e.quality && !e.full) {
    return f14_3(ch.phase) + digits + f14_3(ch.pseudorange) + " " + snr;
  }
  // add_argument never leaves quality and full both set, so this choice is clear: a quality dump
  // shows the quality value where a full dump shows the Doppler.
  double third = e.quality ? static_cast<double>(ch.quality) : ch.doppler;
  return f14_3(ch.phase) + digits + f14_3(ch.pseudorange) + digits + f14_3(third) + digits +
         f14_3(static_cast<double>(ch.cno_signed)) + digits;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

Invocation invocation_for(unsigned char selector) {
  // Bits 0 to 3 choose the switches in this order, bits 4 and 5 the spelling, bit 6 reverses the
  // order and bit 7 adds the extras. Selector 0x53 gives "-f " and then "-quality", so both echo
  // but only quality stays in force.
  static constexpr SwitchKind kOrder[] = {SwitchKind::quality, SwitchKind::full, SwitchKind::drop,
                                          SwitchKind::decimate};
  const int variant = (selector >> 4) & 3;
  const bool reverse = (selector & 0x40) != 0;
  const bool extras = (selector & 0x80) != 0;
  Invocation inv;
  if (extras) {
    // None of these is a switch: empty, upper case, -f with more after it, a lone dash (its
    // second character compares as a blank), a leading blank.
    for (const char* text : {"", "-Q", "-fx", "-", " -q", "quorvel.ubx"}) {
      add_argument(inv, SwitchKind::none, text);
    }
  }
  SwitchKind first = SwitchKind::none;
  for (int i = 0; i < 4; ++i) {
    int bit = reverse ? 3 - i : i;
    if ((selector & (1 << bit)) == 0) continue;
    SwitchKind kind = kOrder[bit];
    if (first == SwitchKind::none) first = kind;
    add_argument(inv, kind, spelling(kind, variant));
  }
  // Repeating the first switch tests that it echoes a second time. When it is -f and -q came in
  // between, the repeat must have no effect.
  if (extras && first != SwitchKind::none) add_argument(inv, first, spelling(first, 0));
  return inv;
}

Invocation plain_invocation(std::initializer_list<std::string_view> switches) {
  Invocation inv;
  for (std::string_view s : switches) {
    // Only these exact texts count as switches here. A longer spelling such as "-quality" would be
    // expected to do nothing, so callers have to use the two-character forms.
    SwitchKind kind = s == "-q"   ? SwitchKind::quality
                      : s == "-f" ? SwitchKind::full
                      : s == "-d" ? SwitchKind::drop
                      : s == "-r" ? SwitchKind::decimate
                                  : SwitchKind::none;
    add_argument(inv, kind, std::string(s));
  }
  return inv;
}

std::int64_t ParsedReport::count_of(int cls, int id) const {
  for (const CountLine& c : counts) {
    if (c.cls == cls && c.id == id) return c.count;
  }
  // A parsed count line holds at least 1, so 0 means that the report has no line for this class
  // and ID.
  return 0;
}

std::int64_t ParsedReport::total() const {
  std::int64_t sum = 0;
  for (const CountLine& c : counts) sum += c.count;
  return sum;
}

// Rewrites the checksums in place, so that a log with altered bytes still has its raw messages
// decoded instead of rejected. Only messages with at most 16 channels are touched, and they are
// sized by channel count as in run_model.
void repair_raw_checksums(std::span<unsigned char> log) {
  const std::size_t size = log.size();
  std::size_t pos = 0;
  while (pos + 6 <= size) {
    if (!(log[pos] == 0xB5 && log[pos + 1] == 0x62)) {
      ++pos;
      continue;
    }
    const std::size_t at = pos + 2;
    const std::size_t length = log[at + 2] | static_cast<std::size_t>(log[at + 3]) << 8;
    if (log[at] == 2 && log[at + 1] == 16 && at + 4 + 8 <= size && log[at + 4 + 6] <= 16) {
      const std::size_t end = at + 4 + 8 + 24 * static_cast<std::size_t>(log[at + 4 + 6]);
      // Without room for both checksum bytes there is nothing to write, and no later message can
      // follow.
      if (end + 2 > size) return;
      std::uint8_t ck_a = 0, ck_b = 0;
      for (std::size_t i = at; i < end; ++i) {
        ck_a = static_cast<std::uint8_t>(ck_a + log[i]);
        ck_b = static_cast<std::uint8_t>(ck_b + ck_a);
      }
      log[end] = ck_a;
      log[end + 1] = ck_b;
      pos = end + 2;
    } else {
      // This may step past the end of the log; the loop condition then stops the walk before
      // anything is read.
      pos = at + 4 + length + 2;
    }
  }
}

std::size_t model_epoch_count(std::span<const unsigned char> log, const Expectation& expect,
                              bool stopped) {
  return run_model(log, expect, stopped).epochs.size();
}

std::size_t count_sync_pairs(std::span<const unsigned char> log) {
  std::size_t pairs = 0;
  // Every counted message begins with its own pair, so the result is an upper limit on the
  // report's total. Pairs that occur inside payloads count as well, so it is no exact figure.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) pairs += log[i] == 0xB5 && log[i + 1] == 0x62;
  return pairs;
}

namespace {

// "" when standard output is a well-formed report for these switches.
std::string check_report(std::string_view out, const Expectation& expect, ParsedReport* parsed) {
  ParsedReport local;
  // Results go to the caller's object, or to a local one when none is wanted, and are cleared
  // first so that nothing from an earlier parse remains.
  ParsedReport& r = parsed != nullptr ? *parsed : local;
  r = {};
  std::vector<std::string_view> lines;
  std::string why;
  if (!split_lines(out, lines, why)) return "standard output: " + why;
  std::size_t i = 0;
  for (const std::string& echo : expect.echo) {
    const std::string_view want = std::string_view(echo).substr(0, echo.size() - 2);
    if (i >= lines.size() || lines[i] != want) {
      return describe("standard output: expected the echo \"" + std::string(want) + "\"", i + 1,
                      i < lines.size() ? lines[i] : "<end>");
    }
    ++i;
  }
  for (; i < lines.size() && lines[i].starts_with("cls,id="); ++i) {
    std::string_view l = lines[i];
    IntField cls, id, count;
    if (l.size() != 32 || !parse_int(l.substr(7, 4), 1, cls) ||
        !parse_int(l.substr(11, 4), 1, id) || l.substr(15, 8) != "  count=" ||
        !parse_int(l.substr(23, 9), 1, count) || cls.stars || id.stars || count.stars) {
      return describe("standard output: malformed count line", i + 1, l);
    }
    if (cls.value < 0 || cls.value > 255 || id.value < 0 || id.value > 255 || count.value < 1) {
      return describe("standard output: count line out of range", i + 1, l);
    }
    CountLine c{static_cast<int>(cls.value), static_cast<int>(id.value), count.value};
    // Comparing with >= refuses a repeated class and ID as well as a wrong order.
    if (!r.counts.empty() &&
        std::pair(r.counts.back().cls, r.counts.back().id) >= std::pair(c.cls, c.id)) {
      return describe("standard output: count lines not in ascending (class, ID) order", i + 1, l);
    }
    r.counts.push_back(c);
  }
  // The three drop lines must be there for every run; without -d they must all show 0.
  for (int k = 0; k < 3; ++k, ++i) {
    if (i >= lines.size()) return describe("standard output: drop line missing", i + 1, "<end>");
    std::string_view l = lines[i];
    IntField drops;
    if (l.size() != 21 || l.substr(0, 15) != test::kDropLabels[static_cast<std::size_t>(k)] ||
        !parse_int(l.substr(15, 6), 1, drops) || drops.stars || drops.value < 0) {
      return describe("standard output: malformed drop line", i + 1, l);
    }
    r.drops[static_cast<std::size_t>(k)] = drops.value;
  }
  if (i != lines.size()) return describe("standard output: text after the report", i + 1, lines[i]);
  if (!expect.drop && (r.drops[0] != 0 || r.drops[1] != 0 || r.drops[2] != 0)) {
    return "standard output: drops counted without -d";
  }
  return {};
}

// "" when the observation file is well formed for these switches.
std::string check_observation_file(std::string_view obs, const Expectation& expect,
                                   ParsedObservationFile* parsed) {
  ParsedObservationFile local;
  ParsedObservationFile& p = parsed != nullptr ? *parsed : local;
  p = {};
  std::vector<std::string_view> lines;
  std::string why;
  if (!split_lines(obs, lines, why)) return "observation file: " + why;

  const std::vector<std::string> header = expected_header(expect);
  std::size_t i = 0;
  for (const std::string& want : header) {
    if (i >= lines.size()) return describe("observation file: header line missing", i + 1, "<end>");
    std::string_view l = lines[i];
    // Line 2 holds the creation stamp, masked in the expected line; the masking reads a whole
    // file, so the line goes in behind an empty first line.
    const std::string got =
        i == 1 ? test::mask_creation_stamp("\r\n" + std::string(l)).substr(2) : std::string(l);
    if (got != want) {
      return describe("observation file: expected the header line \"" + want + "\"", i + 1, l);
    }
    ++i;
  }
  // A file that ends with the fixed header is well formed: no epoch was written. Whether one was
  // due is decided in check_outputs by comparing epoch counts.
  if (i == lines.size()) return {};

  // TIME OF FIRST OBS, END OF HEADER, then at least one epoch.
  std::string_view first_obs = lines[i];
  IntField t[5];
  bool ok = first_obs.size() == 77 && first_obs.substr(60) == "TIME OF FIRST OBS" &&
            first_obs.substr(43, 17) == "     GPS         " &&
            valid_real(first_obs.substr(30, 13), 7);
  for (std::size_t k = 0; ok && k < 5; ++k) {
    ok = parse_int(first_obs.substr(6 * k, 6), 2, t[k]) && !t[k].stars;
  }
  if (!ok) return describe("observation file: malformed TIME OF FIRST OBS line", i + 1, first_obs);
  ++i;
  const std::string_view end_of_header =
      test::kEndOfHeaderLine.substr(0, test::kEndOfHeaderLine.size() - 2);
  if (i >= lines.size() || lines[i] != end_of_header) {
    return describe("observation file: expected END OF HEADER", i + 1,
                    i < lines.size() ? lines[i] : "<end>");
  }
  ++i;
  if (i == lines.size()) return "observation file: header completed but no epoch follows";

  while (i < lines.size()) {
    const std::size_t line_no = i + 1;
    std::string_view l = lines[i++];
    ParsedEpoch epoch;
    IntField fields[7];
    // At least 35 characters means 32 in front and one satellite entry. Date fields may hold
    // asterisks, but the satellite count may not, since it tells how many lines to read next.
    bool head_ok = l.size() >= 35 && (l.size() - 32) % 3 == 0;
    for (std::size_t k = 0; head_ok && k < 5; ++k) {
      head_ok = parse_int(l.substr(3 * k, 3), 1, fields[k]);
    }
    head_ok = head_ok && valid_real(l.substr(15, 11), 7) && l.substr(26, 3) == "  0" &&
              parse_int(l.substr(29, 3), 1, fields[6]) && !fields[6].stars &&
              fields[6].value >= 1 && fields[6].value <= 16;
    if (!head_ok) return describe("observation file: malformed epoch line", line_no, l);
    epoch.time = l.substr(0, 26);
    const auto total = static_cast<std::size_t>(fields[6].value);
    if ((l.size() - 32) / 3 != std::min(total, kSatellitesPerLine) ||
        !parse_entries(l, 32, epoch.prns)) {
      return describe("observation file: epoch line does not list its satellites", line_no, l);
    }
    // Each pass adds exactly rest satellites or fails, so the loop ends. With 14 satellites the
    // first line has 32 + 36 characters and the continuation 32 + 6.
    while (epoch.prns.size() < total) {
      std::size_t rest = std::min(total - epoch.prns.size(), kSatellitesPerLine);
      if (i >= lines.size())
        return describe("observation file: continuation line missing", i + 1, "<end>");
      std::string_view c = lines[i++];
      if (c.size() != 32 + 3 * rest || !all_of(c.substr(0, 32), ' ') ||
          !parse_entries(c, 32, epoch.prns)) {
        return describe("observation file: malformed continuation line", i, c);
      }
    }
    for (std::size_t k = 0; k < total; ++k) {
      if (i >= lines.size())
        return describe("observation file: observation line missing", i + 1, "<end>");
      std::string_view o = lines[i++];
      if (!valid_observation(o, expect)) {
        return describe("observation file: malformed observation line", i, o);
      }
      epoch.observations.emplace_back(o);
    }
    if (p.epochs.empty()) {
      // The first epoch line repeats TIME OF FIRST OBS, the year reduced to two digits.
      long long year2 = t[0].value - 100 * (t[0].value / 100);
      long long expected[5] = {year2, t[1].value, t[2].value, t[3].value, t[4].value};
      for (int k = 0; k < 5; ++k) {
        // Three places hold only -99 to 999, so a value outside that range cannot be compared with
        // the epoch line.
        bool fits = expected[k] >= -99 && expected[k] <= 999;
        if (fits && (fields[k].stars || fields[k].value != expected[k])) {
          return describe("observation file: first epoch does not match TIME OF FIRST OBS", line_no,
                          l);
        }
      }
      std::string_view s13 = first_obs.substr(30, 13), s11 = l.substr(15, 11);
      // The seconds stand in fields of 13 and 11 characters, so only the text after the blanks can
      // be compared. valid_real has accepted both fields, so each has a character that is not
      // blank.
      s13.remove_prefix(s13.find_first_not_of(' '));
      s11.remove_prefix(s11.find_first_not_of(' '));
      if (!all_of(s11, '*') && s11 != s13) {
        return describe("observation file: first epoch seconds differ from TIME OF FIRST OBS",
                        line_no, l);
      }
    }
    p.epochs.push_back(std::move(epoch));
  }
  return {};
}

}  // namespace

std::string check_outputs(std::span<const unsigned char> log, const Expectation& expect,
                          std::string_view out, std::string_view obs, ParsedRun* parsed,
                          bool stopped) {
  ParsedRun local;
  ParsedRun& p = parsed != nullptr ? *parsed : local;
  if (std::string why = check_report(out, expect, &p.report); !why.empty()) return why;
  if (std::string why = check_observation_file(obs, expect, &p.obs); !why.empty()) return why;

  const std::size_t pairs = count_sync_pairs(log);
  if (p.report.total() > static_cast<std::int64_t>(pairs)) {
    return "report counts " + std::to_string(p.report.total()) + " messages, the log holds only " +
           std::to_string(pairs) + " sync pairs";
  }

  const ModelRun model = run_model(log, expect, stopped);
  std::size_t k = 0;
  for (const auto& [key, count] : model.tally) {
    if (k >= p.report.counts.size() || p.report.counts[k].cls != key.first ||
        p.report.counts[k].id != key.second || p.report.counts[k].count != count) {
      return "report: expected cls,id=" + std::to_string(key.first) + "," +
             std::to_string(key.second) + " count=" + std::to_string(count) + " as count line " +
             std::to_string(k + 1);
    }
    ++k;
  }
  if (k != p.report.counts.size()) return "report: more count lines than messages";
  if (p.report.drops != model.drops) {
    return "report: drop counts " + std::to_string(p.report.drops[0]) + "/" +
           std::to_string(p.report.drops[1]) + "/" + std::to_string(p.report.drops[2]) +
           ", expected " + std::to_string(model.drops[0]) + "/" + std::to_string(model.drops[1]) +
           "/" + std::to_string(model.drops[2]);
  }
  if (p.obs.epochs.size() != model.epochs.size()) {
    return "observation file: " + std::to_string(p.obs.epochs.size()) + " epochs, expected " +
           std::to_string(model.epochs.size());
  }
  for (std::size_t e = 0; e < model.epochs.size(); ++e) {
    const ParsedEpoch& got = p.obs.epochs[e];
    const std::vector<ModelChannel>& want = model.epochs[e].channels;
    std::string where = "observation file, epoch " + std::to_string(e + 1) + ": ";
    const std::string time = exact_epoch_time(model.epochs[e].week, model.epochs[e].tow_ms);
    if (!time.empty() && got.time != time) {
      return where + "time \"" + got.time + "\", expected \"" + time + "\"";
    }
    if (got.prns.size() != want.size()) return where + "wrong satellite count";
    for (std::size_t c = 0; c < want.size(); ++c) {
      if (got.prns[c] != want[c].prn)
        return where + "satellite " + std::to_string(c + 1) + " differs";
      std::string line = expected_observation(want[c], expect);
      if (got.observations[c] != line) {
        return where + "observation " + std::to_string(c + 1) + " is \"" + got.observations[c] +
               "\", expected \"" + line + "\"";
      }
    }
  }
  return {};
}

FuzzInput split_fuzz_input(std::span<const unsigned char> data) {
  FuzzInput input;
  if (data.empty()) return input;
  input.selector = data[0];
  input.log = data.subspan(1);
  const std::size_t trailer = kPlanSize + kPlanMarker.size();
  if (input.log.size() < trailer) return input;
  const std::span<const unsigned char> marker = input.log.last(kPlanMarker.size());
  if (!std::equal(marker.begin(), marker.end(), kPlanMarker.begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return input;
  }
  StreamingPlan plan{};
  std::copy_n(input.log.end() - static_cast<std::ptrdiff_t>(trailer), kPlanSize, plan.begin());
  input.plan = plan;
  input.log = input.log.first(input.log.size() - trailer);
  return input;
}

std::string check_fuzz_case(std::span<const unsigned char> data) {
  const FuzzInput input = split_fuzz_input(data);
  const std::span<const unsigned char> log = input.log;
  const Invocation inv = invocation_for(input.selector);

  const InProcessRun direct = run_in_process(log, inv.arguments);
  if (direct.status != 0 || !direct.err.empty()) {
    return "run from memory ended with status " + std::to_string(direct.status) + ", stderr \"" +
           direct.err + "\"";
  }
  if (std::string why = check_outputs(log, inv.expect, direct.out, direct.obs); !why.empty()) {
    return why;
  }

  // Read sizes that put every field across a refill (single bytes only for short logs, where
  // a read call per byte stays cheap), and output buffers at their smallest. The second run also
  // takes another vector unit than the first (the run's own), in turn by the log's size, so that
  // a campaign runs every unit this build and this processor have: every unit must write the
  // same.
  static constexpr std::size_t kShortLogReads[] = {1, 2, 3, 8};
  static constexpr std::size_t kLongLogReads[] = {7, 25, 61, 4096};
  const std::size_t capacity =
      log.size() <= 512 ? kShortLogReads[log.size() % 4] : kLongLogReads[log.size() % 4];
  const VectorUnit own = current_vector_unit();
  std::vector<VectorUnit> others;
  for (std::size_t u = 0; u < quorvel::kVectorUnitCount; ++u) {
    const auto unit = static_cast<VectorUnit>(u);
    if (unit != own && quorvel::vector_unit_available(unit)) others.push_back(unit);
  }
  if (!others.empty()) set_vector_unit_for_tests(others[log.size() % others.size()]);
  const InProcessRun refilled = run_in_process(log, inv.arguments, capacity, 1);
  set_vector_unit_for_tests(own);
  if (refilled.status != 0 || !refilled.err.empty()) {
    return "run in reads of " + std::to_string(capacity) + " bytes ended with status " +
           std::to_string(refilled.status) + ", stderr \"" + refilled.err + "\"";
  }
  if (refilled.out != direct.out) {
    return "standard output differs when read in pieces of " + std::to_string(capacity) + " bytes";
  }
  if (test::mask_creation_stamp(refilled.obs) != test::mask_creation_stamp(direct.obs)) {
    return "observation file differs when read in pieces of " + std::to_string(capacity) + " bytes";
  }
  return {};
}

}  // namespace quorvel::fuzzing
