// Fixed-column layouts, written as notation text such as "(A, 2I4, A, I9)" (A text, Iw and Iw.m
// integers, Fw.d reals, nX skips, quoted literals, $ to leave the line open, a count in front to
// repeat) and turned into constant item lists at compile time: a malformed layout does not build.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

enum class ItemKind : std::uint8_t { text, integer, real, skip, literal, no_newline };

struct LayoutItem {
  ItemKind kind = ItemKind::text;
  std::uint8_t repeat = 1;  // value descriptors: how many values the item takes
  std::uint8_t width = 0;   // Iw, Fw.d: field width; nX: n
  std::uint8_t digits = 0;  // Iw.m: m (1 for Iw); Fw.d: d
  std::uint8_t literal_size = 0;
  char literal[15] = {};

  constexpr std::string_view literal_text() const { return {literal, literal_size}; }
};

struct FieldLayout {
  static constexpr int kMaxItems = 16;
  LayoutItem items[kMaxItems] = {};
  int count = 0;
};

namespace layout_detail {

// Not constexpr: reaching it during compile-time parsing stops the build with `why` shown.
inline void malformed(const char* why) { (void)why; }

consteval bool is_digit(char c) { return c >= '0' && c <= '9'; }

consteval int number(std::string_view s, std::size_t& i) {
  if (i >= s.size() || !is_digit(s[i])) malformed("number expected");
  int v = 0;
  while (i < s.size() && is_digit(s[i])) {
    v = v * 10 + (s[i] - '0');
    if (v > 255) malformed("number too large");
    ++i;
  }
  return v;
}

consteval void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

}  // namespace layout_detail

// "(5I3, F11.7, I3, I3, $)" -> items. Accepts A, Iw, Iw.m, Fw.d, nX, "literal", $ and repeat
// counts before value descriptors.
consteval FieldLayout parse_layout(std::string_view s) {
  using namespace layout_detail;
  FieldLayout layout;
  std::size_t i = 0;
  skip_blanks(s, i);
  if (i >= s.size() || s[i] != '(') malformed("layout must start with (");
  ++i;
  for (;;) {
    skip_blanks(s, i);
    if (i >= s.size()) malformed("unterminated layout");
    if (layout.count == FieldLayout::kMaxItems) malformed("too many items");
    LayoutItem item;
    if (s[i] == '"') {
      ++i;
      item.kind = ItemKind::literal;
      while (i < s.size() && s[i] != '"') {
        if (item.literal_size == sizeof item.literal) malformed("literal too long");
        item.literal[item.literal_size++] = s[i++];
      }
      if (i >= s.size()) malformed("unterminated literal");
      ++i;
    } else if (s[i] == '$') {
      item.kind = ItemKind::no_newline;
      ++i;
    } else {
      int count = 1;
      bool counted = is_digit(s[i]);
      if (counted) count = number(s, i);
      if (i >= s.size()) malformed("descriptor expected");
      char letter = s[i++];
      if (count < 1) malformed("zero count");
      if (letter == 'X') {
        if (!counted) malformed("nX needs n");
        item.kind = ItemKind::skip;
        item.width = static_cast<std::uint8_t>(count);
      } else {
        item.repeat = static_cast<std::uint8_t>(count);
        if (letter == 'A') {
          item.kind = ItemKind::text;
        } else if (letter == 'I') {
          item.kind = ItemKind::integer;
          item.width = static_cast<std::uint8_t>(number(s, i));
          item.digits = 1;
          if (i < s.size() && s[i] == '.') {
            ++i;
            item.digits = static_cast<std::uint8_t>(number(s, i));
          }
          if (item.width < 1) malformed("zero width");
        } else if (letter == 'F') {
          item.kind = ItemKind::real;
          item.width = static_cast<std::uint8_t>(number(s, i));
          if (i >= s.size() || s[i] != '.') malformed("Fw.d needs .d");
          ++i;
          item.digits = static_cast<std::uint8_t>(number(s, i));
          if (item.width < item.digits + 1) malformed("Fw.d needs w > d");
        } else {
          malformed("unknown descriptor");
        }
      }
    }
    layout.items[layout.count++] = item;
    skip_blanks(s, i);
    if (i >= s.size()) malformed("unterminated layout");
    if (s[i] == ')') {
      ++i;
      break;
    }
    if (s[i] != ',') malformed(", or ) expected");
    ++i;
  }
  skip_blanks(s, i);
  if (i != s.size()) malformed("text after layout");
  return layout;
}

// The layouts of every record the program writes.
namespace layouts {
inline constexpr FieldLayout kCountLine = parse_layout("(A, 2I4, A, I9)");
inline constexpr FieldLayout kDropLine = parse_layout("(A, I6)");
inline constexpr FieldLayout kHeaderLine = parse_layout("(A, A)");
inline constexpr FieldLayout kProgramLine =
    parse_layout("(A, A, A, I4, 2I2.2, I3.2, A, I2.2, A, I2.2, A, A)");
inline constexpr FieldLayout kFirstObsLine = parse_layout("(5I6.2, F13.7, A, A)");
inline constexpr FieldLayout kEpochHead = parse_layout("(5I3, F11.7, I3, I3, $)");
// The same head in two parts, written one after the other: the fields that change once a minute
// (year, month, day, hour, minute), then the seconds, the flag and the satellite count.
inline constexpr FieldLayout kEpochMinute = parse_layout("(5I3, $)");
inline constexpr FieldLayout kEpochSecond = parse_layout("(F11.7, I3, I3, $)");
inline constexpr FieldLayout kSatellite = parse_layout("(\"G\", I2, $)");
inline constexpr FieldLayout kOpenText = parse_layout("(A, $)");
// With no values this is the empty record: it only ends the line.
inline constexpr FieldLayout kEmptyRecord = parse_layout("(A)");
inline constexpr FieldLayout kObsFull =
    parse_layout("(F14.3, 2I1, F14.3, 2I1, F14.3, 2I1, F14.3, 2I1)");
inline constexpr FieldLayout kObsDefault = parse_layout("(F14.3, 2I1, F14.3, 1X, I1)");
}  // namespace layouts

}  // namespace quorvel
