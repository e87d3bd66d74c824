#include "raw_decoder.hpp"

#include <cmath>

#include "../io/le_fields.hpp"
#include "../rinex/epoch_writer.hpp"
#include "channel_blocks.hpp"
#include "gps_time.hpp"
#include "records.hpp"
#include "screening.hpp"
#include "ubx_checksum.hpp"

namespace quorvel {

namespace {

// Payload head, in payload order.
constexpr int kHeadSize = 8;
constexpr int kHeadTowMs = 0;        // int32, time of week, ms (GPS time)
constexpr int kHeadWeek = 4;         // int16, GPS week
constexpr int kHeadNumChannels = 6;  // uint8, channel blocks that follow
// offset 7: reserved

static_assert(kHeadNumChannels + 2 == kHeadSize);

// A damaged message sends the scanner back to its class byte: the reader must still hold every
// byte from there to the checksum bytes that the test below looks at.
static_assert(InputReader::kMaxRewind >=
              kFrameHeadSize + kHeadSize + kMaxChannels * channel_block::kSize + kChecksumSize);

}  // namespace

std::int32_t MAPSNR(std::int32_t cno) {
  double x = static_cast<double>(cno - 10) * 0.2;
  auto digit = static_cast<std::int32_t>(std::round(x)) + 1;  // halves away from zero
  if (digit < 1) digit = 1;
  if (digit > 9) digit = 9;
  return digit;
}

void SLIPSET() {
  SlipFlags.loss_of_lock.fill(false);
  SlipFlags.half_cycle.fill(false);
}

namespace {
// A payload as DORAW reads it: the head and the channel blocks, and the checksum bytes after them
// as far as the input holds them.
struct Payload {
  const unsigned char* bytes = nullptr;  // the head, then the blocks
  std::size_t channels = 0;
  unsigned char checksum[kChecksumSize] = {};
  std::size_t present = 0;  // checksum bytes the input holds: 2, or 1 or 0 at its end
};

// Reads the payload standing on its first byte: in place when the reader holds it and the two
// bytes after it, else copied into `copy`. False, with `outcome` set, when there is none to
// decode: the head announces more than 16 channels (handled, the head alone read) or the input
// ends inside the payload, or a stop by a signal ends it before the checksum bytes (input_ended).
bool read_payload(InputReader& input, unsigned char* copy, Payload& payload, RawOutcome& outcome) {
  outcome = RawOutcome::handled;
  if (const unsigned char* head = input.view(kHeadSize); head != nullptr) {
    const auto n = static_cast<std::size_t>(MYBYTE(head[kHeadNumChannels]));
    const std::size_t size = kHeadSize + n * channel_block::kSize;
    // Bytes in view are there to skip.
    if (n > kMaxChannels) {
      (void)input.skip(kHeadSize);
      return false;
    }
    if (const unsigned char* bytes = input.view(size + kChecksumSize); bytes != nullptr) {
      payload = {bytes, n, {bytes[size], bytes[size + 1]}, kChecksumSize};
      (void)input.skip(size);
      return true;
    }
  }
  outcome = RawOutcome::input_ended;
  if (!input.read(copy, kHeadSize)) return false;
  const auto n = static_cast<std::size_t>(MYBYTE(copy[kHeadNumChannels]));
  // More channels than a receiver of this class tracks: abandoned after the head, and the
  // scanner resynchronises inside the blocks.
  if (n > kMaxChannels) {
    outcome = RawOutcome::handled;
    return false;
  }
  const std::size_t block_bytes = n * channel_block::kSize;
  // No read at all for zero channels: an empty read at the end of the input would end the run.
  if (block_bytes > 0 && !input.read(copy + kHeadSize, block_bytes)) return false;
  payload.bytes = copy;
  payload.channels = n;
  payload.present = input.peek_pair(payload.checksum);
  // A run stopped by a signal has not met the end of its log: the checksum bytes are still to
  // come, and a message that cannot be checked is the epoch under way, dropped unwritten.
  if (payload.present < kChecksumSize && input.stopped()) return false;
  return true;
}
}  // namespace

RawOutcome DORAW(InputReader& input, OutStream& obs, bool& header_pending,
                 std::span<const unsigned char, kFrameHeadSize> frame_head) {
  unsigned char copy[kHeadSize + kMaxChannels * channel_block::kSize];
  Payload payload;
  if (RawOutcome outcome; !read_payload(input, copy, payload, outcome)) return outcome;
  const unsigned char* head = payload.bytes;
  const unsigned char* blocks = head + kHeadSize;
  const std::size_t n = payload.channels;
  // Bytes lost on a serial link make the blocks run into the next frame; such a message must
  // change nothing. A log that ends after CK_A still has that byte to test against.
  if (payload.present > 0) {
    const std::size_t size = kHeadSize + n * channel_block::kSize;
    const auto expected = ubx_checksum_joined(frame_head, ubx_checksum(head, size), size);
    if (expected[0] != payload.checksum[0] ||
        (payload.present == 2 && expected[1] != payload.checksum[1])) {
      return RawOutcome::damaged;
    }
  }

  std::int32_t tow_ms = le_i32(head + kHeadTowMs);
  std::int16_t week = le_i16(head + kHeadWeek);
  EpochRecord& epoch = EpochTable;
  epoch.tow_s = static_cast<double>(tow_ms) * 0.001;
  CivilTime t = SOWCIV(week, epoch.tow_s);
  epoch.year = t.year;
  epoch.month = t.month;
  epoch.day = t.day;
  epoch.hour = t.hour;
  epoch.minute = t.minute;
  epoch.seconds = t.seconds;
  epoch.selected = decimation_selects(epoch.tow_s);
  decode_channel_blocks(blocks, n);

  // The decoder also screens, decimates and writes the epoch, in this order, within its own
  // call: the screen must count the drops of every decoded epoch, skipped ones included, and the
  // loss-of-lock flags noted in skipped epochs must reach the next written one and be cleared
  // right after it. Split across the scanner, the order would be easy to break.
  if (RunOptions.drop_bad_phase && n > 0) screen_bad_phase();
  // Slip flags of a skipped epoch carry over to the next selected one.
  if (!epoch.selected) return RawOutcome::handled;
  if (epoch.valid_count > 0) write_epoch(obs, header_pending);
  SLIPSET();
  return RawOutcome::handled;
}

}  // namespace quorvel
