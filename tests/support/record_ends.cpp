/*
 * Finds the byte positions at which an observation file may stop without cutting a record, and
 * checks a shortened file against them. observation_record_ends walks the text from the header
 * through each epoch, using the satellite count to know how many lines must follow.
 * whole_records_problem then asks that the cut file's length be one of the whole file's ends and
 * that its bytes match, apart from the creation stamp.
 */
#include "record_ends.hpp"

#include <algorithm>
#include <charconv>

#include "expected_text.hpp"

namespace quorvel::test {

namespace {

constexpr std::size_t kSatellitesPerLine = 12;
constexpr std::size_t kEpochHeadWidth = 32;  // columns before the first satellite entry

// The line starting at `pos` without its CR LF, or no value when the file ends inside it.
bool next_line(std::string_view obs, std::size_t& pos, std::string_view& line) {
  // On failure pos and line stay as they were, and a lone CR or LF does not end a line.
  const std::size_t end = obs.find("\r\n", pos);
  if (end == std::string_view::npos) return false;
  line = obs.substr(pos, end - pos);
  pos = end + 2;
  return true;
}

}  // namespace

RecordEnds observation_record_ends(std::string_view obs) {
  RecordEnds r;
  // A file with nothing written yet counts as whole.
  r.ends.push_back(0);
  if (obs.empty()) return r;
  std::size_t pos = obs.find(kLastStartLine);
  if (pos == std::string_view::npos) {
    r.problem = "no complete header";
    return r;
  }
  // The header up to this line is a record of its own; the two header lines after it belong to the
  // first epoch's record, so no end lies between them.
  pos += kLastStartLine.size();
  r.ends.push_back(pos);
  bool first = true;
  while (pos < obs.size()) {
    const std::size_t start = pos;
    // The message gives the start of the record, not of the faulty line, and the ends found before
    // it are kept.
    auto fail = [&](std::string what) {
      r.problem = what + " at byte " + std::to_string(start);
      return r;
    };
    std::string_view line;
    if (first) {
      std::string_view end_of_header;
      if (!next_line(obs, pos, line) || !line.ends_with("TIME OF FIRST OBS") ||
          !next_line(obs, pos, end_of_header) ||
          std::string(end_of_header) + "\r\n" != kEndOfHeaderLine) {
        return fail("no TIME OF FIRST OBS and END OF HEADER before the first epoch");
      }
    }
    const std::size_t epoch_start = pos;
    if (!next_line(obs, pos, line)) return fail("a cut epoch line");
    std::string_view count = line.size() >= kEpochHeadWidth ? line.substr(29, 3) : "";
    // from_chars takes no leading spaces, so "  7" becomes "7"; three blanks leave nothing and
    // fail below.
    count.remove_prefix(std::min(count.find_first_not_of(' '), count.size()));
    std::size_t satellites = 0;
    const auto parsed = std::from_chars(count.data(), count.data() + count.size(), satellites);
    // The number must fill the field: "1x" stops at the x and is refused.
    if (count.empty() || parsed.ptr != count.data() + count.size()) {
      return fail("no epoch line where one belongs");
    }
    const std::size_t on_line = std::min(satellites, kSatellitesPerLine);
    if (line.size() != kEpochHeadWidth + 3 * on_line) {
      return fail("an epoch line that does not list its satellites");
    }
    if (satellites > kSatellitesPerLine &&
        (!next_line(obs, pos, line) ||
         line.size() != kEpochHeadWidth + 3 * (satellites - kSatellitesPerLine))) {
      return fail("no continuation line");
    }
    for (std::size_t k = 0; k < satellites; ++k) {
      if (!next_line(obs, pos, line) || (line.size() != 32 && line.size() != 64)) {
        return fail("an epoch with " + std::to_string(k) + " of its " + std::to_string(satellites) +
                    " observation lines");
      }
    }
    // Counted from the epoch line, without the header lines before the first one.
    r.largest_epoch = std::max(r.largest_epoch, pos - epoch_start);
    r.ends.push_back(pos);
    first = false;
  }
  return r;
}

std::size_t last_record_end_within(const RecordEnds& whole, std::size_t limit) {
  std::size_t last = 0;
  // The ends ascend and begin with 0, so the last one that fits is the largest, and 0 when no
  // other does.
  for (std::size_t end : whole.ends) {
    if (end <= limit) last = end;
  }
  return last;
}

std::string whole_records_problem(std::string_view cut, std::string_view whole) {
  return whole_records_problem(cut, whole, observation_record_ends(whole));
}

// Takes the ends ready-made, so that many cuts of one file need only one walk; they must come from
// the same whole text.
std::string whole_records_problem(std::string_view cut, std::string_view whole,
                                  const RecordEnds& whole_ends) {
  if (!whole_ends.problem.empty()) return "the undisturbed file: " + whole_ends.problem;
  // Being one of the ends also means that cut is no longer than whole, which the comparisons below
  // rely on.
  if (!std::binary_search(whole_ends.ends.begin(), whole_ends.ends.end(), cut.size())) {
    const RecordEnds own = observation_record_ends(cut);
    return "ends at byte " + std::to_string(cut.size()) + ", inside a record" +
           (own.problem.empty() ? "" : " (" + own.problem + ")");
  }
  // The creation stamp lies in the second line; past the header the bytes compare as they are.
  const std::size_t head = std::min(cut.size(), std::size_t{1024});
  const std::string a = mask_creation_stamp(cut.substr(0, head));
  const std::string b = mask_creation_stamp(whole.substr(0, head));
  if (a != b) return "the header differs from the undisturbed file's";
  // For a cut of at most 1024 bytes both sides are empty here, as the masked comparison has
  // covered it all.
  if (cut.substr(head) != whole.substr(head, cut.size() - head)) {
    const auto differ = std::mismatch(cut.begin(), cut.end(), whole.begin()).first;
    return "differs from the undisturbed file at byte " + std::to_string(differ - cut.begin());
  }
  return {};
}

}  // namespace quorvel::test
