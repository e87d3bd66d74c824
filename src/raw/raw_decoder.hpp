// The raw-measurement message (class 0x02, ID 0x10): decoding, screening and writing of one
// epoch, and the small routines shared with the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../io/input_reader.hpp"
#include "../io/out_stream.hpp"

namespace quorvel {

// The frame bytes around a payload: class, ID and length before it; CK_A and CK_B after it.
constexpr std::size_t kFrameHeadSize = 4;
constexpr std::size_t kChecksumSize = 2;

enum class RawOutcome {
  handled,      // the payload was read and acted on (written when selected and valid, or
                // abandoned after its head); the checksum bytes come next
  damaged,      // the checksum after the blocks does not match (CK_A alone, when the input ends
                // after it): nothing was changed or written
  input_ended,  // the input ended inside the payload: the message is dropped unwritten
};

// Reads one payload straight from the input, standing on its first byte: the 8-byte head, then
// one 24-byte block per channel (none when the head announces more than 16). The declared frame
// length is not consulted. `frame_head` holds the class, ID and length bytes as they stood in the
// frame, for the checksum; the two bytes after the blocks are looked at, not consumed.
[[nodiscard]] RawOutcome DORAW(InputReader& input, OutStream& obs, bool& header_pending,
                               std::span<const unsigned char, kFrameHeadSize> frame_head);

// Byte and word as unsigned values; inline, since the frame loop calls them for every frame.
inline std::int32_t MYBYTE(std::int8_t b) { return static_cast<std::uint8_t>(b); }
inline std::int32_t MYSHORT(std::int16_t w) { return static_cast<std::uint16_t>(w); }
std::int32_t MAPSNR(std::int32_t cno);
void SLIPSET();

}  // namespace quorvel
