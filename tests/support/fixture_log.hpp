// The log behind the golden files: a few epochs that between them meet every rule of the
// conversion (a whole minute delivered as second 60 of the minute before, satellites past 12, a
// satellite byte of 0, every quality class, a value too wide for its column, loss-of-lock bits,
// 17 channels announced, frames of other classes, and a last message cut by the end of the log).
#pragma once

#include <cstdint>
#include <string>

#include "ubx_builder.hpp"

namespace quorvel::test {

// One channel of the larger epochs, its values derived from the PRN so that every observation
// line differs: the .125 and .25 fractions are exact in binary and show as written.
Channel numbered(std::uint8_t prn, std::uint8_t loss_of_lock = 0);

// Times of week in ms; with -r only 60000, 65000 and 70000 are kept.
Bytes fixture_log();

std::string text_of(const Bytes& bytes);

}  // namespace quorvel::test
