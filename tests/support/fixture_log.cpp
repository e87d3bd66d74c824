#include "fixture_log.hpp"

#include <vector>

namespace quorvel::test {

namespace {
constexpr std::int16_t kWeek = 1374;  // starts 2006-05-07
}  // namespace

Channel numbered(std::uint8_t prn, std::uint8_t loss_of_lock) {
  Channel c;
  c.phase = 100000000.0 + prn * 1234567.125;
  c.pseudorange = 20000000.0 + prn * 100000.25;
  c.doppler = -3000.5F + static_cast<float>(prn) * 250.0F;
  c.satellite = prn;
  c.quality = 7;
  c.cno = static_cast<std::uint8_t>(20 + prn);
  c.loss_of_lock = loss_of_lock;
  return c;
}

Bytes fixture_log() {
  std::vector<Bytes> parts;
  parts.push_back(frame(0x01, 0x06, Bytes(52, 0x00)));

  // 00:01:00, which the time conversion gives as minute 0 and seconds just below 60.
  Channel a;                                                   // PRN 5 with the builder's values
  Channel b{-12345.678, 22345678.901, 2345.5F, 12, 5, 30, 0};  // quality 5
  Channel c{0.0, 23456789.012, 0.0F, 30, 7, 12, 0};            // carrier phase zero
  parts.push_back(raw_message(kWeek, 60000, {a, b, c}));

  // 00:01:01: PRN 5 loses lock, PRN 12 reports a half cycle, satellite byte 0, quality 6.
  Channel a2 = a;
  a2.loss_of_lock = 1;
  a2.cno = 46;
  Channel b2{54321.5, 22345778.125, -2345.25F, 12, 7, 31, 2};
  Channel zero{1000.0, 24000000.0, 10.0F, 0, 3, 40, 1};
  Channel q6{7777777.777, 25000000.5, 100.0F, 17, 6, 35, 0};
  parts.push_back(raw_message(kWeek, 61000, {a2, b2, zero, q6}));

  // 17 channels announced: counted, nothing decoded; the scan goes on inside its blocks.
  Bytes seventeen = raw_payload(kWeek, 62000, {}, 17);
  seventeen.resize(8 + 24 * 17, 0x00);
  parts.push_back(frame(0x02, 0x10, seventeen));
  parts.push_back(frame(0x01, 0x03, Bytes(16, 0x11)));

  // 00:01:05: twelve valid satellites and a satellite byte of 0.
  std::vector<Channel> twelve;
  for (std::uint8_t prn = 1; prn <= 12; ++prn) twelve.push_back(numbered(prn));
  Channel zero_valid_looking = numbered(7);
  zero_valid_looking.satellite = 0;
  twelve.push_back(zero_valid_looking);
  parts.push_back(raw_message(kWeek, 65000, twelve));

  // 00:01:06: thirteen valid satellites; PRN 20 with both loss-of-lock bits.
  std::vector<Channel> thirteen;
  for (std::uint8_t prn = 13; prn <= 25; ++prn)
    thirteen.push_back(numbered(prn, prn == 20 ? 3 : 0));
  parts.push_back(raw_message(kWeek, 66000, thirteen));

  // 00:01:10: sixteen valid satellites, with the odd values a receiver may send.
  std::vector<Channel> sixteen;
  for (std::uint8_t prn = 17; prn <= 32; ++prn) sixteen.push_back(numbered(prn, prn == 20 ? 2 : 0));
  sixteen[4].cno = 200;              // PRN 21: C/No -56 as signed, digit 9 as unsigned
  sixteen[6].quality = -7;           // PRN 23: dropped by -d
  sixteen[8].phase = 12345678901.0;  // PRN 25: too wide for F14.3
  sixteen[10].doppler = -98765.4F;   // PRN 27: widened from single precision
  sixteen[15].pseudorange = 0.0625;  // PRN 32: an exact half at the third decimal
  parts.push_back(raw_message(kWeek, 70000, sixteen));
  parts.push_back(frame(0x0B, 0x31, {0x01, 0x02, 0x03, 0x04}));

  // The log ends inside the second channel block of a last raw message.
  Bytes cut = raw_message(kWeek, 75000, {numbered(3), numbered(4)});
  cut.resize(6 + 8 + 24 + 10);
  parts.push_back(cut);

  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace quorvel::test
