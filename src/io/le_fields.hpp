// Little-endian fields of a UBX payload, built from bytes, never from a host-order struct copy.
#pragma once

#include <bit>
#include <cstdint>

namespace quorvel {

inline std::uint8_t le_u8(const unsigned char* p) { return p[0]; }
inline std::int8_t le_i8(const unsigned char* p) { return static_cast<std::int8_t>(p[0]); }
// The bytes are promoted to int before the shift, so no bits are lost: 34 12 gives 0x1234.
inline std::uint16_t le_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t le_i16(const unsigned char* p) { return static_cast<std::int16_t>(le_u16(p)); }
// Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
inline std::uint32_t le_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t le_i32(const unsigned char* p) { return static_cast<std::int32_t>(le_u32(p)); }
inline std::uint64_t le_u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le_u32(p)) | (static_cast<std::uint64_t>(le_u32(p + 4)) << 32);
}
// Reinterprets the bits instead of converting the number: bytes 00 00 80 3F give 1.0, not
// 1065353216.
inline float le_f32(const unsigned char* p) { return std::bit_cast<float>(le_u32(p)); }
inline double le_f64(const unsigned char* p) { return std::bit_cast<double>(le_u64(p)); }

}  // namespace quorvel
