#include "raw_decoder.hpp"

#include <cmath>

#include "../io/le_fields.hpp"
#include "../rinex/epoch_writer.hpp"
#include "channel_blocks.hpp"
#include "gps_time.hpp"
#include "records.hpp"
#include "screening.hpp"

namespace quorvel {

namespace {

// A damaged message sends the scanner back to its class byte: the reader must still hold every
// byte from there to the checksum bytes that the test below looks at.
static_assert(InputReader::kMaxRewind >=
              kFrameHeadSize + payload_size(kMaxChannels) + kChecksumSize);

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
// A payload as DORAW reads it: the head and the channel blocks, and what their sums must be for
// the checksum bytes after them, as far as the input holds those. Small enough to come back in
// two registers where a pointer is 64 bits: a pointer and two 32-bit words, without padding on any
// ABI (12 bytes where a pointer is 32 bits).
struct Payload {
  const unsigned char* bytes;  // the head, then the blocks; null when there is none to decode
  std::uint32_t channels;
  PayloadCheck check;
};
static_assert(sizeof(PayloadCheck) == sizeof(std::uint32_t));
static_assert(sizeof(Payload) == sizeof(const unsigned char*) + 2 * sizeof(std::uint32_t));

// The payload standing on its first byte when the reader does not hold it and the two bytes after
// it: copied into `copy` by reads that refill. None, with `outcome` set, when there is none to
// decode: the head announces more than 16 channels (handled, the head alone read) or the input
// ends inside the payload, or a stop by a signal ends it before the checksum bytes (input_ended).
[[gnu::noinline]] Payload read_payload_copy(
    InputReader& input, unsigned char* copy,
    std::span<const unsigned char, kFrameHeadSize> frame_head, RawOutcome& outcome) {
  outcome = RawOutcome::input_ended;
  if (!input.read(copy, payload_head::kSize)) return {};
  const auto n = static_cast<std::size_t>(MYBYTE(copy[payload_head::kChannels]));
  // More channels than a receiver of this class tracks: abandoned after the head, and the
  // scanner resynchronises inside the blocks.
  if (n > kMaxChannels) {
    outcome = RawOutcome::handled;
    return {};
  }
  const std::size_t block_bytes = n * channel_block::kSize;
  // No read at all for zero channels: an empty read at the end of the input would end the run.
  if (block_bytes > 0 && !input.read(copy + payload_head::kSize, block_bytes)) return {};
  unsigned char checksum[kChecksumSize] = {0, 0};
  const std::size_t present = input.peek_pair(checksum);
  // A run stopped by a signal has not met the end of its log: the checksum bytes are still to
  // come, and a message that cannot be checked is the epoch under way, dropped unwritten.
  if (present < kChecksumSize && input.stopped()) return {};
  return {copy, static_cast<std::uint32_t>(n),
          payload_check(frame_head, checksum, present, payload_size(n))};
}

// The payload standing on its first byte: in place when the reader holds it and the two bytes
// after it, else copied into `copy`; none as read_payload_copy says.
[[gnu::always_inline]] inline Payload read_payload(
    InputReader& input, unsigned char* copy,
    std::span<const unsigned char, kFrameHeadSize> frame_head, RawOutcome& outcome) {
  if (const unsigned char* head = input.view(payload_head::kSize); head != nullptr) {
    const auto n = static_cast<std::size_t>(MYBYTE(head[payload_head::kChannels]));
    const std::size_t size = payload_size(n);
    if (n > kMaxChannels) {
      // In view, so there to skip.
      (void)input.skip(payload_head::kSize);
      outcome = RawOutcome::handled;
      return {};
    }
    if (const unsigned char* bytes = input.view(size + kChecksumSize); bytes != nullptr) {
      (void)input.skip(size);
      const unsigned char checksum[kChecksumSize] = {bytes[size], bytes[size + 1]};
      return {bytes, static_cast<std::uint32_t>(n),
              payload_check(frame_head, checksum, kChecksumSize, size)};
    }
  }
  return read_payload_copy(input, copy, frame_head, outcome);
}
}  // namespace

RawOutcome DORAW(InputReader& input, OutStream& obs, bool& header_pending,
                 std::span<const unsigned char, kFrameHeadSize> frame_head) {
  unsigned char copy[payload_size(kMaxChannels)];
  RawOutcome outcome = RawOutcome::handled;
  const Payload payload = read_payload(input, copy, frame_head, outcome);
  if (payload.bytes == nullptr) [[unlikely]] {
    return outcome;
  }
  const unsigned char* head = payload.bytes;
  const std::size_t n = payload.channels;
  // Bytes lost on a serial link make the blocks run into the next frame; such a message must
  // change nothing, so its checksum is tested before any state changes. A log that ends after
  // CK_A still has that byte to test against.
  if (!decode_checked_payload(head, n, payload.check)) [[unlikely]] {
    return RawOutcome::damaged;
  }

  std::int32_t tow_ms = le_i32(head + payload_head::kTowMs);
  std::int16_t week = le_i16(head + payload_head::kWeek);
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
