// The raw-measurement message (class 0x02, ID 0x10): decoding, screening and writing of one
// epoch, and the small routines shared with the writers.
#pragma once

#include <cstdint>

#include "../rinex/out_stream.hpp"
#include "../run/input_reader.hpp"

namespace quorvel {

// Reads one payload straight from the input, standing on its first byte: the 8-byte head, then
// one 24-byte block per channel (none when the head announces more than 16). The declared frame
// length is not consulted. False when the input ends inside the payload: the message is then
// dropped unwritten, like any frame cut by the end of the log.
[[nodiscard]] bool DORAW(InputReader& input, OutStream& obs, bool& header_pending);

std::int32_t MYBYTE(std::int8_t b);
std::int32_t MYSHORT(std::int16_t w);
std::int32_t MAPSNR(std::int32_t cno);
bool LBIT0(std::int32_t i);
bool LBIT1(std::int32_t i);
std::int32_t LLISET(bool loss_of_lock, bool half_cycle);
void SLIPSET();

}  // namespace quorvel
