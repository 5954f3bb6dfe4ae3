#include "card/mpu_port.h"

namespace kestrun {
namespace {

constexpr std::uint8_t kNoByte = 0xFF;
constexpr std::uint8_t kMemMapAddressChange = 0x04;

}  // namespace

int SendMpuByte(CardConnection& card, std::uint8_t value, MpuPort port) {
  for (int read = 0; read < kSendPollLimit; ++read) {
    std::uint8_t status = 0;
    if (!ReadPortByte(card, kMpuStatus, &status)) return 0;
    if ((status & kMpuStatusCannotWrite) == 0) {
      return WritePortByte(card, port, value) ? 1 : 0;
    }
  }
  return 0;  // still busy: the byte is dropped without a message
}

std::uint8_t ReceiveMpuByte(CardConnection& card) {
  for (int read = 0; read < kReceivePollLimit; ++read) {
    std::uint8_t status = 0;
    if (!ReadPortByte(card, kMpuStatus, &status)) return kNoByte;
    if ((status & kMpuStatusNothingWaiting) == 0) {
      // Nobody examines the answer byte, so a failed data read is not worth
      // a message box; it reads as "no byte", the same as a time-out.
      std::uint8_t byte = 0;
      if (!ReadPortByteQuiet(card, kMpuData, &byte)) return kNoByte;
      return byte;
    }
  }
  return kNoByte;
}

std::uint16_t NotifyMemMapAddressChange(CardConnection& card,
                                        std::uint32_t address) {
  if (!SendMpuByte(card, kMemMapAddressChange, kMpuCommand)) return 1;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto byte = static_cast<std::uint8_t>(address >> shift);
    if (!SendMpuByte(card, byte, kMpuData)) return 1;
  }
  return 0;
}

}  // namespace kestrun
