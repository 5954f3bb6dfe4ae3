// Little-endian number coding for the card image and the driver's input
// buffers: every multi-byte number is put and taken byte by byte, so the code
// reads the same bytes on any host byte order and never depends on alignment.
//
// Thread rules: plain functions without state.
#ifndef KESTRUN_EMULATOR_LITTLE_ENDIAN_H_
#define KESTRUN_EMULATOR_LITTLE_ENDIAN_H_

#include <cstdint>

namespace kestrun {

inline std::uint16_t GetLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t GetLe64(const unsigned char* p) {
  return static_cast<std::uint64_t>(GetLe32(p)) |
         (static_cast<std::uint64_t>(GetLe32(p + 4)) << 32);
}

inline void PutLe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void PutLe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void PutLe64(unsigned char* p, std::uint64_t v) {
  PutLe32(p, static_cast<std::uint32_t>(v));
  PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// An unsigned number of `size` bytes (1 to 8), least significant first.
inline std::uint64_t GetLeN(const unsigned char* p, unsigned size) {
  std::uint64_t v = 0;
  for (unsigned i = size; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

inline void PutLeN(unsigned char* p, unsigned size, std::uint64_t v) {
  for (unsigned i = 0; i < size; ++i) {
    p[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_LITTLE_ENDIAN_H_
