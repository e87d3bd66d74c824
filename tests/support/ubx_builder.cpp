/*
 * Turns field values into UBX bytes for tests, low byte first whatever the host's byte order.
 * raw_payload() lays out the measurement body, frame() puts sync pair, length and checksum around
 * a payload, and raw_message() chains the two. A count or length passed in goes out unchecked, so
 * a test can build a message that misstates its size yet carries a matching checksum.
 */
#include "ubx_builder.hpp"

#include <bit>

namespace quorvel::test {

namespace {

void put_u8(Bytes& b, std::uint8_t v) { b.push_back(v); }
void put_u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_f64(Bytes& b, double v) { put_u64(b, std::bit_cast<std::uint64_t>(v)); }
void put_f32(Bytes& b, float v) { put_u32(b, std::bit_cast<std::uint32_t>(v)); }

}  // namespace

std::vector<Channel> numbered_channels(int n, const Channel& proto) {
  std::vector<Channel> channels;
  for (int k = 0; k < n; ++k) {
    Channel c = proto;
    c.satellite = static_cast<std::uint8_t>(1 + k % 32);
    channels.push_back(c);
  }
  return channels;
}

Bytes raw_payload(std::int16_t week, std::int32_t tow_ms, std::span<const Channel> channels,
                  int count) {
  Bytes p;
  put_u32(p, static_cast<std::uint32_t>(tow_ms));
  put_u16(p, static_cast<std::uint16_t>(week));
  // Zero is a real override, hence the test for >= 0. One byte goes out, so 256 channels would
  // announce 0.
  put_u8(p, static_cast<std::uint8_t>(count >= 0 ? count : static_cast<int>(channels.size())));
  put_u8(p, 0);
  for (const Channel& c : channels) {
    put_f64(p, c.phase);
    put_f64(p, c.pseudorange);
    put_f32(p, c.doppler);
    put_u8(p, c.satellite);
    put_u8(p, static_cast<std::uint8_t>(c.quality));
    put_u8(p, c.cno);
    put_u8(p, c.loss_of_lock);
  }
  return p;
}

Bytes frame(std::uint8_t cls, std::uint8_t id, const Bytes& payload, int length) {
  Bytes f{0xB5, 0x62, cls, id};
  put_u16(f, static_cast<std::uint16_t>(length >= 0 ? length : static_cast<int>(payload.size())));
  f.insert(f.end(), payload.begin(), payload.end());
  std::uint8_t a = 0, b = 0;
  // Starts at 2 to leave out the sync pair. b sums the successive values of a: for 0A 04 00 00, a
  // runs 0A, 0E, 0E, 0E and b runs 0A, 18, 26, 34.
  for (std::size_t i = 2; i < f.size(); ++i) {
    a = static_cast<std::uint8_t>(a + f[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  f.push_back(a);
  f.push_back(b);
  return f;
}

Bytes raw_message(std::int16_t week, std::int32_t tow_ms, std::span<const Channel> channels) {
  return frame(0x02, 0x10, raw_payload(week, tow_ms, channels));
}

// One channel makes 8 + 24 = 32 payload bytes, so the head is 02 10 20 00.
std::array<unsigned char, 4> raw_frame_head(const Bytes& payload) {
  auto length = static_cast<std::uint16_t>(payload.size());
  return {0x02, 0x10, static_cast<unsigned char>(length & 0xFF),
          static_cast<unsigned char>(length >> 8)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace quorvel::test
