// The card's MPU-401 style command and data port, as a real MPU-401 behaves,
// modelled over a plain state record that the card image keeps.
//
//   Status (read at port 1): bit 6 set = cannot take a byte now, bit 7 set =
//   no byte waiting; every other bit reads 1 (0xBF idle and empty, 0x3F with
//   a byte waiting). This card can always take a byte, so bit 6 is set only
//   by a fault that holds it.
//   Answers wait in a queue of 32 bytes; a byte beyond that is dropped. A data
//   read with nothing waiting gives 0xFE.
//   Commands (written at port 1):
//     0xFF reset: empties the answer queue and forgets any partial message;
//          outside UART mode it answers 0xFE, in UART mode it leaves UART mode
//          without an answer.
//     0x3F enter UART mode, answers 0xFE.
//     0x04 the control tables have moved: the next four data bytes, least
//          significant first, are the new MemMapAdd. Taken in UART mode too;
//          answered 0xFE outside UART mode only, like every command there.
//     any other: in UART mode ignored without an answer; outside it
//          acknowledged with 0xFE and otherwise ignored.
//   Data bytes (written at port 0): the bytes of a pending 0x04 notice first;
//   otherwise, in UART mode, a MIDI stream with running status in which the
//   card keeps the program of each of the 16 channels; outside UART mode,
//   ignored.
//
// Thread rules: plain functions over a caller-owned state; the caller
// serialises access to one state.
#ifndef KESTRUN_EMULATOR_MPU_H_
#define KESTRUN_EMULATOR_MPU_H_

#include <array>
#include <cstdint>

namespace kestrun {

constexpr int kMpuQueueSize = 32;
constexpr int kMpuChannels = 16;
constexpr std::uint8_t kMpuAck = 0xFE;
constexpr std::uint8_t kMpuNothingToRead = 0xFE;
constexpr std::uint8_t kMpuCommandReset = 0xFF;
constexpr std::uint8_t kMpuCommandUart = 0x3F;
constexpr std::uint8_t kMpuCommandMemMap = 0x04;
constexpr std::uint8_t kMpuStatusBusy = 0x40;   // bit 6: cannot take a byte
constexpr std::uint8_t kMpuStatusEmpty = 0x80;  // bit 7: nothing waiting

struct MpuState {
  bool uart = false;
  // Answers waiting, oldest first; only the first `waiting` bytes count.
  std::array<std::uint8_t, kMpuQueueSize> queue{};
  std::uint8_t waiting = 0;
  // The MIDI status in force (running status), 0 when none; and the data
  // bytes of the current message received so far (0 or 1) with the first.
  std::uint8_t midiStatus = 0;
  std::uint8_t midiDataHeld = 0;
  std::uint8_t midiFirstData = 0;
  // Bytes of a 0x04 notice still to come (0 to 4) and the address so far.
  std::uint8_t addressBytesExpected = 0;
  std::uint32_t addressSoFar = 0;
  std::array<std::uint8_t, kMpuChannels> programs{};
};

// The status byte; `heldBits` (kMpuStatusBusy, kMpuStatusEmpty) read as set
// whatever the state.
std::uint8_t MpuStatus(const MpuState& mpu, std::uint8_t heldBits);

// Takes the oldest answer, or gives 0xFE when none waits.
std::uint8_t MpuReadData(MpuState& mpu);

void MpuWriteCommand(MpuState& mpu, std::uint8_t command);

// Returns true when the byte completed a 0x04 notice; `memMapAdd` then holds
// the new address.
bool MpuWriteData(MpuState& mpu, std::uint8_t value, std::uint32_t* memMapAdd);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_MPU_H_
