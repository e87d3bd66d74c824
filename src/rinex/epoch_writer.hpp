// The epoch record: epoch line with its satellite list, then one observation line per valid
// channel in the layout the switches choose.
#pragma once

#include "../io/out_stream.hpp"

namespace quorvel {

// Writes EpochTable as one epoch record, completing the header first while it is pending.
void write_epoch(OutStream& obs, bool& header_pending);

}  // namespace quorvel
