// The four switches: -q, -f, -d and -r, read once at start-up into RunOptions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "../io/out_stream.hpp"

namespace quorvel {

constexpr std::size_t kArgumentBufferSize = 255;

// Visits the arguments (command name excluded) in order; each non-empty one goes to DOARG.
void DOARGS(OutStream& out, std::span<const std::string_view> arguments);

// One argument: the 255-character blank-padded buffer and its length (> 0). Sets the switch it
// names in RunOptions and echoes it on `out`; anything else is passed over in silence.
void DOARG(OutStream& out, const char (&buffer)[kArgumentBufferSize], std::int32_t length);

// Resets RunOptions to its defaults: no dump flag, no screen, no decimation.
void INIARGS();

}  // namespace quorvel
