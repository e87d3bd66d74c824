/*
 * Holds a run's output against its stored file and words the first difference for a test message;
 * in update mode the same call overwrites the stored file instead. golden_mismatch finds the first
 * differing byte, turns it into a line number and has line_of quote that line from both texts.
 */
#include "golden.hpp"

#include <algorithm>
#include <cstdlib>

#include "files.hpp"

namespace quorvel::test {

namespace {

// Line `number` (from 1) of `text` in quotes, without its line end; past the last line,
// "<end of file>".
std::string line_of(std::string_view text, std::size_t number) {
  for (std::size_t n = 1; !text.empty(); ++n) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (n == number) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string quoted = "\"";
      quoted.append(line);
      quoted += '"';
      return quoted;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "<end of file>";
}

}  // namespace

bool updating_goldens() {
  const char* v = std::getenv("QUORVEL_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

std::filesystem::path golden_path(std::string_view name) {
  return std::filesystem::path(QUORVEL_TEST_DATA) / name;
}

std::string golden_text(std::string_view name) { return read_file(golden_path(name)); }

std::string golden_mismatch(std::string_view name, std::string_view actual) {
  const std::filesystem::path path = golden_path(name);
  if (updating_goldens()) {
    write_file(path, actual);
    return {};
  }
  // Checked before reading, since a missing file reads as "" and would equal an empty output.
  if (!std::filesystem::exists(path)) return "missing golden file " + path.string();
  const std::string expected = read_file(path);
  if (expected == actual) return {};
  // When one text is the start of the other, this stops at the end of the shorter.
  const auto [at, ignored] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  // Everything before the difference is equal, so the number fits both texts.
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(expected.begin(), at, '\n'));
  std::string why = "differs from ";
  why += path.string();
  why += " at byte " + std::to_string(at - expected.begin());
  why += ", line " + std::to_string(line);
  why += " (" + std::to_string(actual.size()) + " bytes, expected ";
  why += std::to_string(expected.size()) + ")\n  expected: ";
  why += line_of(expected, line);
  why += "\n  actual:   ";
  why += line_of(actual, line);
  return why;
}

}  // namespace quorvel::test
