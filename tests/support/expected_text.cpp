#include "expected_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "golden.hpp"
#include "rinex/obs_header.hpp"

namespace quorvel::test {

namespace {

// Start of line 2 in the file, or npos.
std::size_t line2_start(std::string_view obs) {
  const std::size_t end1 = obs.find("\r\n");
  return end1 == std::string_view::npos ? std::string_view::npos : end1 + 2;
}

bool fits_mask(char c, char mask) { return mask == 'X' ? c >= '0' && c <= '9' : c == mask; }

}  // namespace

GoldenLine::operator std::string_view() const {
  // Each golden is read once and kept for the program's life, so the views stay valid.
  static std::mutex guard;
  // Map nodes do not move when others are added, so a view into one golden survives later
  // insertions.
  static std::map<std::string, std::string, std::less<>> goldens;
  const std::lock_guard<std::mutex> lock(guard);
  auto it = goldens.find(golden_);
  if (it == goldens.end()) it = goldens.emplace(golden_, golden_text(golden_)).first;
  std::string_view text = it->second;
  for (std::size_t n = 1; n < number_ && !text.empty(); ++n) {
    const std::size_t end = text.find('\n');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos) {
    std::fprintf(stderr, "%s has no line %zu ending in CR LF\n",
                 golden_path(golden_).string().c_str(), number_);
    std::abort();
  }
  return text.substr(0, end + 2);
}

std::string program_line(std::string_view stamp, std::string_view version) {
  // With a six-character version the text before the stamp is 9 + 6 + 25 = 40 characters, which is
  // kStampOffset; another length shifts the stamp.
  return "quorvel  " + std::string(version) + "     your name here      " + std::string(stamp) +
         "ET PGM / RUN BY / DATE\r\n";
}

std::string antenna_line() {
  std::string data(kAntennaNumber);
  data.resize(20, ' ');
  data += "u-blox ANN-MS-0-005";
  data.resize(60, ' ');
  return data + "ANT # / TYPE\r\n";
}

std::string position_line() {
  char data[64];
  // Three fields of 14 and a blank one of 18 fill the 60 columns before the label.
  std::snprintf(data, sizeof data, "%14.4f%14.4f%14.4f%18s", kApproxPosition[0], kApproxPosition[1],
                kApproxPosition[2], "");
  return std::string(data) + "APPROX POSITION XYZ\r\n";
}

std::string_view creation_stamp(std::string_view obs) {
  const std::size_t line2 = line2_start(obs);
  // The npos test must come first, since adding the offset to npos would wrap round to a small
  // number.
  if (line2 == std::string_view::npos || obs.size() < line2 + kStampOffset + kStampMask.size()) {
    return {};
  }
  return obs.substr(line2 + kStampOffset, kStampMask.size());
}

std::string creation_stamp_problem(std::string_view obs) {
  const std::string_view stamp = creation_stamp(obs);
  if (stamp.empty()) return "the observation file is too short for a header";
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (!fits_mask(stamp[i], kStampMask[i])) {
      return "creation stamp in columns 41-57 is malformed: '" + std::string(stamp) + "'";
    }
  }
  return {};
}

std::string mask_creation_stamp(std::string_view obs) {
  std::string masked(obs);
  if (creation_stamp(obs).empty()) return masked;
  const std::size_t at = line2_start(obs) + kStampOffset;
  for (std::size_t i = 0; i < kStampMask.size(); ++i) {
    if (fits_mask(masked[at + i], kStampMask[i])) masked[at + i] = kStampMask[i];
  }
  return masked;
}

bool matches_line_pattern(std::string_view line, std::string_view pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return line == pattern;
  if (!line.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // Skipping up to line.size() inclusive lets the star take the whole remainder. For "a*c" and
  // "abbc", skips 1 and 2 fail and 3 leaves "c", which matches.
  for (std::size_t skip = star; skip <= line.size(); ++skip) {
    if (matches_line_pattern(line.substr(skip), rest)) return true;
    // Tested after the match attempt, so the rest of the pattern may itself begin with the CR LF
    // that stops the star.
    if (skip < line.size() && (line[skip] == '\r' || line[skip] == '\n')) return false;
  }
  return false;
}

}  // namespace quorvel::test
