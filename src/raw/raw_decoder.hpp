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
  input_ended,  // the input ended inside the payload, or a stop signal ended it before the
                // checksum bytes: the message is dropped unwritten
};

// DORAW: decodes one raw-measurement message into EpochTable and SlipFlags, screens it, and
// writes it as an epoch record when it is selected and has a valid channel.
// Reads one payload straight from the input, standing on its first byte: the 8-byte head, then
// one 24-byte block per channel (none when the head announces more than 16). The declared frame
// length is not consulted. `frame_head` holds the class, ID and length bytes as they stood in the
// frame, for the checksum; the two bytes after the blocks are looked at, not consumed.
[[nodiscard]] RawOutcome DORAW(InputReader& input, OutStream& obs, bool& header_pending,
                               std::span<const unsigned char, kFrameHeadSize> frame_head);

// MYBYTE and MYSHORT: a byte and a 16-bit word, read unsigned, as the counts 0..255 and 0..65535
// of the frame loop and the decoder.
inline std::int32_t MYBYTE(std::uint8_t b) { return b; }
inline std::int32_t MYSHORT(std::uint16_t w) { return w; }
// The signal-strength digit 1..9 of a carrier-to-noise density in dB-Hz: (cno - 10) / 5 rounded,
// plus 1, held to 1..9 (10 dB-Hz gives 1, 30 gives 5, 50 gives 9).
std::int32_t MAPSNR(std::int32_t cno);
// Clears both arrays of SlipFlags (loss of lock, half cycle) for every PRN: at start-up and after
// every selected epoch.
void SLIPSET();

}  // namespace quorvel
