#include "channel_blocks.hpp"

#include <array>
#include <cstdint>

#include "channel_kernels.hpp"
#include "channel_parts.hpp"
#include "raw_decoder.hpp"
#include "records.hpp"

namespace quorvel {

// Made before main from MAPSNR alone, which reads no other table and takes no memory; read only
// by DORAW, which runs after main has started, so the order in which tables are made cannot
// matter.
const std::array<std::int32_t, 256> channels::kSnrDigitOfByte = [] {
  std::array<std::int32_t, 256> digits{};
  for (std::size_t cno = 0; cno < digits.size(); ++cno) {
    digits[cno] = MAPSNR(static_cast<std::int32_t>(cno));
  }
  return digits;
}();

bool decode_checked_payload(const unsigned char* payload, std::size_t n, PayloadCheck check) {
  EpochRecord& epoch = EpochTable;
  const std::int32_t valid = channel_kernels().decode(payload, n, check, epoch, SlipFlags);
  if (valid < 0) return false;
  epoch.channel_count = static_cast<std::int32_t>(n);
  epoch.valid_count = valid;
  return true;
}

}  // namespace quorvel
