#include "card/driver.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kestrun {
namespace {

template <std::size_t N>
void PutU32(std::array<std::uint8_t, N>& bytes, std::size_t at,
            std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

template <std::size_t N>
void PutHostAddress(std::array<std::uint8_t, N>& bytes, std::size_t at,
                    const void* address) {
  // The host's pointer width, as the driver running in this process reads
  // the address back.
  static_assert(kHostAddressSize == sizeof(std::uintptr_t));
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < kHostAddressSize; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

template <std::size_t N>
bool Call(CardConnection& card, DWORD code,
          const std::array<std::uint8_t, N>& input, void* output = nullptr,
          DWORD outputSize = 0) {
  DWORD returned = 0;  // never read, but the call wants somewhere to put it
  return card.devices->DeviceIoControl(card.handle, code, input.data(),
                                       static_cast<DWORD>(N), output,
                                       outputSize, &returned);
}

// The code prints as the driver's own platform prints it: a 32-bit long.
void ReportCode(CardConnection& card, DWORD code) {
  if (card.errors != nullptr) {
    ReportErrorf(*card.errors, "Ioctl failed with code %ld\n",
                 static_cast<long>(static_cast<LONG>(code)));
  }
}

// Reports the failure of the call just made; always 0, the failed result.
int ReportFailure(CardConnection& card) {
  ReportCode(card, card.devices->GetLastError());
  return 0;
}

// The memory call's input with this program's own address width, the width
// that a driver serving this program reads.
MemoryCallInput MemoryInput(std::uint16_t page, std::uint16_t offset,
                            std::uint32_t count, const void* buffer) {
  return EncodeMemoryCall(
      {page, offset, count, reinterpret_cast<std::uintptr_t>(buffer)},
      kHostAddressSize);
}

bool Call(CardConnection& card, DWORD code, const MemoryCallInput& input) {
  DWORD returned = 0;
  return card.devices->DeviceIoControl(card.handle, code, input.bytes.data(),
                                       input.size, nullptr, 0, &returned);
}

bool ReadPort(CardConnection& card, DWORD port, std::uint8_t* value) {
  std::array<std::uint8_t, kPortInputSize> input{};
  PutU32(input, 0, port);
  std::uint8_t byte = 0;
  if (!Call(card, kIoctlReadPortByte, input, &byte, 1)) return false;
  *value = byte;
  return true;
}

// The buffer that the driver fills for ReadCardMemory. One per thread, kept
// between calls so that a read costs no allocation once the buffer has grown
// to the largest read seen.
std::uint16_t* ReadScratch(std::uint32_t count) {
  thread_local std::vector<std::uint16_t> scratch;
  if (scratch.size() < count) scratch.resize(count);
  return scratch.data();
}

}  // namespace

int ReadPortByte(CardConnection& card, DWORD port, std::uint8_t* value) {
  if (!ReadPort(card, port, value)) return ReportFailure(card);
  return 1;
}

int ReadPortByteQuiet(CardConnection& card, DWORD port, std::uint8_t* value) {
  return ReadPort(card, port, value) ? 1 : 0;
}

int WritePortByte(CardConnection& card, DWORD port, std::uint8_t value) {
  std::array<std::uint8_t, kWritePortInputSize> input{};
  PutU32(input, 0, port);
  input[4] = value;
  if (!Call(card, kIoctlWritePortByte, input)) return ReportFailure(card);
  return 1;
}

int ReadCardMemory(CardConnection& card, std::uint16_t page,
                   std::uint16_t offset, std::uint16_t* buffer,
                   std::uint32_t count) {
  // The driver would refuse such a count anyway; refusing it here keeps an
  // unchecked count from sizing the driver's buffer.
  if (count > kMaxTransferWords) {
    ReportCode(card, ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::uint16_t* filled = ReadScratch(count);
  if (!Call(card, kIoctlReadCardMemory,
            MemoryInput(page, offset, count, filled))) {
    return ReportFailure(card);
  }
  if (count != 0) std::memcpy(buffer, filled, count * sizeof(std::uint16_t));
  return 1;
}

int WriteCardMemory(CardConnection& card, std::uint16_t page,
                    std::uint16_t offset, const std::uint16_t* buffer,
                    std::uint32_t count) {
  if (!Call(card, kIoctlWriteCardMemory,
            MemoryInput(page, offset, count, buffer))) {
    return ReportFailure(card);
  }
  return 1;
}

int SetDriverMode(CardConnection& card, DWORD mode) {
  std::array<std::uint8_t, kDriverModeInputSize> input{};
  PutU32(input, 0, mode);
  if (!Call(card, kIoctlSetDriverMode, input)) return ReportFailure(card);
  return 1;
}

CardAddress GetMemMapAddress(CardConnection& card) {
  std::uint32_t result = 0;
  std::array<std::uint8_t, kMemMapInputSize> input{};
  PutHostAddress(input, 0, &result);
  if (!Call(card, kIoctlGetMemMapAddress, input)) return kNoCardAddress;
  return result;
}

}  // namespace kestrun
