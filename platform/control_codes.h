// The six device control codes of the card's driver, with the exact input
// buffers each takes: the one definition that the loader's driver calls
// (card/), the emulated card's driver (emulator/) and the tools share. All
// codes have device type 0x9C40 and METHOD_BUFFERED.
//
// Input buffers (every u32 little-endian; P = sizeof(void*), the host's
// pointer width, 8 on x86_64; a host address is an unsigned number of P
// bytes, least significant byte first, which on a little-endian host is the
// pointer's own bytes):
//
//   ReadPortByte      4 bytes      u32 port (0 data, 1 status)
//                                  output: at least 1 byte, the port's byte
//   WritePortByte     5 bytes      u32 port (0 data, 1 command), u8 byte
//   ReadCardMemory    12 + P bytes u32 page, u32 word offset in the page,
//                                  u32 word count, host address of `count`
//                                  u16 words that the driver fills
//   WriteCardMemory   12 + P bytes the same; the host words are stored
//   SetDriverMode     4 bytes      u32 mode
//   GetMemMapAddress  P bytes      host address of a u32 that the driver sets
//                                  to MemMapAdd
//
// Host words and the u32 result are in host byte order: they are the
// caller's own variables, not encoded buffers.
//
// Thread rules: constants and a pure lookup.
#ifndef KESTRUN_PLATFORM_CONTROL_CODES_H_
#define KESTRUN_PLATFORM_CONTROL_CODES_H_

#include <cstdint>

namespace kestrun {

constexpr std::uint32_t kIoctlReadPortByte = 0x9C406400u;
constexpr std::uint32_t kIoctlWritePortByte = 0x9C40A440u;
constexpr std::uint32_t kIoctlReadCardMemory = 0x9C40A45Cu;
constexpr std::uint32_t kIoctlWriteCardMemory = 0x9C40A460u;
constexpr std::uint32_t kIoctlSetDriverMode = 0x9C40A464u;
constexpr std::uint32_t kIoctlGetMemMapAddress = 0x9C40A470u;

constexpr std::uint32_t kHostAddressSize = sizeof(void*);
constexpr std::uint32_t kPortInputSize = 4;
constexpr std::uint32_t kWritePortInputSize = 5;
constexpr std::uint32_t kMemoryInputSize = 12 + kHostAddressSize;
constexpr std::uint32_t kDriverModeInputSize = 4;
constexpr std::uint32_t kMemMapInputSize = kHostAddressSize;

// The most words one memory call moves; the driver refuses more.
constexpr std::uint32_t kMaxTransferWords = 0x8000;

// Whether `code` is one of the six.
bool IsKnownControlCode(std::uint32_t code);

// The call's name ("ReadPortByte", ...), or "Unknown" for any other code.
const char* ControlCodeName(std::uint32_t code);

// The code of a call name, matched exactly; false when no call has that name.
bool ControlCodeFromName(const char* name, std::uint32_t* code);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_CONTROL_CODES_H_
