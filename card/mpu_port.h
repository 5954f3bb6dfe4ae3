// The MPU-401 style command and data port of the card's synthesizer.
// Waiting is busy polling bounded by a count of status reads, never by time.
#ifndef KESTRUN_CARD_MPU_PORT_H_
#define KESTRUN_CARD_MPU_PORT_H_

#include <cstdint>

#include "card/driver.h"

namespace kestrun {

// Port offsets: 0 data; 1 command when written, status when read.
enum MpuPort : DWORD { kMpuData = 0, kMpuCommand = 1, kMpuStatus = 1 };

constexpr std::uint8_t kMpuStatusCannotWrite = 0x40;     // bit 6
constexpr std::uint8_t kMpuStatusNothingWaiting = 0x80;  // bit 7
constexpr int kSendPollLimit = 10000;
constexpr int kReceivePollLimit = 1000;

// 1 when the byte was written, 0 when not.
int SendMpuByte(CardConnection& card, std::uint8_t value, MpuPort port);
// The data byte read, or 0xFF when none could be read. A failed read of the
// data port itself is not reported: it too gives 0xFF.
std::uint8_t ReceiveMpuByte(CardConnection& card);
// 0 when the 0x04 command and the four address bytes were sent, 1 otherwise.
std::uint16_t NotifyMemMapAddressChange(CardConnection& card,
                                        std::uint32_t address);

}  // namespace kestrun

#endif  // KESTRUN_CARD_MPU_PORT_H_
