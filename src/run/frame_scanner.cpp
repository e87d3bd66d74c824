#include <span>

#include "../io/le_fields.hpp"
#include "../raw/raw_decoder.hpp"
#include "conversion.hpp"
#include "records.hpp"

namespace quorvel {

namespace {
constexpr std::int32_t kClassRxm = 0x02;
constexpr std::int32_t kIdRaw = 0x10;

// Frame header after the sync pair, in frame order.
constexpr int kHeaderClass = 0;   // uint8
constexpr int kHeaderId = 1;      // uint8
constexpr int kHeaderLength = 2;  // uint16, payload bytes
static_assert(kHeaderLength + 2 == kFrameHeadSize);
}  // namespace

void scan_frames(InputReader& input, OutStream& obs, bool& header_pending) {
  // Any read that meets the end of the input ends the scan; the frame in hand is dropped.
  for (;;) {
    if (!input.find_sync()) return;
    // A damaged raw-measurement message sends the search back to its class byte.
    input.mark();
    unsigned char header[kFrameHeadSize];
    if (!input.read(header, kFrameHeadSize)) return;
    std::int32_t cls = MYBYTE(le_u8(header + kHeaderClass));
    std::int32_t id = MYBYTE(le_u8(header + kHeaderId));
    std::int32_t length = MYSHORT(le_u16(header + kHeaderLength));
    std::int32_t& tally = MessageTally[static_cast<std::size_t>(cls)][static_cast<std::size_t>(id)];
    if (cls == kClassRxm && id == kIdRaw) {
      // The decoder reads its own payload; the checksum is taken from wherever it stopped.
      RawOutcome outcome = DORAW(input, obs, header_pending, std::span(header));
      if (outcome == RawOutcome::input_ended) return;
      if (outcome == RawOutcome::damaged) {
        // Counted like any message, then searched again from inside: frames whose bytes it
        // swallowed are found and handled normally.
        raise_count(tally);
        input.rewind_to_mark();
        continue;
      }
    } else if (!input.skip(static_cast<std::size_t>(length))) {
      return;
    }
    // Counted before the checksum read, so a frame cut inside its checksum still counts.
    raise_count(tally);
    unsigned char checksum[kChecksumSize];
    if (!input.read(checksum, kChecksumSize)) return;
  }
}

}  // namespace quorvel
