/*
 * Turns command-line arguments into RunOptions fields and echoes each recognised switch. DOARGS
 * copies every non-empty argument into a fixed blank-padded buffer and passes it to DOARG, which
 * tests the switches in turn and takes the first match. Settings accumulate in the global
 * RunOptions until INIARGS resets it.
 */
#include "switches.hpp"

#include <algorithm>
#include <cstring>

#include "../rinex/record_writer.hpp"
#include "records.hpp"

namespace quorvel {

namespace {
// Looks at two characters only, so "-dxyz" counts as -d.
bool starts_with_pair(const char (&buffer)[kArgumentBufferSize], char c1, char c2) {
  return buffer[0] == c1 && buffer[1] == c2;
}
}  // namespace

void INIARGS() { RunOptions = RunOptionsRecord{}; }

void DOARGS(OutStream& out, std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    // The length as a signed 16-bit count, held at its largest value for longer arguments.
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(argument.size(), INT16_MAX));
    if (length <= 0) continue;
    char buffer[kArgumentBufferSize];
    // A 300-character argument keeps 255 characters here while length stays 300, so DOARG caps the
    // length again before viewing the buffer.
    std::size_t kept = std::min(argument.size(), kArgumentBufferSize);
    std::memcpy(buffer, argument.data(), kept);
    std::memset(buffer + kept, ' ', kArgumentBufferSize - kept);
    DOARG(out, buffer, length);
  }
}

void DOARG(OutStream& out, const char (&buffer)[kArgumentBufferSize], std::int32_t length) {
  if (starts_with_pair(buffer, '-', 'q')) {
    PUTLIN(out, "q -- quality indicator dump");
    RunOptions.quality_dump = true;
    // Together with the guard below, this makes -q win over -f in either order, though an earlier
    // -f has already been echoed.
    RunOptions.full_dump = false;
    return;
  }
  if (!RunOptions.quality_dump) {
    // -f is matched on the whole argument, trailing blanks ignored.
    std::string_view text(
        buffer, std::min<std::size_t>(static_cast<std::size_t>(length), kArgumentBufferSize));
    std::size_t last = text.find_last_not_of(' ');
    text = last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
    if (text == "-f") {
      PUTLIN(out, "f -- full dump of data");
      RunOptions.full_dump = true;
      return;
    }
  }
  if (starts_with_pair(buffer, '-', 'd')) {
    PUTLIN(out, "d -- drop bad phase");
    RunOptions.drop_bad_phase = true;
    return;
  }
  if (starts_with_pair(buffer, '-', 'r')) {
    PUTLIN(out, "r -- decimate to 5 seconds");
    RunOptions.decimation_s = 5;
  }
}

}  // namespace quorvel
