// The six calls of the card's kernel driver, each one DeviceIoControl on the
// open device with its exact input buffer (platform/control_codes.h gives the
// codes and the buffers: u32 fields little-endian; a host buffer address is a
// pointer of the host's width).
//
// Thread rules: one connection, one thread, one call at a time.
#ifndef KESTRUN_CARD_DRIVER_H_
#define KESTRUN_CARD_DRIVER_H_

#include <cstdint>

#include "card/card_address.h"
#include "platform/control_codes.h"
#include "platform/device.h"
#include "platform/error_report.h"

namespace kestrun {

// Everything a driver call needs: the device access layer, the open handle
// (DeviceHandle) and where failures are reported.
struct CardConnection {
  DeviceAccess* devices = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  ErrorReporter* errors = nullptr;
};

// Each returns 1 on success, or 0 after reporting
// "Ioctl failed with code %ld\n" with the driver's error code.
int ReadPortByte(CardConnection& card, DWORD port, std::uint8_t* value);
// As ReadPortByte, but a failure is not reported (the read that ends a
// receive).
int ReadPortByteQuiet(CardConnection& card, DWORD port, std::uint8_t* value);
int WritePortByte(CardConnection& card, DWORD port, std::uint8_t value);
// A failed read leaves `buffer` untouched. A count above 0x8000 words, more
// than one driver call moves, is refused as the driver refuses it ("code 87")
// without a call, so that no such count sizes the read's own buffer.
int ReadCardMemory(CardConnection& card, std::uint16_t page,
                   std::uint16_t offset, std::uint16_t* buffer,
                   std::uint32_t count);
int WriteCardMemory(CardConnection& card, std::uint16_t page,
                    std::uint16_t offset, const std::uint16_t* buffer,
                    std::uint32_t count);
int SetDriverMode(CardConnection& card, DWORD mode);
// MemMapAdd, or kNoCardAddress without any message.
CardAddress GetMemMapAddress(CardConnection& card);

}  // namespace kestrun

#endif  // KESTRUN_CARD_DRIVER_H_
