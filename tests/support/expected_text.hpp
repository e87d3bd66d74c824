// The fixed text the program writes, as the tests expect it, each line with its CR LF: the
// observation header, the switch echo and the drop lines; and where the creation date and time
// stand in the header, for tests that mask or read them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::test {

// ---- Observation header, in the order of the file. ----

inline constexpr std::string_view kVersionLine =
    "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\r\n";
// The program line (line 2) with its creation stamp: see program_line().
inline constexpr std::string_view kMarkerNameLine =
    "XXXX                                                        MARKER NAME\r\n";
inline constexpr std::string_view kMarkerNumberLine =
    "0001                                                        MARKER NUMBER\r\n";
inline constexpr std::string_view kObserverLine =
    "your name here      <private>                               OBSERVER / AGENCY\r\n";
inline constexpr std::string_view kReceiverLine =
    "nnnnn               u-blox LEA-4T       Firmware V5.00      REC # / TYPE / VERS\r\n";
// The antenna and position lines carry built-in values: see antenna_line(), position_line().
inline constexpr std::string_view kAntennaDeltaLine =
    "        0.0000        0.0000        0.0000                  ANTENNA: DELTA H/E/N\r\n";
inline constexpr std::string_view kWavelengthLine =
    "     1     0                                                WAVELENGTH FACT L1/2\r\n";
// With -q or -f: four observation types; otherwise two.
inline constexpr std::string_view kFourTypesLine =
    "     4    L1    C1    D1    S1                              # / TYPES OF OBSERV\r\n";
inline constexpr std::string_view kTwoTypesLine =
    "     2    L1    C1                                          # / TYPES OF OBSERV\r\n";
// A line of a golden file (tests/data), with its CR LF. The header's comment lines are read from
// the goldens, so that their text stands in one place and regenerating the goldens takes up a
// change to it. A golden without that line ends the test program with a message.
class GoldenLine {
 public:
  constexpr GoldenLine(std::string_view golden, std::size_t number)
      : golden_(golden), number_(number) {}
  operator std::string_view() const;  // NOLINT(google-explicit-constructor): used as the text
  std::size_t size() const { return std::string_view(*this).size(); }

 private:
  std::string_view golden_;
  std::size_t number_;  // from 1
};

// With -q only.
inline constexpr GoldenLine kQualityCommentLine{"quality_dump.obs", 12};
// With -r the 5-second interval and its comment; otherwise 1 second.
inline constexpr std::string_view kFiveSecondLine =
    "     5.0000                                                 INTERVAL\r\n";
inline constexpr GoldenLine kDecimationCommentLine{"decimate.obs", 13};
inline constexpr std::string_view kOneSecondLine =
    "     1.0000                                                 INTERVAL\r\n";
inline constexpr GoldenLine kSnrCommentLine{"default.obs", 13};
// The last line written at start-up, whatever the switches.
inline constexpr GoldenLine kLastStartLine{"default.obs", 14};
// Written with TIME OF FIRST OBS in front of the first epoch.
inline constexpr std::string_view kEndOfHeaderLine =
    "                                                            END OF HEADER\r\n";

// The creation date and time stand in line 2 from column 41 as "YYYYMMDD HH:MM:SS".
inline constexpr std::size_t kStampOffset = 40;  // columns counted from 0
inline constexpr std::string_view kStampMask = "XXXXXXXX XX:XX:XX";

// Line 2 with this creation stamp (shaped as kStampMask) and program version.
std::string program_line(std::string_view stamp, std::string_view version = "060509");
// Lines 7 and 8, from the antenna number and position built into the program.
std::string antenna_line();
std::string position_line();

// The creation stamp of an observation file, or "" when it has no line 2 long enough.
std::string_view creation_stamp(std::string_view obs);
// "" when the creation stamp has the shape of kStampMask, else what is wrong with it.
std::string creation_stamp_problem(std::string_view obs);
// The observation file with the digits of its creation stamp replaced by the X of kStampMask.
// Characters of another shape are left standing, so that comparisons still see them.
std::string mask_creation_stamp(std::string_view obs);

// ---- Error lines. ----

// Whether `line` is `pattern`, each * in the pattern standing for a run of characters without CR
// or LF: for the text of the system's own in an error line ("quorvel: severe (9): *denied*, ...").
bool matches_line_pattern(std::string_view line, std::string_view pattern);

// ---- Standard output. ----

inline constexpr std::string_view kEchoQuality = " q -- quality indicator dump\r\n";
inline constexpr std::string_view kEchoFull = " f -- full dump of data\r\n";
inline constexpr std::string_view kEchoDrop = " d -- drop bad phase\r\n";
inline constexpr std::string_view kEchoDecimate = " r -- decimate to 5 seconds\r\n";

inline constexpr std::string_view kDropLabels[3] = {
    "# MQI=4 drops: ", "# MQI=5 drops: ", "# MQI=6 drops: "};
// The end of every report of a run without -d.
inline constexpr std::string_view kNoDrops =
    "# MQI=4 drops:      0\r\n"
    "# MQI=5 drops:      0\r\n"
    "# MQI=6 drops:      0\r\n";

}  // namespace quorvel::test
