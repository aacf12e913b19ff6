// Little-endian integers in byte buffers, as the archive's records and wave
// files hold them.
#ifndef ORVELUNE_LITTLE_ENDIAN_H_
#define ORVELUNE_LITTLE_ENDIAN_H_

#include <cstdint>

namespace orvelune {

inline uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(GetU16(p)) | static_cast<uint32_t>(GetU16(p + 2)) << 16;
}

inline uint64_t GetU64(const unsigned char* p) {
  return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

// Each returns the position after the bytes it wrote.
inline unsigned char* PutU16(unsigned char* p, uint16_t value) {
  *p++ = static_cast<unsigned char>(value);
  *p++ = static_cast<unsigned char>(value >> 8);
  return p;
}

inline unsigned char* PutU32(unsigned char* p, uint32_t value) {
  p = PutU16(p, static_cast<uint16_t>(value));
  return PutU16(p, static_cast<uint16_t>(value >> 16));
}

}  // namespace orvelune

#endif  // ORVELUNE_LITTLE_ENDIAN_H_
