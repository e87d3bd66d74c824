// Builds UBX test input from field values, with correct checksums, so that tests read as the
// values they feed in rather than as hex. Channel lists come as a braced list or, when they are
// only known at run time, as a vector or span.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace quorvel::test {

using Bytes = std::vector<unsigned char>;

struct Channel {
  double phase = 110393624.512;       // cycles
  double pseudorange = 21007368.283;  // metres
  float doppler = -1234.567F;         // Hz
  std::uint8_t satellite = 5;         // PRN byte as sent
  std::int8_t quality = 7;            // measurement quality indicator
  std::uint8_t cno = 45;              // dB-Hz byte as sent
  std::uint8_t loss_of_lock = 0;      // bit 0 loss of lock, bit 1 half cycle
};

// `n` channels as `proto`, with satellites 1, 2, 3, ... in order (1 again after 32).
std::vector<Channel> numbered_channels(int n, const Channel& proto = {});

// The raw-measurement payload: head, then one 24-byte block per channel. `count` overrides the
// announced channel count (for messages that lie about it).
Bytes raw_payload(std::int16_t week, std::int32_t tow_ms, std::span<const Channel> channels,
                  int count = -1);
inline Bytes raw_payload(std::int16_t week, std::int32_t tow_ms,
                         std::initializer_list<Channel> channels, int count = -1) {
  return raw_payload(week, tow_ms, std::span<const Channel>(channels.begin(), channels.size()),
                     count);
}

// One whole frame: sync pair, class, ID, length (the payload's own unless given), payload and
// the Fletcher checksum over class through payload.
Bytes frame(std::uint8_t cls, std::uint8_t id, const Bytes& payload, int length = -1);

// A whole raw-measurement frame (class 0x02, ID 0x10).
Bytes raw_message(std::int16_t week, std::int32_t tow_ms, std::span<const Channel> channels);
inline Bytes raw_message(std::int16_t week, std::int32_t tow_ms,
                         std::initializer_list<Channel> channels) {
  return raw_message(week, tow_ms, std::span<const Channel>(channels.begin(), channels.size()));
}

// Class, ID and length of the raw-measurement frame around `payload`, as the scanner hands them
// to the decoder.
std::array<unsigned char, 4> raw_frame_head(const Bytes& payload);

Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace quorvel::test
