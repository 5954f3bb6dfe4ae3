// The six device control codes of the card's driver, with the exact input
// buffers each takes: the one definition that the loader's driver calls
// (card/), the emulated card's driver (emulator/) and the tools share. All
// codes have device type 0x9C40 and METHOD_BUFFERED.
//
// Input buffers (every u32 little-endian; P = the caller's pointer width, 4
// bytes in a 32-bit program, 8 in an x86_64 one; a host address is an
// unsigned number of P bytes, least significant byte first, which on a
// little-endian host is the pointer's own bytes):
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
// A memory call's input byte by byte, for both widths:
//
//   bytes   0-3  4-7     8-11   12-15              16-19
//   P = 4   page offset  count  address            (none: 16 bytes)
//   P = 8   page offset  count  address, low half  address, high half
//
// EncodeMemoryCall and DecodeMemoryCall write and read that layout for
// either width on any host; the loader and the emulated driver use them with
// the width of the program they are built into (kHostAddressSize).
//
// Thread rules: constants and pure functions.
#ifndef KESTRUN_PLATFORM_CONTROL_CODES_H_
#define KESTRUN_PLATFORM_CONTROL_CODES_H_

#include <array>
#include <cstdint>

namespace kestrun {

constexpr std::uint32_t kIoctlReadPortByte = 0x9C406400u;
constexpr std::uint32_t kIoctlWritePortByte = 0x9C40A440u;
constexpr std::uint32_t kIoctlReadCardMemory = 0x9C40A45Cu;
constexpr std::uint32_t kIoctlWriteCardMemory = 0x9C40A460u;
constexpr std::uint32_t kIoctlSetDriverMode = 0x9C40A464u;
constexpr std::uint32_t kIoctlGetMemMapAddress = 0x9C40A470u;

// The host address width of this program: 4 or 8 bytes.
constexpr std::uint32_t kHostAddressSize = sizeof(void*);
static_assert(kHostAddressSize == 4 || kHostAddressSize == 8);

// A memory call's input size for a caller of `addressWidth` bytes.
constexpr std::uint32_t MemoryInputSize(std::uint32_t addressWidth) {
  return 12 + addressWidth;
}

constexpr std::uint32_t kPortInputSize = 4;
constexpr std::uint32_t kWritePortInputSize = 5;
constexpr std::uint32_t kMemoryInputSize = MemoryInputSize(kHostAddressSize);
constexpr std::uint32_t kLargestMemoryInputSize = MemoryInputSize(8);
constexpr std::uint32_t kDriverModeInputSize = 4;
constexpr std::uint32_t kMemMapInputSize = kHostAddressSize;

// The most words one memory call moves; the driver refuses more.
constexpr std::uint32_t kMaxTransferWords = 0x8000;

// The arguments of ReadCardMemory and WriteCardMemory.
struct MemoryCall {
  std::uint32_t page = 0;
  std::uint32_t offset = 0;  // word offset in the page
  std::uint32_t count = 0;   // words
  std::uint64_t hostAddress = 0;
};

// A memory call's input buffer: the first `size` bytes of `bytes`.
struct MemoryCallInput {
  std::array<std::uint8_t, kLargestMemoryInputSize> bytes{};
  std::uint32_t size = 0;
};

// The input that carries `call` from a caller of `addressWidth` bytes. Size
// 0 when the width is neither 4 nor 8, or the address does not fit in it.
MemoryCallInput EncodeMemoryCall(const MemoryCall& call,
                                 std::uint32_t addressWidth);

// Reads the call from `input` of `size` bytes sent by a caller of
// `addressWidth` bytes. False, with *call unchanged, when the input is null
// or its size is not MemoryInputSize(addressWidth) for a width of 4 or 8.
bool DecodeMemoryCall(const void* input, std::uint32_t size,
                      std::uint32_t addressWidth, MemoryCall* call);

// Whether `code` is one of the six.
bool IsKnownControlCode(std::uint32_t code);

// The call's name ("ReadPortByte", ...), or "Unknown" for any other code.
const char* ControlCodeName(std::uint32_t code);

// The code of a call name, matched exactly; false when no call has that name.
bool ControlCodeFromName(const char* name, std::uint32_t* code);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_CONTROL_CODES_H_
